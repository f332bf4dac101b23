#include "widgets/Messages.h"

#include <QGuiApplication>
#include <QMessageBox>

namespace {

void runBox(const QString& objectName, QMessageBox::Icon icon, const QString& text)
{
    // No parent: the box is centred on the screen rather than on some window.
    QMessageBox box;
    box.setObjectName(objectName);
    box.setWindowTitle(QGuiApplication::applicationDisplayName());
    box.setIcon(icon);
    // Messages carry file names; never let one be taken for markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    box.setStandardButtons(QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    box.exec();
}

} // namespace

void showMessage(const QString& text)
{
    runBox(QStringLiteral("ShowMessage"), QMessageBox::NoIcon, text);
}

void showErrorBox(const QString& message)
{
    runBox(QStringLiteral("ErrorBox"), QMessageBox::Critical, errorBoxText(message));
}

QString errorBoxText(const QString& message)
{
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + u'.';
    return message;
}
