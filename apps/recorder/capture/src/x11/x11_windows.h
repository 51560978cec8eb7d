// Which X windows can be recorded, and where they sit in the window tree.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>

namespace tavrin::capture::x11 {

// The child of the root that contains `window` (the window manager's frame around a client
// window, or the window itself when it is not reparented); nullopt when the window is gone.
std::optional<xcb_window_t> toplevel_of(xcb_connection_t* c, xcb_window_t window);

struct RecordableWindow {
  xcb_window_t window = 0;    // the client window: its pictures and changes are recorded
  xcb_window_t toplevel = 0;  // the child of the root that holds it: this one is redirected
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint8_t depth = 0;
};

// The window with this id when it is an on-screen application window: a viewable input-output
// window that the window manager does not ignore (not override-redirect), not a desktop window,
// and a client window: a top-level with a name or class, or a managed client (WM_STATE) inside a
// window manager's frame. nullopt otherwise (gone, hidden, or not an application window).
std::optional<RecordableWindow> find_recordable_window(xcb_connection_t* c, xcb_window_t root,
                                                       std::uint32_t id);

}  // namespace tavrin::capture::x11
