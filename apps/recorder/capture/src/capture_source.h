// Where the recorder's samples come from: a backend that finds a window and opens a stream of
// it, and the stream itself, which delivers one sample whenever the window's picture changed,
// at most at the stream's frame rate. The platform's backend is made through platform.h; tests
// use fakes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "capture_failure.h"
#include "frame.h"
#include "sizing.h"

namespace tavrin::capture {

// One change of the window. Its picture is read only when someone asks for it: most samples of
// a take need no picture at all.
class Sample {
 public:
  virtual ~Sample() = default;
  // The window's picture now (BGRA, the window's own size), read on the first call and kept for
  // later calls; null when it cannot be read (the window was unmapped meanwhile).
  virtual FramePtr picture() = 0;
};

struct StreamConfig {
  int frames_per_second = 15;  // at most this many samples a second
  bool shows_cursor = false;   // draw the pointer into the pictures
};

// Called on the stream's own thread, one sample at a time, in order.
using SampleHandler = std::function<void(Sample&)>;

// A stream of one window. Opened but silent until start().
class CaptureSource {
 public:
  virtual ~CaptureSource() = default;  // stops the stream
  // The window's size in pixels when it was opened.
  virtual PixelSize window_size() const = 0;
  // Starts delivering samples.
  virtual Result<> start(const StreamConfig& config, SampleHandler handler) = 0;
  // Stops delivering: once this returns no handler call runs and none will. A stream whose
  // window went away has stopped delivering by itself; stop() is still needed and harmless.
  virtual void stop() = 0;
};

class CaptureBackend {
 public:
  virtual ~CaptureBackend() = default;
  // Whether window capture is possible at all (platform::screen_access_granted).
  virtual bool access_granted() = 0;
  // Opens a stream of the window with this id: missing_window when it is not an on-screen
  // window that can be recorded, permission or failed when the display cannot be used.
  virtual Result<std::unique_ptr<CaptureSource>> open_window(std::uint32_t window_id) = 0;
};

// The time of the activity clock: monotonic seconds (never affected by setting the clock).
class Clock {
 public:
  virtual ~Clock() = default;
  virtual double now() = 0;
};

class SteadyClock final : public Clock {
 public:
  double now() override;
};

}  // namespace tavrin::capture
