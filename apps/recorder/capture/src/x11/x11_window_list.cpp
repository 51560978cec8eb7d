#include "x11/x11_window_list.h"

#include <poll.h>
#include <unistd.h>
#include <xcb/composite.h>
#include <xcb/damage.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <string_view>
#include <thread>
#include <utility>

#include "jpeg.h"
#include "sizing.h"
#include "tavrin/base/files.h"
#include "tavrin/base/text.h"
#include "x11/x11_windows.h"

namespace tavrin::capture::x11 {
namespace {

// The longest wait for covered windows to repaint after they were first redirected, and the
// moment without drawing after which they count as repainted.
constexpr auto kSettleLimit = std::chrono::milliseconds(300);
constexpr auto kQuietMoment = std::chrono::milliseconds(50);

constexpr int kConnectAttempts = 3;

// Atoms the listing reads, looked up once per listing.
struct Atoms {
  xcb_atom_t utf8_string, net_wm_name, net_wm_pid, net_wm_state, net_wm_state_hidden,
      net_wm_window_type, wm_state;
  xcb_atom_t type_normal, type_dialog;
  std::vector<xcb_atom_t> other_types;  // the window types that are not ordinary windows
};

Atoms load_atoms(xcb_connection_t* c) {
  // Ask for all of them first, then collect the answers: one round trip instead of twenty.
  static constexpr const char* kNames[] = {
      "UTF8_STRING", "_NET_WM_NAME", "_NET_WM_PID", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
      "_NET_WM_WINDOW_TYPE", "WM_STATE", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_DIALOG",
      // The rest: every other window type of the window-manager hints.
      "_NET_WM_WINDOW_TYPE_DESKTOP", "_NET_WM_WINDOW_TYPE_DOCK", "_NET_WM_WINDOW_TYPE_TOOLBAR",
      "_NET_WM_WINDOW_TYPE_MENU", "_NET_WM_WINDOW_TYPE_UTILITY", "_NET_WM_WINDOW_TYPE_SPLASH",
      "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", "_NET_WM_WINDOW_TYPE_POPUP_MENU",
      "_NET_WM_WINDOW_TYPE_TOOLTIP", "_NET_WM_WINDOW_TYPE_NOTIFICATION",
      "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_WINDOW_TYPE_DND"};
  constexpr std::size_t kCount = std::size(kNames);
  xcb_intern_atom_cookie_t cookies[kCount];
  for (std::size_t i = 0; i < kCount; ++i) {
    cookies[i] =
        xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(kNames[i])), kNames[i]);
  }
  xcb_atom_t atoms[kCount];
  for (std::size_t i = 0; i < kCount; ++i) {
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookies[i], nullptr));
    atoms[i] = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  }
  Atoms a{
      atoms[0], atoms[1], atoms[2], atoms[3], atoms[4],
      atoms[5], atoms[6], atoms[7], atoms[8], std::vector<xcb_atom_t>(atoms + 9, atoms + kCount)};
  return a;
}

using Property = Reply<xcb_get_property_reply_t>;

xcb_get_property_cookie_t ask_property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t name) {
  // Titles and class names are short; 64 KiB of a property is plenty.
  return xcb_get_property(c, 0, window, name, XCB_GET_PROPERTY_TYPE_ANY, 0, 16384);
}

Property take_property(xcb_connection_t* c, xcb_get_property_cookie_t cookie) {
  Property reply(xcb_get_property_reply(c, cookie, nullptr));
  if (reply && reply->type == XCB_ATOM_NONE) reply.reset();
  return reply;
}

std::string_view bytes_of(const Property& property) {
  if (!property || property->format != 8) return {};
  return {static_cast<const char*>(xcb_get_property_value(property.get())),
          static_cast<std::size_t>(xcb_get_property_value_length(property.get()))};
}

std::span<const std::uint32_t> words_of(const Property& property) {
  if (!property || property->format != 32) return {};
  return {static_cast<const std::uint32_t*>(xcb_get_property_value(property.get())),
          static_cast<std::size_t>(xcb_get_property_value_length(property.get()))};
}

std::string latin1_to_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char ch : text) {
    if (ch < 0x80) {
      out += static_cast<char>(ch);
    } else {
      out += static_cast<char>(0xC0 | (ch >> 6));
      out += static_cast<char>(0x80 | (ch & 0x3F));
    }
  }
  return out;
}

// Text of a property of type STRING, which is Latin-1 by the rules but often holds UTF-8 in
// practice: UTF-8 when it reads as such, else Latin-1.
std::string string_text(std::string_view bytes) {
  return is_valid_utf8(bytes) ? std::string(bytes) : latin1_to_utf8(bytes);
}

// The text of a title property: UTF8_STRING as it is (invalid sequences are replaced later),
// anything else as a STRING.
std::string title_text(const Property& property, xcb_atom_t utf8_string) {
  const std::string_view bytes = bytes_of(property);
  if (property && property->type == utf8_string) return std::string(bytes);
  return string_text(bytes);
}

// A process's name in /proc is at most 16 bytes and a line feed; this is far more.
constexpr std::size_t kMaxProcessNameBytes = 4096;

// The name of a local process, from /proc; "" when unknown.
std::string process_name(std::uint32_t pid) {
  if (pid == 0 || pid > INT_MAX) return {};
  const auto comm = read_small_file("/proc/" + std::to_string(pid) + "/comm", kMaxProcessNameBytes);
  if (!comm) return {};
  std::string_view name = *comm;
  name = name.substr(0, name.find_first_of(std::string_view("\n\0", 2)));
  return std::string(name);
}

bool same_host(std::string_view machine) {
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) return false;
  return machine == host;
}

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  bool overlaps(const Rect& o) const {
    return x < o.x + o.width && o.x < x + width && y < o.y + o.height && o.y < y + height;
  }
  bool inside(const Rect& o) const {
    return x >= o.x && y >= o.y && x + width <= o.x + o.width && y + height <= o.y + o.height;
  }
};

// The managed client window inside a window manager's frame: the first window with WM_STATE,
// looked for breadth first a few levels down; nullopt when there is none.
std::optional<xcb_window_t> managed_client(xcb_connection_t* c, xcb_window_t frame,
                                           xcb_atom_t wm_state) {
  if (wm_state == XCB_ATOM_NONE) return std::nullopt;
  std::vector<xcb_window_t> level{frame};
  for (int depth = 0; depth < 4 && !level.empty(); ++depth) {
    std::vector<xcb_get_property_cookie_t> cookies;
    for (xcb_window_t w : level) {
      cookies.push_back(xcb_get_property(c, 0, w, wm_state, XCB_GET_PROPERTY_TYPE_ANY, 0, 0));
    }
    std::optional<xcb_window_t> found;
    for (std::size_t i = 0; i < level.size(); ++i) {
      Property state = take_property(c, cookies[i]);
      if (state && !found) found = level[i];
    }
    if (found) return found;
    std::vector<xcb_window_t> next;
    for (xcb_window_t w : level) {
      Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr));
      if (!tree) continue;
      const xcb_window_t* children = xcb_query_tree_children(tree.get());
      next.insert(next.end(), children, children + xcb_query_tree_children_length(tree.get()));
    }
    level = std::move(next);
  }
  return std::nullopt;
}

// Whether a compositing manager runs on the screen of `root` (it owns _NET_WM_CM_S<screen>).
bool compositing_manager_running(xcb_connection_t* c, xcb_window_t root) {
  int screen_number = 0;
  for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem && it.data->root != root;
       xcb_screen_next(&it)) {
    ++screen_number;
  }
  const std::string name = "_NET_WM_CM_S" + std::to_string(screen_number);
  const xcb_atom_t selection = intern_atom(c, name.c_str(), true);
  if (selection == XCB_ATOM_NONE) return false;
  Reply<xcb_get_selection_owner_reply_t> owner(
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr));
  return owner && owner->owner != XCB_WINDOW_NONE;
}

// Reads whole windows for their thumbnails.
class WindowPictures {
 public:
  WindowPictures(xcb_connection_t* c, const Extensions& extensions)
      : connection_(c), images_(c, extensions) {}

  // The window's pixels now (B, G, R, X), valid until the next read; nullopt when they cannot
  // be read (gone, or of a depth that is not 32 bits a pixel).
  std::optional<PixelsView> read(xcb_window_t window, std::uint8_t depth) {
    xcb_connection_t* c = connection_;
    if (bits_per_pixel(c, depth) != 32) return std::nullopt;
    Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
    if (!geometry || geometry->width == 0 || geometry->height == 0) return std::nullopt;
    const int w = geometry->width, h = geometry->height;
    const std::uint8_t* pixels = images_.read(window, 0, 0, w, h);
    if (!pixels) return std::nullopt;
    if (!images_.msb_first()) return PixelsView{pixels, w, h, static_cast<std::ptrdiff_t>(w) * 4};

    // A server of the other byte order sends X, R, G, B: turned around into a frame of our own.
    swapped_ = pool_.acquire(w, h);
    if (!swapped_) return std::nullopt;
    store_opaque_bgra(pixels, w, h, true, *swapped_);
    return PixelsView{swapped_->pixels, w, h, swapped_->stride};
  }

 private:
  xcb_connection_t* connection_;
  ImageReader images_;
  FramePool pool_{1};
  std::shared_ptr<Frame> swapped_;
};

}  // namespace

X11WindowList::X11WindowList() = default;
X11WindowList::~X11WindowList() = default;  // closing the connection ends its redirections

Result<std::vector<WindowFacts>> X11WindowList::windows() {
  placements_.clear();
  auto opened = open_display();
  // A busy X server now and then drops a connection as soon as it has accepted it: that is no
  // reason to tell the user that capture is not allowed.
  for (int attempt = 1; attempt < kConnectAttempts && !opened; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    opened = open_display();
  }
  if (!opened) return fail_display(opened.error());
  display_ = std::move(*opened);
  xcb_connection_t* c = display_.connection.get();
  const auto extensions = window_capture_extensions(c);
  if (!extensions) return fail_display(extensions.error());
  extensions_ = *extensions;
  const xcb_window_t root = display_.screen->root;
  const Rect screen{0, 0, display_.screen->width_in_pixels, display_.screen->height_in_pixels};
  const Atoms atoms = load_atoms(c);

  Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
  if (!tree) return fail(CaptureFailure::failed, "the X display's windows cannot be read");
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  const int count = xcb_query_tree_children_length(tree.get());

  // Where each child of the root lies, bottom first, as the tree gives them.
  struct TopLevel {
    xcb_window_t window;
    bool candidate;  // may hold an application window
    Rect rect;
  };
  std::vector<TopLevel> stack;
  {
    std::vector<xcb_get_window_attributes_cookie_t> attributes;
    std::vector<xcb_get_geometry_cookie_t> geometries;
    for (int i = 0; i < count; ++i) {
      attributes.push_back(xcb_get_window_attributes(c, children[i]));
      geometries.push_back(xcb_get_geometry(c, children[i]));
    }
    for (int i = 0; i < count; ++i) {
      Reply<xcb_get_window_attributes_reply_t> a(
          xcb_get_window_attributes_reply(c, attributes[i], nullptr));
      Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, geometries[i], nullptr));
      // A window that went away meanwhile, or one nobody can see, is neither listed nor covers
      // anything.
      if (!a || !g || a->map_state != XCB_MAP_STATE_VIEWABLE) continue;
      if (a->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT) continue;
      const int border = 2 * g->border_width;
      stack.push_back(TopLevel{children[i], !a->override_redirect,
                               Rect{g->x, g->y, g->width + border, g->height + border}});
    }
  }

  std::vector<WindowFacts> found;
  for (std::size_t i = stack.size(); i-- > 0;) {  // topmost first
    const TopLevel& top = stack[i];
    if (!top.candidate) continue;
    const xcb_window_t client = managed_client(c, top.window, atoms.wm_state).value_or(top.window);
    // The same test as the start of a capture, so every listed window can be recorded.
    const std::optional<RecordableWindow> recordable = find_recordable_window(c, root, client);
    if (!recordable) continue;

    const auto wm_class = ask_property(c, client, XCB_ATOM_WM_CLASS);
    const auto pid = ask_property(c, client, atoms.net_wm_pid);
    const auto machine = ask_property(c, client, XCB_ATOM_WM_CLIENT_MACHINE);
    const auto net_name = ask_property(c, client, atoms.net_wm_name);
    const auto name = ask_property(c, client, XCB_ATOM_WM_NAME);
    const auto type = ask_property(c, client, atoms.net_wm_window_type);
    const auto state = ask_property(c, client, atoms.net_wm_state);
    Property wm_class_value = take_property(c, wm_class);
    Property pid_value = take_property(c, pid);
    Property machine_value = take_property(c, machine);
    Property net_name_value = take_property(c, net_name);
    Property name_value = take_property(c, name);
    Property type_value = take_property(c, type);
    Property state_value = take_property(c, state);

    // A window the window manager keeps hidden (minimised but mapped) is not on screen.
    const std::span<const std::uint32_t> states = words_of(state_value);
    if (atoms.net_wm_state_hidden != XCB_ATOM_NONE &&
        std::ranges::find(states, atoms.net_wm_state_hidden) != states.end()) {
      continue;
    }

    WindowFacts facts;
    facts.id = client;
    // WM_CLASS is two strings, each ending in NUL: the instance name, then the class name.
    const std::string_view classes = bytes_of(wm_class_value);
    const std::size_t split = classes.find('\0');
    const std::string_view instance = classes.substr(0, split);
    std::string_view class_name =
        split == std::string_view::npos ? std::string_view() : classes.substr(split + 1);
    class_name = class_name.substr(0, class_name.find('\0'));
    const std::span<const std::uint32_t> pids = words_of(pid_value);
    facts.has_owner = !classes.empty() || !pids.empty();
    facts.identifier = string_text(instance);
    facts.app = string_text(!class_name.empty() ? class_name : instance);
    if (facts.app.empty() && !pids.empty() &&
        (!machine_value || same_host(bytes_of(machine_value)))) {
      facts.app = process_name(pids[0]);
    }
    facts.title = net_name_value ? title_text(net_name_value, atoms.utf8_string)
                                 : title_text(name_value, atoms.utf8_string);

    // The first window type the window names that is known decides; none means an ordinary
    // window.
    facts.normal_layer = true;
    for (std::uint32_t t : words_of(type_value)) {
      if (t == atoms.type_normal || t == atoms.type_dialog) break;
      if (std::ranges::find(atoms.other_types, t) != atoms.other_types.end()) {
        facts.normal_layer = false;
        break;
      }
    }
    facts.width = recordable->width;
    facts.height = recordable->height;

    // Covered by anything above it, or cut by the screen's edge: its pixels there exist only
    // once the window is redirected and has repainted.
    bool covered = !top.rect.inside(screen);
    for (std::size_t above = i + 1; above < stack.size() && !covered; ++above) {
      covered = stack[above].rect.overlaps(top.rect);
    }
    placements_[client] = Placement{recordable->toplevel, recordable->depth, covered};
    found.push_back(std::move(facts));
  }
  // Windows that vanished meanwhile are simply not there; a display that went away leaves no
  // list at all.
  if (xcb_connection_has_error(c))
    return fail(CaptureFailure::failed, "the X display closed the connection");
  return found;
}

void X11WindowList::redirect_and_settle(std::span<const WindowFacts> windows) {
  xcb_connection_t* c = display_.connection.get();
  // A compositing manager keeps every window redirected already.
  if (compositing_manager_running(c, display_.screen->root)) return;
  std::vector<xcb_window_t> covered;
  std::vector<xcb_window_t> toplevels;
  for (const WindowFacts& window : windows) {
    const auto placement = placements_.find(window.id);
    if (placement == placements_.end() || !placement->second.covered) continue;
    covered.push_back(window.id);
    toplevels.push_back(placement->second.toplevel);
  }
  if (covered.empty()) return;  // what is fully on screen is read straight from the screen

  // Watched for their repaint with DAMAGE, which every display that lists windows offers.
  std::map<xcb_damage_damage_t, bool> watched;  // damage object → reported since
  for (xcb_window_t window : covered) {
    const xcb_damage_damage_t damage = xcb_generate_id(c);
    xcb_damage_create(c, damage, window, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
    // A new damage object reports the window's present contents at once: that report is
    // cleared before the redirection, so every report after it comes from the redirection or
    // a repaint.
    xcb_damage_subtract(c, damage, XCB_NONE, XCB_NONE);
    watched[damage] = false;
  }
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  while (xcb_generic_event_t* event = xcb_poll_for_queued_event(c)) free(event);

  // The windows keep pixels of their own for as long as this connection lives (closing it ends
  // the redirection); windows redirected already stay as they are.
  for (xcb_window_t toplevel : toplevels) {
    xcb_composite_redirect_window(c, toplevel, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
  }
  xcb_flush(c);

  // The server clears what was hidden and asks the client to draw it. Which report is the
  // clearing and which the drawing cannot be told apart, and clients draw in several requests:
  // so the wait ends once every window has reported at least once and then none has for a
  // moment, or at the limit.
  const std::uint8_t notify = extensions_.damage_event + XCB_DAMAGE_NOTIFY;
  const auto limit = std::chrono::steady_clock::now() + kSettleLimit;
  std::size_t waiting = watched.size();
  auto quiet_from = std::chrono::steady_clock::now();
  for (;;) {
    while (xcb_generic_event_t* raw = xcb_poll_for_event(c)) {
      Reply<xcb_generic_event_t> event(raw);
      if ((event->response_type & 0x7F) != notify) continue;
      const auto* e = reinterpret_cast<const xcb_damage_notify_event_t*>(event.get());
      xcb_damage_subtract(c, e->damage, XCB_NONE, XCB_NONE);
      const auto at = watched.find(e->damage);
      if (at == watched.end()) continue;
      if (!at->second) {
        at->second = true;
        --waiting;
      }
      quiet_from = std::chrono::steady_clock::now();
    }
    xcb_flush(c);
    const auto now = std::chrono::steady_clock::now();
    const auto until = waiting == 0 ? std::min(quiet_from + kQuietMoment, limit) : limit;
    if (now >= until || xcb_connection_has_error(c)) break;
    pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now);
    ::poll(&fd, 1, static_cast<int>(left.count()));
  }
  for (const auto& [damage, reported] : watched) xcb_damage_destroy(c, damage);
  xcb_flush(c);
}

std::vector<std::optional<std::string>> X11WindowList::thumbnails(
    std::span<const WindowFacts> windows) {
  std::vector<std::optional<std::string>> pictures(windows.size());
  if (!display_.connection || windows.empty()) return pictures;
  xcb_connection_t* c = display_.connection.get();
  redirect_and_settle(windows);

  WindowPictures window_pictures(c, extensions_);
  JpegEncoder encoder;
  for (std::size_t i = 0; i < windows.size(); ++i) {
    const auto placement = placements_.find(windows[i].id);
    if (placement == placements_.end()) continue;
    const std::optional<PixelsView> pixels =
        window_pictures.read(windows[i].id, placement->second.depth);
    if (!pixels) continue;  // gone or unreadable meanwhile: listed without a picture
    auto jpeg = encoder.encode(*pixels, even_size(pixels->width, pixels->height, 1280, 1));
    if (jpeg) pictures[i] = jpeg_data_url(*jpeg);
  }
  return pictures;
}

}  // namespace tavrin::capture::x11
