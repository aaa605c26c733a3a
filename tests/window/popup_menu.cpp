/*
 * Opens the default display, lists the root window's top-level children and reports whether any is
 * override-redirect and viewable; the display is closed before returning.
 */
#include "tests/window/popup_menu.h"

#include <X11/Xlib.h>

bool popup_menu_shown() {
    Display* x = XOpenDisplay(nullptr);
    if (x == nullptr) {
        return false;
    }
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    bool shown = false;
    if (XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes attributes;
            // Once a match is found, the short-circuit skips further attribute queries; a failed
            // query counts as not shown.
            shown = shown || (XGetWindowAttributes(x, children[i], &attributes) && attributes.override_redirect &&
                              attributes.map_state == IsViewable);
        }
        XFree(children);
    }
    XCloseDisplay(x);
    return shown;
}
