#pragma once
// The taskbar: keeping a window off it (platform/linux/Taskbar.cpp does it over xcb,
// platform/windows/Taskbar.cpp with the tool-window style).

class QWidget;

// Keeps `window` off the taskbar and the pager, or puts it back. On X11 it sets or clears
// _NET_WM_STATE_SKIP_TASKBAR and _SKIP_PAGER: on the window's own property before it is mapped, by a
// request to the window manager once it is. On Windows it sets or clears WS_EX_TOOLWINDOW (the window
// stays activatable) and, once the window is shown, tells the taskbar. Returns false where there is
// nothing to do it with.
bool setSkipTaskbar(QWidget* window, bool skip);
