// Where the window list gets its windows and their pictures from: the platform backend in the
// library (see platform.h), fakes in tests.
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

}  // namespace tavrin::capture
