#include "platform/Taskbar.h"

#include <QWidget>

#include <windows.h>

#include <shobjidl.h>

namespace {

// Asks the shell's taskbar to drop or add the button of a window that is already shown: a changed
// extended style is only read when a window is shown.
void updateShownButton(HWND hwnd, bool skip)
{
    ITaskbarList* list = nullptr;
    const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (SUCCEEDED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList,
                                   reinterpret_cast<void**>(&list))) &&
        list) {
        if (SUCCEEDED(list->HrInit())) {
            if (skip)
                list->DeleteTab(hwnd);
            else
                list->AddTab(hwnd);
        }
        list->Release();
    }
    if (SUCCEEDED(init))
        CoUninitialize();
}

} // namespace

bool setSkipTaskbar(QWidget* window, bool skip)
{
    if (!window)
        return false;
    const auto hwnd = reinterpret_cast<HWND>(window->winId());
    if (!hwnd)
        return false;
    // A tool window gets no taskbar button; it stays a normal window otherwise, activated by a
    // click and by the tray's restore. WS_EX_APPWINDOW would force a button back, so it goes.
    const LONG_PTR old = GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
    const LONG_PTR style =
        skip ? (old | WS_EX_TOOLWINDOW) & ~LONG_PTR(WS_EX_APPWINDOW) : old & ~LONG_PTR(WS_EX_TOOLWINDOW);
    if (style != old) {
        SetLastError(0);
        if (SetWindowLongPtrW(hwnd, GWL_EXSTYLE, style) == 0 && GetLastError() != 0)
            return false;
        SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    }
    if (IsWindowVisible(hwnd))
        updateShownButton(hwnd, skip);
    return true;
}
