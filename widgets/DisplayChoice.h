#pragma once
// Which display protocol the program talks, chosen before the application object exists.

// On a Wayland session where XWayland is there, the program runs as an X11 client: only there can it
// keep off the taskbar and hide into the tray the way it does. A QT_QPA_PLATFORM of the user's is
// left alone, and without XWayland Qt runs natively on Wayland with what the compositor allows (the
// program then says on stderr that it keeps its taskbar button).
void preferX11OnWayland();

// The decision behind it, from the environment's values (null when unset): true when
// QT_QPA_PLATFORM should be set to "xcb".
bool shouldPreferX11(const char* qpaPlatform, const char* waylandDisplay, const char* sessionType,
                     const char* x11Display);
