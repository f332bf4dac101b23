#include "ui/TrayMinimizer.h"

#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QWidget>

#include <utility>

TTrayMinimizer::TTrayMinimizer(QSystemTrayIcon* icon, QList<QWidget*> windows, QObject* parent)
    : QObject(parent)
    , FIcon(icon)
{
    for (QWidget* w : windows)
        if (w)
            FWindows.append(w);
    if (QWidget* main = mainWindow())
        main->installEventFilter(this);
    if (icon)
        connect(icon, &QSystemTrayIcon::activated, this, &TTrayMinimizer::iconActivated);
    // The notification area tells nobody when it goes (a panel that crashed or was closed).
    FTrayCheck.setInterval(1000);
    connect(&FTrayCheck, &QTimer::timeout, this, &TTrayMinimizer::checkTray);
}

QWidget* TTrayMinimizer::mainWindow() const
{
    return FWindows.isEmpty() ? nullptr : FWindows.first().data();
}

bool TTrayMinimizer::trayAvailable() const
{
    return FIcon && FIcon->isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
}

bool TTrayMinimizer::eventFilter(QObject* watched, QEvent* event)
{
    QWidget* main = mainWindow();
    if (watched == main && event->type() == QEvent::WindowStateChange && main->isMinimized() && !FInTray &&
        !FHidePending) {
        // Hiding from inside the state change confuses the window system's view of the window; do
        // it once the event has been handled.
        FHidePending = true;
        QMetaObject::invokeMethod(this, &TTrayMinimizer::hideIntoTray, Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
}

void TTrayMinimizer::hideIntoTray()
{
    FHidePending = false;
    QWidget* main = mainWindow();
    // Restored again meanwhile, or no tray to come back from: an ordinary minimise.
    if (!main || !main->isMinimized() || FInTray || !trayAvailable())
        return;
    FHidden.clear();
    for (const QPointer<QWidget>& w : FWindows)
        if (w && w->isVisible())
            FHidden.append(w);
    // The window the user was in comes back with the keyboard.
    QWidget* active = QApplication::activeWindow();
    FActiveBefore = FHidden.contains(active) ? active : main;
    FInTray = true;
    for (const QPointer<QWidget>& w : FHidden)
        w->hide();
    FTrayCheck.start();
}

void TTrayMinimizer::checkTray()
{
    if (FInTray && !trayAvailable())
        restore();
}

void TTrayMinimizer::restore()
{
    QWidget* main = mainWindow();
    if (!main)
        return;
    if (FInTray) {
        FInTray = false;
        FTrayCheck.stop();
        const QList<QPointer<QWidget>> hidden = std::exchange(FHidden, {});
        main->setWindowState(main->windowState() & ~Qt::WindowMinimized);
        main->show();
        main->raise();
        // The other windows come back above the main window, where they were when it was minimised.
        for (const QPointer<QWidget>& w : hidden)
            if (w && w != main) {
                // One minimised before would come back still minimised, with no taskbar button.
                w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
                w->show();
                w->raise();
            }
        QWidget* active = FActiveBefore ? FActiveBefore.data() : main;
        FActiveBefore = nullptr;
        active->activateWindow();
        return;
    }
    if (main->isMinimized())
        main->setWindowState(main->windowState() & ~Qt::WindowMinimized);
    main->show();
    main->raise();
    main->activateWindow();
}

void TTrayMinimizer::iconActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::DoubleClick)
        return;
    // A press that only closes the icon's open menu restores nothing.
    if (FIcon && FIcon->contextMenu() && FIcon->contextMenu()->isVisible())
        return;
    restore();
}
