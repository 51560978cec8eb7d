/*
 * Both checks open a fresh display connection and report whether it opened and offers the
 * extensions needed.
 */
#include "x11/x11_access.h"

#include "x11/xcb_util.h"

namespace tavrin::capture::x11 {

bool screen_access_granted() {
  auto display = open_display();
  return display && window_capture_extensions(display->connection.get()).has_value();
}

bool input_access_granted() {
  auto display = open_display();
  return display && probe_extensions(display->connection.get()).record;
}

}  // namespace tavrin::capture::x11
