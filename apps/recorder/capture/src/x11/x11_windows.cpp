/*
 * Decides whether an X window id names a client window worth recording, and finds the child of the
 * root that holds it. find_recordable_window first rejects windows that are not viewable, not
 * input-output or override-redirect. It then climbs to the toplevel with toplevel_of: a window
 * that is its own toplevel must carry a name or class, and a reparented one must carry WM_STATE.
 * Desktop windows are dropped last, and each property check is a fresh request to the server.
 */
#include "x11/x11_windows.h"

#include "x11/xcb_util.h"

namespace tavrin::capture::x11 {
namespace {

// Asks for zero bytes of the value, since the reply's type alone tells whether the property
// exists; an atom that could not be interned counts as absent.
bool has_property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property) {
  if (property == XCB_ATOM_NONE) return false;
  Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
      c, xcb_get_property(c, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0), nullptr));
  return reply && reply->type != XCB_ATOM_NONE;
}

bool is_desktop_window(xcb_connection_t* c, xcb_window_t window) {
  // Both atoms are looked up with only_if_exists, so the check never creates atoms; if either is
  // unknown to the server, no window can have a desktop type.
  const xcb_atom_t type = intern_atom(c, "_NET_WM_WINDOW_TYPE", true);
  const xcb_atom_t desktop = intern_atom(c, "_NET_WM_WINDOW_TYPE_DESKTOP", true);
  if (type == XCB_ATOM_NONE || desktop == XCB_ATOM_NONE) return false;
  // The length is in 32-bit units, so at most 32 atoms are read and a window listing more types is
  // judged on the first 32.
  Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
      c, xcb_get_property(c, 0, window, type, XCB_ATOM_ATOM, 0, 32), nullptr));
  if (!reply || reply->format != 32) return false;
  const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
  // The value length is in bytes, so 8 bytes give 2 atoms.
  const int count = xcb_get_property_value_length(reply.get()) / 4;
  for (int i = 0; i < count; ++i) {
    if (atoms[i] == desktop) return true;
  }
  return false;
}

}  // namespace

std::optional<xcb_window_t> toplevel_of(xcb_connection_t* c, xcb_window_t window) {
  // Window trees are shallow (a client, perhaps a frame or two); the bound only guards against
  // a server that answers nonsense.
  for (int depth = 0; depth < 64; ++depth) {
    // Each step is one QueryTree round trip; for client → frame → root the loop returns the frame
    // after two queries.
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
    if (!tree) return std::nullopt;
    if (tree->parent == tree->root || tree->parent == XCB_WINDOW_NONE) return window;
    window = tree->parent;
  }
  return std::nullopt;
}

std::optional<RecordableWindow> find_recordable_window(xcb_connection_t* c, xcb_window_t root,
                                                       std::uint32_t id) {
  // Id 0 and the root itself are never recordable.
  if (id == 0 || id == root) return std::nullopt;
  const xcb_window_t window = id;
  // Both requests are sent before either reply is awaited, so the two answers cost one round trip.
  const auto attributes_cookie = xcb_get_window_attributes(c, window);
  const auto geometry_cookie = xcb_get_geometry(c, window);
  Reply<xcb_get_window_attributes_reply_t> attributes(
      xcb_get_window_attributes_reply(c, attributes_cookie, nullptr));
  Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, geometry_cookie, nullptr));
  if (!attributes || !geometry) return std::nullopt;
  if (attributes->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT) return std::nullopt;
  if (attributes->map_state != XCB_MAP_STATE_VIEWABLE) return std::nullopt;
  if (attributes->override_redirect) return std::nullopt;

  const std::optional<xcb_window_t> toplevel = toplevel_of(c, window);
  if (!toplevel) return std::nullopt;
  // An unreparented top-level counts only with a name or class; a client inside a frame counts
  // only with WM_STATE, which the window manager sets on the clients it manages.
  if (*toplevel == window) {
    const bool named = has_property(c, window, XCB_ATOM_WM_NAME) ||
                       has_property(c, window, XCB_ATOM_WM_CLASS) ||
                       has_property(c, window, intern_atom(c, "_NET_WM_NAME", true));
    if (!named) return std::nullopt;
  } else if (!has_property(c, window, intern_atom(c, "WM_STATE", true))) {
    return std::nullopt;
  }
  if (is_desktop_window(c, window)) return std::nullopt;

  // Width, height and depth are those of the client window, not of its frame.
  return RecordableWindow{window, *toplevel, geometry->width, geometry->height, geometry->depth};
}

}  // namespace tavrin::capture::x11
