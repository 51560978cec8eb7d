// What stands for the system's capture permissions on X11. X11 has no per-application
// permission: any client of the display may read any window, so "screen capture allowed" means
// that an X display opens and offers what window capture needs (Composite 0.2 or later and
// DAMAGE), and "input monitoring allowed" that it offers the RECORD extension. There is no
// prompt to show, so asking is the same check.
#pragma once

namespace tavrin::capture::x11 {

// Each opens a connection of its own to $DISPLAY and closes it before returning.
bool screen_access_granted();
bool input_access_granted();

}  // namespace tavrin::capture::x11
