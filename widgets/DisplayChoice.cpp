#include "widgets/DisplayChoice.h"

#include "platform/Diagnostics.h"

#include <QByteArray>

#include <cstdlib>
#include <cstring>

namespace {

bool isSet(const char* value)
{
    return value && *value;
}

} // namespace

bool shouldPreferX11(const char* qpaPlatform, const char* waylandDisplay, const char* sessionType,
                     const char* x11Display)
{
    if (isSet(qpaPlatform))
        return false;
    const bool wayland = isSet(waylandDisplay) || (sessionType && std::strcmp(sessionType, "wayland") == 0);
    return wayland && isSet(x11Display);
}

void preferX11OnWayland()
{
#ifdef Q_OS_WIN
    // Windows has one window system; under Wine the Unix session's variables are seen too, and must
    // not send Qt looking for the xcb plugin, which a Windows build does not have.
    return;
#endif
    const char* qpa = std::getenv("QT_QPA_PLATFORM");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* session = std::getenv("XDG_SESSION_TYPE");
    const char* x11 = std::getenv("DISPLAY");
    if (shouldPreferX11(qpa, wayland, session, x11)) {
        qputenv("QT_QPA_PLATFORM", QByteArray("xcb"));
    } else if (!isSet(qpa) && isSet(wayland) && !isSet(x11)) {
        diagnose("no XWayland on this Wayland session: running natively, where the program cannot "
                 "keep off the taskbar");
    }
}
