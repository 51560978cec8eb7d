// The windows that can be recorded, as one JSON text for the window chooser: an array of
//   {"id", "app", "title", "width", "height", "thumbnail"?}
// topmost window first, or a failure object {"error": "permission" | "failed"}. A window is
// listed when it belongs to an application other than this one, that application has a name, it
// is an ordinary window (not a panel, menu, dock or the like) and it is at least 200 × 160 large.
// The thumbnail, a JPEG data URL with a longest side of at most 1280 pixels, is left out when no
// picture of the window could be made. There is never a partial list.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "capture_failure.h"

namespace tavrin::capture {

// One on-screen window as the platform describes it, before the listing's choice.
struct WindowFacts {
  std::uint32_t id = 0;
  bool has_owner = false;     // an application owns the window
  std::string identifier;     // that application's identifier ("" when it has none)
  std::string app;            // that application's name
  std::string title;          // "" when the window has none
  bool normal_layer = false;  // an ordinary application window or dialog
  double width = 0;           // in the platform's window units
  double height = 0;
};

// Where the listing gets its windows and pictures from: X11 in the library, fakes in tests.
class WindowSource {
 public:
  virtual ~WindowSource() = default;
  // The on-screen windows, topmost first; a failure when the display cannot be read (a
  // permission failure when capture is not allowed at all).
  virtual Result<std::vector<WindowFacts>> windows() = 0;
  // One picture of each window, in the same order: a JPEG data URL, or none.
  virtual std::vector<std::optional<std::string>> thumbnails(
      std::span<const WindowFacts> windows) = 0;
};

// The identifier of this application's own windows, which are never listed.
inline constexpr char kOwnIdentifier[] = "art.tavrin.recorder";

// Whether the listing keeps the window (the rules above, in this order: an owner, not this
// application, an application name, an ordinary window, at least 200 wide, at least 160 high).
bool worth_listing(const WindowFacts& window);

// The JSON text of the listing from `source`.
std::string list_windows_json(WindowSource& source);
// The same from the X display.
std::string list_windows_json();

}  // namespace tavrin::capture
