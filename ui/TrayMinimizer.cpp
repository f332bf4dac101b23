#include "ui/TrayMinimizer.h"

#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QWidget>

#include <utility>

TrayMinimizer::TrayMinimizer(QSystemTrayIcon* icon, QList<QWidget*> windows, QObject* parent)
    : QObject(parent)
    , m_icon(icon)
{
    for (QWidget* w : windows)
        if (w)
            m_windows.append(w);
    if (QWidget* main = mainWindow())
        main->installEventFilter(this);
    if (icon)
        connect(icon, &QSystemTrayIcon::activated, this, &TrayMinimizer::iconActivated);
    // The notification area tells nobody when it goes (a panel that crashed or was closed).
    m_trayCheck.setInterval(1000);
    connect(&m_trayCheck, &QTimer::timeout, this, &TrayMinimizer::checkTray);
}

void TrayMinimizer::addWindow(QWidget* window)
{
    if (window && !m_windows.contains(window))
        m_windows.append(window);
}

QWidget* TrayMinimizer::mainWindow() const
{
    return m_windows.isEmpty() ? nullptr : m_windows.first().data();
}

bool TrayMinimizer::trayAvailable() const
{
    return m_icon && m_icon->isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
}

bool TrayMinimizer::eventFilter(QObject* watched, QEvent* event)
{
    QWidget* main = mainWindow();
    if (watched == main && event->type() == QEvent::WindowStateChange && main->isMinimized() && !m_inTray &&
        !m_hidePending) {
        // Hiding from inside the state change confuses the window system's view of the window; do
        // it once the event has been handled.
        m_hidePending = true;
        QMetaObject::invokeMethod(this, &TrayMinimizer::hideIntoTray, Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
}

void TrayMinimizer::hideIntoTray()
{
    m_hidePending = false;
    QWidget* main = mainWindow();
    // Restored again meanwhile, or no tray to come back from: an ordinary minimise.
    if (!main || !main->isMinimized() || m_inTray || !trayAvailable())
        return;
    m_hidden.clear();
    for (const QPointer<QWidget>& w : m_windows)
        if (w && w->isVisible())
            m_hidden.append(w);
    // The window the user was in comes back with the keyboard.
    QWidget* active = QApplication::activeWindow();
    m_activeBefore = m_hidden.contains(active) ? active : main;
    m_inTray = true;
    for (const QPointer<QWidget>& w : m_hidden)
        w->hide();
    m_trayCheck.start();
}

void TrayMinimizer::checkTray()
{
    if (m_inTray && !trayAvailable())
        restore();
}

void TrayMinimizer::restore()
{
    QWidget* main = mainWindow();
    if (!main)
        return;
    if (m_inTray) {
        m_inTray = false;
        m_trayCheck.stop();
        const QList<QPointer<QWidget>> hidden = std::exchange(m_hidden, {});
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
        QWidget* active = m_activeBefore ? m_activeBefore.data() : main;
        m_activeBefore = nullptr;
        active->activateWindow();
        return;
    }
    if (main->isMinimized())
        main->setWindowState(main->windowState() & ~Qt::WindowMinimized);
    main->show();
    main->raise();
    main->activateWindow();
}

void TrayMinimizer::iconActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::DoubleClick)
        return;
    // A press that only closes the icon's open menu restores nothing.
    if (m_icon && m_icon->contextMenu() && m_icon->contextMenu()->isVisible())
        return;
    restore();
}
