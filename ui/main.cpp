// Quiverel: watches up to two folders and logs every change in them, with a voice prompt per kind.

#include "Form1.h"
#include "Form2.h"
#include "Form3.h"
#include "Globals.h"
#include "Skin.h"
#include "TrayMinimizer.h"
#include "platform/PromptPlayer.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // The title of every message box. Set as the name, not the display name, which Qt would append
    // to every window caption.
    QApplication::setApplicationName(QStringLiteral("Quiverel程序"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/MAINICON")));
    // The program ends when its main window closes, and only then: not when the last visible window
    // closes while the others are hidden in the tray.
    QApplication::setQuitOnLastWindowClosed(false);

    Form1 = new TForm1;
    QObject::connect(Form1, &TForm1::Terminated, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    Form2 = new TForm2(Form1->FileSystemWatcher1, Form1->FileSystemWatcher2);
    Form3 = new TForm3;
    ApplySkin(Form2);
    ApplySkin(Form3);
    Form1->TrayMinimizer = new TTrayMinimizer(Form1->RzTrayIcon1, {Form1, Form2, Form3}, Form1);

    int rc = 0;
    // A window closed while it was being created (the self-check) ends the program before it shows.
    if (!Form1->Closed()) {
        Form1->show();
        rc = QApplication::exec();
    }

    Form1->PromptPlayer->shutdown();
    delete Form3;
    delete Form2;
    delete Form1;
    Form3 = nullptr;
    Form2 = nullptr;
    Form1 = nullptr;
    return rc;
}
