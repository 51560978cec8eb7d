// The window list on X11: the client windows of the display's default screen in stacking order,
// topmost first, and one picture of each.
//
// What the listing's rules mean here:
// - on screen: viewable, not override-redirect, not _NET_WM_STATE_HIDDEN (the windows a capture
//   can be started on: find_recordable_window);
// - the owning application: the window's WM_CLASS (or else its _NET_WM_PID); its identifier is
//   the WM_CLASS instance name, which this application sets to "art.tavrin.recorder"; its name is
//   the WM_CLASS class name (or else the instance name, or else the process's name);
// - an ordinary window: _NET_WM_WINDOW_TYPE absent, normal or dialog;
// - the size: the client window's own size in pixels.
// Pictures come from a Composite-redirected window, so covered and partly off-screen windows
// show their own pixels. Without a compositing manager, the covered ones are redirected only now
// and then get a moment (at most 300 ms in all) to repaint what nobody had drawn yet; windows in
// full view are read straight from the screen.
#pragma once

#include <map>

#include "window_source.h"
#include "x11/xcb_util.h"

namespace tavrin::capture::x11 {

class X11WindowList final : public WindowSource {
 public:
  X11WindowList();
  ~X11WindowList() override;
  Result<std::vector<WindowFacts>> windows() override;
  std::vector<std::optional<std::string>> thumbnails(std::span<const WindowFacts> windows) override;

 private:
  struct Placement {
    xcb_window_t toplevel = 0;  // the child of the root that holds the window
    std::uint8_t depth = 0;
    bool covered = false;  // another window lies over it, or the screen's edge cuts it
  };
  void redirect_and_settle(std::span<const WindowFacts> windows);

  Display display_;
  Extensions extensions_;  // of display_
  std::map<std::uint32_t, Placement> placements_;
};

}  // namespace tavrin::capture::x11
