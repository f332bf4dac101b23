#pragma once
// Minimise to the tray: when the main window is minimised while the tray icon is shown, every open
// window of the program is hidden, so the icon is the program's only trace; a left press on the icon
// or restore() shows again what was open and brings it to the front, the window that had the
// keyboard getting it back. Without a tray, minimising stays an ordinary minimise; should the tray go
// away while the windows are hidden in it, they come back, since nothing else could bring them.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>

class QWidget;

class TrayMinimizer : public QObject {
    Q_OBJECT
public:
    // windows: every window of the program, the main window first. The icon's own menu (right
    // click) is left to its owner.
    TrayMinimizer(QSystemTrayIcon* icon, QList<QWidget*> windows, QObject* parent = nullptr);

    // A window of the program made later: from now on hidden into the tray and brought back with the
    // others.
    void addWindow(QWidget* window);

    // Shows again what was hidden into the tray (or undoes an ordinary minimise) and brings it to
    // the front. When nothing is minimised it only brings the main window to the front.
    void restore();

    // True while the program's windows are hidden into the tray.
    bool inTray() const { return m_inTray; }

protected:
    // Whether a minimise may go to the tray: a notification area exists and the icon is shown in it.
    virtual bool trayAvailable() const;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // While hidden: brings the windows back if the tray has gone (run every second by a timer).
    void checkTray();

private:
    void hideIntoTray();
    void iconActivated(QSystemTrayIcon::ActivationReason reason);
    QWidget* mainWindow() const;

    QPointer<QSystemTrayIcon> m_icon;
    QList<QPointer<QWidget>> m_windows;
    QList<QPointer<QWidget>> m_hidden;
    QPointer<QWidget> m_activeBefore;
    QTimer m_trayCheck;
    bool m_inTray = false;
    bool m_hidePending = false;
};
