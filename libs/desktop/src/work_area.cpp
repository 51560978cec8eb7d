// The room a window may take on a monitor. A window manager publishes it (_NET_WORKAREA) and GDK
// reads it; where none does (no window manager runs, as on tools/run's virtual display), GDK
// answers the whole monitor, and a window sized to it would cover the panel or tray docked along
// an edge, the status item with it. Then the strips that the screen's docks reserve with their
// struts are kept off, as a window manager would.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <array>
#include <vector>

#include "internal.h"

namespace tavrin::desktop::detail {
namespace {

enum class Edge { Left, Right, Top, Bottom };

// A strip that a dock reserves along one edge of the screen, in the root window's pixels:
// `thickness` deep from the edge, over [start, end] along it.
struct Strip {
  Edge edge;
  long thickness;
  long start;
  long end;
};

// A rectangle in the root window's pixels, [x0, x1) × [y0, y1).
struct Box {
  long x0, y0, x1, y1;
};

// Up to `count` 32-bit items of the property `name` of `window`, as Xlib hands them (longs).
// Empty when the window has no such property, of that type.
std::vector<long> cardinals(Display* x, ::Window window, Atom name, Atom type, long count) {
  Atom actual = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<long> out;
  if (XGetWindowProperty(x, window, name, 0, count, False, type, &actual, &format, &items, &after,
                         &data) == Success &&
      actual == type && format == 32 && data) {
    const auto* values = reinterpret_cast<const long*>(data);
    out.assign(values, values + items);
  }
  if (data) XFree(data);
  return out;
}

bool is_shown_dock(Display* x, ::Window window) {
  const Atom type = XInternAtom(x, "_NET_WM_WINDOW_TYPE", False);
  const Atom dock = XInternAtom(x, "_NET_WM_WINDOW_TYPE_DOCK", False);
  const std::vector<long> types = cardinals(x, window, type, XA_ATOM, 16);
  if (std::find(types.begin(), types.end(), static_cast<long>(dock)) == types.end()) return false;
  XWindowAttributes attributes{};
  return XGetWindowAttributes(x, window, &attributes) && attributes.map_state == IsViewable;
}

// The strips one dock reserves: _NET_WM_STRUT_PARTIAL, else _NET_WM_STRUT (whole edges).
std::vector<Strip> strips_of(Display* x, ::Window window, long root_width, long root_height) {
  std::vector<long> v =
      cardinals(x, window, XInternAtom(x, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 12);
  if (v.size() < 12) {
    v = cardinals(x, window, XInternAtom(x, "_NET_WM_STRUT", False), XA_CARDINAL, 4);
    if (v.size() < 4) return {};
    v.resize(12);
    v[4] = v[6] = 0;
    v[5] = v[7] = root_height - 1;
    v[8] = v[10] = 0;
    v[9] = v[11] = root_width - 1;
  }
  std::vector<Strip> out;
  const std::array<Edge, 4> edges{Edge::Left, Edge::Right, Edge::Top, Edge::Bottom};
  for (std::size_t i = 0; i < edges.size(); ++i) {
    if (v[i] > 0) out.push_back({edges[i], v[i], v[4 + 2 * i], v[5 + 2 * i]});
  }
  return out;
}

// The strip as a rectangle of the root window.
Box box_of(const Strip& s, long root_width, long root_height) {
  switch (s.edge) {
    case Edge::Left:
      return {0, s.start, s.thickness, s.end + 1};
    case Edge::Right:
      return {root_width - s.thickness, s.start, root_width, s.end + 1};
    case Edge::Top:
      return {s.start, 0, s.end + 1, s.thickness};
    case Edge::Bottom:
      return {s.start, root_height - s.thickness, s.end + 1, root_height};
  }
  return {};
}

bool intersect(const Box& a, const Box& b) {
  return std::max(a.x0, b.x0) < std::min(a.x1, b.x1) && std::max(a.y0, b.y0) < std::min(a.y1, b.y1);
}

// `area` without the strips that reach into it, each cut off at the side of its edge.
Box keep_off(Box area, const std::vector<Strip>& strips, long root_width, long root_height) {
  const Box monitor = area;
  for (const Strip& s : strips) {
    const Box box = box_of(s, root_width, root_height);
    if (!intersect(box, monitor)) continue;
    switch (s.edge) {
      case Edge::Left:
        area.x0 = std::max(area.x0, box.x1);
        break;
      case Edge::Right:
        area.x1 = std::min(area.x1, box.x0);
        break;
      case Edge::Top:
        area.y0 = std::max(area.y0, box.y1);
        break;
      case Edge::Bottom:
        area.y1 = std::min(area.y1, box.y0);
        break;
    }
  }
  // Docks that leave no room are ignored: a window must have somewhere to go.
  return area.x0 < area.x1 && area.y0 < area.y1 ? area : monitor;
}

std::vector<Strip> docks_strips(Display* x, long root_width, long root_height) {
  ::Window root = DefaultRootWindow(x), parent = None;
  ::Window* children = nullptr;
  unsigned int count = 0;
  std::vector<Strip> out;
  if (!XQueryTree(x, root, &root, &parent, &children, &count)) return out;
  for (unsigned int i = 0; i < count; ++i) {
    if (!is_shown_dock(x, children[i])) continue;
    for (const Strip& s : strips_of(x, children[i], root_width, root_height)) out.push_back(s);
  }
  if (children) XFree(children);
  return out;
}

}  // namespace

GdkRectangle work_area(GdkMonitor* monitor) {
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  GdkDisplay* display = gdk_monitor_get_display(monitor);
  if (!GDK_IS_X11_DISPLAY(display)) return area;
  // GDK's own test of whether a window manager runs that publishes the work area.
  if (gdk_x11_screen_supports_net_wm_hint(gdk_display_get_default_screen(display),
                                          gdk_atom_intern_static_string("_NET_WORKAREA"))) {
    return area;
  }
  Display* x = gdk_x11_display_get_xdisplay(display);

  // Struts are in the root window's pixels; the monitor's geometry is in GDK's, scaled.
  const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
  const long root_width = DisplayWidth(x, DefaultScreen(x));
  const long root_height = DisplayHeight(x, DefaultScreen(x));
  // A dock may go away between the listing and the reading of its properties.
  gdk_x11_display_error_trap_push(display);
  const std::vector<Strip> strips = docks_strips(x, root_width, root_height);
  gdk_x11_display_error_trap_pop_ignored(display);
  if (strips.empty()) return area;

  const Box kept = keep_off({static_cast<long>(area.x) * scale, static_cast<long>(area.y) * scale,
                             static_cast<long>(area.x + area.width) * scale,
                             static_cast<long>(area.y + area.height) * scale},
                            strips, root_width, root_height);
  // Back in GDK's pixels, rounded inwards: a part-covered pixel is no room.
  auto inward = [scale](long v, bool up) {
    return static_cast<int>(up ? (v + scale - 1) / scale : v / scale);
  };
  const int x0 = inward(kept.x0, true), y0 = inward(kept.y0, true);
  return {x0, y0, inward(kept.x1, false) - x0, inward(kept.y1, false) - y0};
}

}  // namespace tavrin::desktop::detail
