// The library's platform is X11: the one place that says so.
#include "platform.h"
#include "x11/x11_access.h"
#include "x11/x11_capture.h"
#include "x11/x11_input.h"
#include "x11/x11_window_list.h"

namespace tavrin::capture::platform {

bool screen_access_granted() {
  return x11::screen_access_granted();
}

bool input_access_granted() {
  return x11::input_access_granted();
}

std::unique_ptr<CaptureBackend> capture_backend() {
  return std::make_unique<x11::X11CaptureBackend>();
}

std::unique_ptr<WindowSource> window_source() {
  return std::make_unique<x11::X11WindowList>();
}

std::unique_ptr<InputSource> start_input_watch() {
  return x11::start_input_watch();
}

}  // namespace tavrin::capture::platform
