#include "ui/Application.h"

#include "platform/SoundOutput.h"
#include "settings/dialog/Form2.h"
#include "ui/Form1.h"
#include "ui/Form3.h"
#include "ui/Globals.h"
#include "ui/TrayMinimizer.h"
#include "widgets/ProgramLook.h"
#include "widgets/QtSettingsOffDisk.h"

#include <QApplication>

void InitApplication()
{
    // Set as the name, not the display name: Qt would append a display name to every window caption.
    QApplication::setApplicationName(QStringLiteral("Quiverel程序"));
    QApplication::setWindowIcon(ProgramIcon());
    // Ties the windows and the tray icon to the menu entry the package installs.
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.quiverel.Quiverel"));
    KeepQtSettingsOffDisk();
    InstallChineseQtTexts();
    ApplyProgramLook();
    // Hidden into the tray, the program has no visible window, and a message box closing then must
    // not end it.
    QApplication::setQuitOnLastWindowClosed(false);
}

void CreateForms()
{
    Form1 = new TForm1;
    QObject::connect(Form1, &TForm1::Terminated, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    Form2 = new TForm2(Form1->FileSystemWatcher1, Form1->FileSystemWatcher2);
    Form3 = new TForm3;
    Form1->TrayMinimizer = new TTrayMinimizer(Form1->RzTrayIcon1, {Form1, Form2, Form3}, Form1);
}

int RunForms()
{
    if (!Form1 || Form1->Closed())
        return 0;
    Form1->show();
    return QApplication::exec();
}

void DestroyForms()
{
    if (Form1) {
        // Closing stops both watchers first (also when the loop ended some other way).
        Form1->close();
        Form1->PromptPlayer->shutdown();
    }
    delete Form3;
    Form3 = nullptr;
    delete Form2;
    Form2 = nullptr;
    delete Form1;
    Form1 = nullptr;
}
