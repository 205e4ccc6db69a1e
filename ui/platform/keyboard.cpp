#include "platform/keyboard.h"

#include <QGuiApplication>

#ifdef VARNEX_HAVE_X11
// After the Qt headers: Xlib defines macros (None, Bool, Status) that Qt's
// own names would collide with.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#endif

std::optional<bool> EscapeHeldDown()
{
#ifdef VARNEX_HAVE_X11
    // Only on an X11 display; other platforms (Wayland, offscreen) offer no
    // query of the whole keyboard.
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* display = x11 ? x11->display() : nullptr;
    if (!display)
        return std::nullopt;
    const KeyCode esc = XKeysymToKeycode(display, XK_Escape);
    if (esc == 0)
        return false;  // no key of this keyboard produces Esc
    // One bit per key code, set while that key is down.
    char keys[32] = {};
    XQueryKeymap(display, keys);
    return ((static_cast<unsigned char>(keys[esc / 8]) >> (esc % 8)) & 1) != 0;
#else
    return std::nullopt;
#endif
}
