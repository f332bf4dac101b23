#pragma once
// Test helper of the widget suites: the answer to a Qt file dialog that a user gives by typing a
// name, going first to the folder of a full path, then pressing Enter.

#include "tests/support/ModalProbe.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QFileDialog>
#include <QLineEdit>
#include <QTest>

inline ModalProbe::Answer typeFileName(const QString& path)
{
    return [path](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        if (!dialog) {
            ModalProbe::closeIt(w);
            return;
        }
        QString name = path;
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        if (slash >= 0) {
            dialog->setDirectory(path.left(slash));
            name = path.mid(slash + 1);
        }
        auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        edit->clear();
        QTest::keyClicks(edit, name);
        // Typing a path opens the completion list; Esc would close the dialog, so let it go.
        if (edit->completer() && edit->completer()->popup())
            edit->completer()->popup()->hide();
        QTest::keyClick(edit, Qt::Key_Return);
        if (dialog->isVisible()) { // Enter did not take it: do not leave the test hanging
            qWarning() << "dialog still open" << edit->text() << dialog->selectedFiles();
            dialog->reject();
        }
    };
}
