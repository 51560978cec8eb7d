/*
 * Grabs Control+Alt+R on the root window over a connection of its own and keeps that grab for the
 * object's lifetime. XSync makes the grab take effect before returning, and closing the display in
 * the destructor releases it.
 */
#include "held_key.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace tavrin::shell::testing {

std::unique_ptr<HeldKey> HeldKey::control_alt_r() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return nullptr;
  XGrabKey(display, XKeysymToKeycode(display, XK_r), ControlMask | Mod1Mask,
           DefaultRootWindow(display), True, GrabModeAsync, GrabModeAsync);
  XSync(display, False);
  return std::unique_ptr<HeldKey>(new HeldKey(display));
}

HeldKey::~HeldKey() {
  XCloseDisplay(static_cast<Display*>(display_));
}

}  // namespace tavrin::shell::testing
