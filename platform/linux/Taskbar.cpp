/*
 * Asks the X11 window manager to hide or show a Qt window in taskbars and pagers by adding or
 * removing the two EWMH skip states together. A window the manager already knows is changed by a
 * client message to its root window. A window not yet mapped has its own _NET_WM_STATE property
 * edited instead, and the manager reads that property when the window is mapped.
 */
#include "platform/Taskbar.h"

#include <QGuiApplication>
#include <QWidget>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Interns the atom with a blocking round trip; a failed reply gives XCB_ATOM_NONE, and the reply,
// allocated by xcb, is released with free.
xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
    if (!reply)
        return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

} // namespace

bool setSkipTaskbar(QWidget* window, bool skip)
{
    // Only an X11 platform offers this interface, so on any other platform the call returns false.
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !window)
        return false;
    xcb_connection_t* c = x11->connection();
    if (!c)
        return false;
    const auto win = static_cast<xcb_window_t>(window->winId());
    const xcb_atom_t state = atom(c, "_NET_WM_STATE");
    const xcb_atom_t hints[2] = {atom(c, "_NET_WM_STATE_SKIP_TASKBAR"), atom(c, "_NET_WM_STATE_SKIP_PAGER")};
    if (state == XCB_ATOM_NONE || hints[0] == XCB_ATOM_NONE || hints[1] == XCB_ATOM_NONE)
        return false;

    if (window->testAttribute(Qt::WA_Mapped) || (window->isMinimized() && window->isVisible())) {
        // The state of a window the window manager knows (mapped or iconified) is the manager's: ask
        // it (EWMH _NET_WM_STATE message).
        xcb_get_geometry_reply_t* geo = xcb_get_geometry_reply(c, xcb_get_geometry(c, win), nullptr);
        // Only the root is wanted from the geometry, since the message goes to the window's root.
        if (!geo)
            return false;
        const xcb_window_t root = geo->root;
        std::free(geo);
        xcb_client_message_event_t ev{};
        ev.response_type = XCB_CLIENT_MESSAGE;
        ev.format = 32;
        ev.window = win;
        ev.type = state;
        ev.data.data32[0] = skip ? 1 : 0; // _NET_WM_STATE_ADD / _REMOVE
        ev.data.data32[1] = hints[0];
        ev.data.data32[2] = hints[1];
        ev.data.data32[3] = 1; // a normal application
        xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&ev));
    } else {
        // Not mapped yet: the window manager reads the property when the window is mapped. Qt keeps
        // atoms it does not manage itself when it writes the property on showing the window.
        std::vector<xcb_atom_t> atoms;
        xcb_get_property_reply_t* reply =
            xcb_get_property_reply(c, xcb_get_property(c, 0, win, state, XCB_ATOM_ATOM, 0, 1024), nullptr);
        if (reply) {
            if (reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
                const auto* data = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
                // The length is in bytes, so 12 bytes give 3 atoms.
                atoms.assign(data, data + xcb_get_property_value_length(reply) / 4);
            }
            std::free(reply);
        }
        // Each hint is added only when absent and removed only when present, so repeating a call
        // leaves one copy.
        for (xcb_atom_t a : hints) {
            const auto it = std::find(atoms.begin(), atoms.end(), a);
            if (skip && it == atoms.end())
                atoms.push_back(a);
            else if (!skip && it != atoms.end())
                atoms.erase(it);
        }
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, state, XCB_ATOM_ATOM, 32,
                            static_cast<uint32_t>(atoms.size()), atoms.data());
    }
    // Neither path waits on a reply, so the flush is what sends the requests; true means sent, not
    // applied.
    xcb_flush(c);
    return true;
}
