#pragma once
// Keeps the program's windows off the taskbar while its tray icon stands in for a taskbar button.

#include <QObject>

#include <functional>

class QWidget;

class TaskbarHint : public QObject {
    Q_OBJECT
public:
    // wanted() tells, each time a window of the program is about to be shown, whether it should be
    // kept off the taskbar; a window minimised while wanted() no longer holds (its tray has gone) is
    // put back on the taskbar, the one way left to bring it back. The hint watches every top-level
    // window of the application.
    TaskbarHint(std::function<bool()> wanted, QObject* parent = nullptr);
    ~TaskbarHint() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<bool()> m_wanted;
};
