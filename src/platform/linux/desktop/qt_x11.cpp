/*
 * Adds or removes the skip-taskbar state of one window by talking xcb over the connection Qt
 * already holds. The route depends on whether the window is shown: for a visible window a message
 * goes to the root window, while for a hidden one the _NET_WM_STATE property is read, edited and
 * written back. Without an X11 connection or the two atoms it returns before sending any change.
 */
#include "platform/linux/desktop/qt_x11.h"

#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QWidget>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace tervalon::linux_layer {

namespace {

// Waits for the server's reply, which xcb allocates and the caller must free. The 0 asks the
// server to create an unknown name, so XCB_ATOM_NONE here means the request failed.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    if (!reply) return XCB_ATOM_NONE;
    xcb_atom_t a = reply->atom;
    std::free(reply);
    return a;
}

}  // namespace

void SetSkipTaskbar(QWidget& window, bool skip) {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection()) return;
    xcb_connection_t* c = x11->connection();
    // winId() creates the native window if the widget has none yet, so there is something to set
    // the property on.
    const auto win = static_cast<xcb_window_t>(window.winId());
    const xcb_atom_t state = atom(c, "_NET_WM_STATE");
    const xcb_atom_t skipTaskbar = atom(c, "_NET_WM_STATE_SKIP_TASKBAR");
    if (state == XCB_ATOM_NONE || skipTaskbar == XCB_ATOM_NONE) return;

    if (window.isVisible()) {
        // A mapped window asks the window manager.
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = win;
        event.type = state;
        event.data.data32[0] = skip ? 1 : 0;  // add or remove
        event.data.data32[1] = skipTaskbar;
        event.data.data32[3] = 1;  // from an application
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        // The window manager is the client that selected substructure redirection on the root;
        // this mask is what gets the event to it.
        xcb_send_event(c, 0, screen->root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
    } else {
        // An unmapped window carries the state itself; Qt keeps states it
        // does not manage when it maps the window.
        std::vector<xcb_atom_t> atoms;
        xcb_get_property_reply_t* reply =
            xcb_get_property_reply(c, xcb_get_property(c, 0, win, state, XCB_ATOM_ATOM, 0, 1024), nullptr);
        if (reply) {
            if (reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
                const auto* data = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
                // The length is in bytes and an atom takes four: 12 bytes make three atoms.
                atoms.assign(data, data + xcb_get_property_value_length(reply) / 4);
            }
            std::free(reply);
        }
        const auto found = std::find(atoms.begin(), atoms.end(), skipTaskbar);
        // Already as wanted. Past this point, removing implies the atom was found, so the erase
        // below has a valid iterator.
        if ((found != atoms.end()) == skip) return;
        if (skip) {
            atoms.push_back(skipTaskbar);
        } else {
            atoms.erase(found);
        }
        // Replaces the whole list, which is why the other states were read first.
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, state, XCB_ATOM_ATOM, 32,
                            static_cast<std::uint32_t>(atoms.size()), atoms.data());
    }
    // xcb buffers requests; unflushed, this one could wait for unrelated traffic.
    xcb_flush(c);
}

}  // namespace tervalon::linux_layer
