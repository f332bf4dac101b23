#include "widgets/Messages.h"

#include <QGuiApplication>
#include <QMessageBox>

namespace {

void RunBox(const QString& objectName, QMessageBox::Icon icon, const QString& text)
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

void ShowMessage(const QString& text)
{
    RunBox(QStringLiteral("ShowMessage"), QMessageBox::NoIcon, text);
}

void ShowErrorBox(const QString& message)
{
    RunBox(QStringLiteral("ErrorBox"), QMessageBox::Critical, ErrorBoxText(message));
}

QString ErrorBoxText(const QString& message)
{
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + u'.';
    return message;
}
