// Small rules shared by the recorder, the window list and the media jobs.
#pragma once

#include <string_view>

#include "capture_failure.h"

namespace tavrin::capture {

struct PixelSize {
  int width = 0;
  int height = 0;
  friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

// The even pixel size at which a window of width × height is recorded or pictured: scale × the
// size, rounded half away from zero; scaled down so that the longer side is at most
// max(max_long, 2); each side made even and at least 2. X11 geometry is already in device
// pixels, so the capture uses scale 1 (a factor of 2 stands for a double-density display).
PixelSize even_size(double width, double height, double max_long, double scale);

// Whether an error text reads like a refused permission: its lowercase form contains
// "declined", "permission", "authorized", "tcc" or "microphone".
bool is_permission(std::string_view error_text);

// Whether a failure is a refused permission: by its kind when it is one of ours, by is_permission
// of its text when it comes from outside.
bool refused_permission(const CaptureError& error);

}  // namespace tavrin::capture
