#include "access.h"

#include <xcb/composite.h>
#include <xcb/damage.h>

#include "x11/xcb_util.h"

namespace tavrin::capture {

bool screen_access_granted() {
  x11::OpenResult opened = x11::open_display();
  if (!opened.error.empty()) return false;
  xcb_connection_t* c = opened.display.connection.get();

  const xcb_query_extension_reply_t* composite = xcb_get_extension_data(c, &xcb_composite_id);
  const xcb_query_extension_reply_t* damage = xcb_get_extension_data(c, &xcb_damage_id);
  if (!composite || !composite->present || !damage || !damage->present) return false;

  x11::Reply<xcb_composite_query_version_reply_t> version(xcb_composite_query_version_reply(
      c, xcb_composite_query_version(c, XCB_COMPOSITE_MAJOR_VERSION, XCB_COMPOSITE_MINOR_VERSION),
      nullptr));
  // Redirecting one window and naming its pixmap need Composite 0.2.
  return version && (version->major_version > 0 || version->minor_version >= 2);
}

bool input_access_granted() {
  x11::OpenResult opened = x11::open_display();
  if (!opened.error.empty()) return false;
  return x11::has_extension(opened.display.connection.get(), "RECORD");
}

}  // namespace tavrin::capture
