// Window capture on X11. Each stream has its own XCB connection and thread:
// - Composite redirects the window's top-level, so the window keeps its own pixels while other
//   windows cover it;
// - DAMAGE reports changes; a timer ticks at the stream's frame rate and a sample is delivered
//   on a tick only when the window changed since the last sample (plus one at the start), so an
//   idle window delivers nothing and its activity clock stops. The server also reports damage
//   where another window uncovers ours; such damage counts only if the picture really changed;
// - pictures are read only when a sample's picture is asked for, from the redirected
//   top-level's own pixmap (so a window partly off the screen or inside a window manager's frame
//   is read whole), with MIT-SHM when the server offers it (plain GetImage otherwise), and the
//   pointer is drawn in with XFixes when wanted;
// - a resize is followed, an unmapped window delivers nothing until it is mapped again, and a
//   destroyed window ends the stream.
#pragma once

#include <memory>

#include "capture_source.h"

namespace tavrin::capture::x11 {

class X11CaptureBackend final : public CaptureBackend {
 public:
  bool access_granted() override;
  Result<std::unique_ptr<CaptureSource>> open_window(std::uint32_t window_id) override;
};

}  // namespace tavrin::capture::x11
