#include "access.h"

#include "x11/xcb_util.h"

namespace tavrin::capture {

bool screen_access_granted() {
  auto display = x11::open_display();
  return display && x11::window_capture_extensions(display->connection.get()).has_value();
}

bool input_access_granted() {
  auto display = x11::open_display();
  return display && x11::probe_extensions(display->connection.get()).record;
}

}  // namespace tavrin::capture
