#include "ui/TaskbarHint.h"

#include "platform/Taskbar.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

namespace {

bool wantsHint(QWidget* w)
{
    if (!w->isWindow())
        return false;
    const Qt::WindowType type = w->windowType();
    return type != Qt::Popup && type != Qt::ToolTip && type != Qt::SplashScreen && type != Qt::Desktop;
}

} // namespace

TaskbarHint::TaskbarHint(std::function<bool()> wanted, QObject* parent)
    : QObject(parent)
    , m_wanted(std::move(wanted))
{
    // Every window of the program, message boxes and file dialogs included, is shown through the
    // application object's event filters.
    if (QCoreApplication* app = QCoreApplication::instance())
        app->installEventFilter(this);
}

TaskbarHint::~TaskbarHint()
{
    if (QCoreApplication* app = QCoreApplication::instance())
        app->removeEventFilter(this);
}

bool TaskbarHint::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if ((type == QEvent::Show || type == QEvent::WindowStateChange) && watched->isWidgetType()) {
        auto* w = static_cast<QWidget*>(watched);
        if (!wantsHint(w) || !m_wanted)
            return QObject::eventFilter(watched, event);
        if (type == QEvent::Show) {
            // The show event comes after the native window exists and before it is mapped.
            if (m_wanted())
                setSkipTaskbar(w, true);
        } else if (w->isMinimized() && w->isVisible() && !m_wanted()) {
            // Minimised while no tray can bring it back (the tray went away): the taskbar must.
            setSkipTaskbar(w, false);
        }
    }
    return QObject::eventFilter(watched, event);
}
