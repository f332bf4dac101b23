#pragma once
// Keeps the program's windows off the taskbar while its tray icon stands in for a taskbar button.

#include <QObject>

#include <functional>

class QWidget;

class TTaskbarHint : public QObject {
    Q_OBJECT
public:
    // wanted() tells, each time a window of the program is about to be shown, whether it should be
    // kept off the taskbar; a window minimised while wanted() no longer holds (its tray has gone) is
    // put back on the taskbar, the one way left to bring it back. The hint watches every top-level
    // window of the application.
    TTaskbarHint(std::function<bool()> wanted, QObject* parent = nullptr);
    ~TTaskbarHint() override;

    // Sets or clears _NET_WM_STATE_SKIP_TASKBAR and _SKIP_PAGER on the window: on the window's own
    // property before it is mapped, by a request to the window manager once it is. Only on X11;
    // returns false where there is nothing to do it with.
    static bool SetSkipTaskbar(QWidget* window, bool skip);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<bool()> FWanted;
};
