#include "ui/Application.h"

#include "platform/SoundOutput.h"
#include "settings/dialog/SettingsDialog.h"
#include "ui/Globals.h"
#include "ui/HelpWindow.h"
#include "ui/MainWindow.h"
#include "ui/TrayMinimizer.h"
#include "widgets/ProgramLook.h"
#include "widgets/QtSettingsOffDisk.h"
#include "widgets/WindowLook.h"

#include <QAccessible>
#include <QApplication>

#include <future>
#include <system_error>

namespace {

// The system's font configuration (fontconfig's files, then Qt's list of families) is the longest
// step before the first window, and only the windows need it: it is read on a thread of its own while
// the other steps run here. Not before the application object exists: Qt takes DESKTOP_STARTUP_ID
// out of the environment while that object is made, and fontconfig reads the environment as it
// loads.
std::future<void> startReadingFonts()
{
    try {
        return std::async(std::launch::async, [] { programFontFamilies(); });
    } catch (const std::system_error&) {
        return {}; // no thread to be had: the first window reads them itself
    }
}

} // namespace

void initApplication()
{
    std::future<void> fonts = startReadingFonts();
    // The first caption would connect the accessibility bridge to the session bus; connected now, its
    // round trips overlap the fonts being read.
    QAccessible::isActive();
    // Set as the name, not the display name: Qt would append a display name to every window caption.
    QApplication::setApplicationName(QStringLiteral("Quiverel程序"));
    QApplication::setWindowIcon(programIcon());
    // Ties the windows and the tray icon to the menu entry the package installs.
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.quiverel.Quiverel"));
    keepQtSettingsOffDisk();
    installChineseQtTexts();
    applyProgramLook();
    // Hidden into the tray, the program has no visible window, and a message box closing then must
    // not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    // Nothing here writes the environment while the fonts are read; the windows take them from here.
    if (fonts.valid())
        fonts.wait();
}

void createForms()
{
    g_mainWindow = new MainWindow;
    QObject::connect(g_mainWindow, &MainWindow::closed, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    // The settings dialog and the help window are made by the main window when first shown.
    g_mainWindow->setTrayMinimizer(new TrayMinimizer(g_mainWindow->trayIcon(), {g_mainWindow}, g_mainWindow));
}

int runForms()
{
    if (!g_mainWindow || g_mainWindow->isClosed())
        return 0;
    g_mainWindow->show();
    return QApplication::exec();
}

void destroyForms()
{
    if (g_mainWindow) {
        // Closing stops both watchers first (also when the loop ended some other way).
        g_mainWindow->close();
        g_mainWindow->promptPlayer()->shutdown();
    }
    delete g_helpWindow;
    g_helpWindow = nullptr;
    delete g_settingsDialog;
    g_settingsDialog = nullptr;
    delete g_mainWindow;
    g_mainWindow = nullptr;
}
