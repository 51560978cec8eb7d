// The pixel size rule shared by the recorder, the window list and the media jobs.
#pragma once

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

}  // namespace tavrin::capture
