#include "x11/x11_capture.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>
#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/xfixes.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "tavrin/base/fd.h"
#include "x11/x11_access.h"
#include "x11/x11_windows.h"
#include "x11/xcb_util.h"

namespace tavrin::capture::x11 {
namespace {

using Fd = tavrin::UniqueFd;

bool same_pixels(const Frame& a, const Frame& b) {
  if (a.width != b.width || a.height != b.height) return false;
  const std::size_t row = static_cast<std::size_t>(a.width) * 4;
  for (int y = 0; y < a.height; ++y) {
    if (std::memcmp(a.row(y), b.row(y), row) != 0) return false;
  }
  return true;
}

class X11CaptureStream;

class X11Sample final : public Sample {
 public:
  X11Sample(X11CaptureStream& stream, FramePtr grabbed)
      : stream_(stream), grabbed_(grabbed != nullptr), picture_(std::move(grabbed)) {}
  FramePtr picture() override;
  bool read() const { return grabbed_ && picture_ != nullptr; }

 private:
  X11CaptureStream& stream_;
  bool grabbed_ = false;
  FramePtr picture_;
};

class X11CaptureStream final : public CaptureSource {
 public:
  X11CaptureStream(Display display, const RecordableWindow& window, const Extensions& extensions)
      : display_(std::move(display)),
        window_(window.window),
        toplevel_(window.toplevel),
        width_(window.width),
        height_(window.height),
        opened_size_{window.width, window.height},
        extensions_(extensions),
        images_(display_.connection.get(), extensions) {}

  ~X11CaptureStream() override { stop(); }

  PixelSize window_size() const override { return opened_size_; }

  Result<> start(const StreamConfig& config, SampleHandler handler) override;
  void stop() override;

  FramePtr grab();

 private:
  xcb_connection_t* connection() const { return display_.connection.get(); }
  void run();
  void handle(const xcb_generic_event_t* event);
  void tick();
  void follow_toplevel();
  void update_pointer();
  void draw_cursor(Frame& frame);
  bool uncovered_only(FramePtr& picture);
  void name_pixmap();
  void release_server_resources();

  Display display_;
  xcb_window_t window_;
  xcb_window_t toplevel_;
  std::vector<xcb_window_t> redirected_;
  xcb_damage_damage_t damage_ = 0;
  int width_;
  int height_;
  PixelSize opened_size_;
  Extensions extensions_;

  SampleHandler handler_;
  bool shows_cursor_ = false;
  bool mapped_ = true;
  bool gone_ = false;
  bool dirty_ = true;     // the first tick always delivers a sample
  bool sampled_ = false;  // a sample has been delivered
  // When other windows move, unmap or close, the server reports the part of our window that
  // they uncover as damaged although its pixels did not change (they are kept by the
  // redirection). Damage that comes right after such a change is checked against the picture
  // of the window as it was at the last sample instead of being taken for a change.
  std::chrono::steady_clock::time_point stacking_changed_{};
  FramePtr last_grab_;
  bool last_grab_current_ = false;  // last_grab_ shows the window as of the last sample

  // The redirected top-level's own pixmap and where the window lies in it. Pictures are read
  // from it rather than from the window, because the server reads a window only where it lies
  // on the screen. A resize or a new mapping gives the top-level a new pixmap.
  xcb_pixmap_t pixmap_ = 0;
  int pixmap_x_ = 0;
  int pixmap_y_ = 0;
  bool pixmap_stale_ = true;

  ImageReader images_;
  FramePool pool_{8};

  // The pointer relative to the window (when on the window's screen) and the cursor's picture
  // (premultiplied ARGB), fetched again after the server reports a new cursor.
  std::optional<std::pair<int, int>> pointer_;
  bool cursor_stale_ = true;
  std::vector<std::uint32_t> cursor_pixels_;
  int cursor_width_ = 0, cursor_height_ = 0, cursor_xhot_ = 0, cursor_yhot_ = 0;

  Fd timer_;
  Fd stop_signal_;
  std::thread thread_;
  bool stopped_ = false;
};

FramePtr X11Sample::picture() {
  if (!grabbed_) {
    grabbed_ = true;
    picture_ = stream_.grab();
  }
  return picture_;
}

Result<> X11CaptureStream::start(const StreamConfig& config, SampleHandler handler) {
  xcb_connection_t* c = connection();
  handler_ = std::move(handler);
  shows_cursor_ = config.shows_cursor && extensions_.xfixes;

  const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  Error watched(xcb_request_check(
      c, xcb_change_window_attributes_checked(c, window_, XCB_CW_EVENT_MASK, &mask)));
  if (watched) return fail(CaptureFailure::failed, "the window closed before recording began");
  const std::uint32_t root_mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(c, display_.screen->root, XCB_CW_EVENT_MASK, &root_mask);

  // Redirection gives the window pixels of its own that stay valid while it is covered. A
  // compositing manager may hold the window redirected already (BadAccess); its redirection
  // serves just as well.
  Error redirected(xcb_request_check(
      c, xcb_composite_redirect_window_checked(c, toplevel_, XCB_COMPOSITE_REDIRECT_AUTOMATIC)));
  if (redirected && redirected->error_code != XCB_ACCESS) {
    return fail(CaptureFailure::failed, "the window could not be redirected for capture");
  }
  if (!redirected) redirected_.push_back(toplevel_);

  damage_ = xcb_generate_id(c);
  Error damaged(xcb_request_check(
      c, xcb_damage_create_checked(c, damage_, window_, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY)));
  if (damaged) {
    damage_ = 0;
    return fail(CaptureFailure::failed, "changes of the window cannot be followed");
  }
  if (shows_cursor_) {
    xcb_xfixes_select_cursor_input(c, display_.screen->root,
                                   XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
  }
  // The size may have changed since the window was looked up.
  Reply<xcb_get_geometry_reply_t> geometry(
      xcb_get_geometry_reply(c, xcb_get_geometry(c, window_), nullptr));
  if (!geometry) return fail(CaptureFailure::failed, "the window closed before recording began");
  width_ = geometry->width;
  height_ = geometry->height;

  timer_ = Fd(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
  stop_signal_ = Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!timer_ || !stop_signal_) return fail(CaptureFailure::failed, "no timer for the capture");
  const int fps =
      config.frames_per_second > 0 ? config.frames_per_second : StreamConfig{}.frames_per_second;
  itimerspec period{};
  period.it_interval.tv_nsec = 1'000'000'000L / fps;
  period.it_value.tv_nsec = 1;  // the first tick at once
  if (::timerfd_settime(timer_.get(), 0, &period, nullptr) != 0) {
    return fail(CaptureFailure::failed, "no timer for the capture");
  }
  xcb_flush(c);
  try {
    thread_ = std::thread([this] { run(); });
  } catch (...) {
    return fail(CaptureFailure::failed, "cannot start the capture thread");
  }
  return {};
}

void X11CaptureStream::stop() {
  if (stopped_) return;
  stopped_ = true;
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(stop_signal_.get(), &one, sizeof one);
    thread_.join();
  }
  release_server_resources();
}

void X11CaptureStream::release_server_resources() {
  xcb_connection_t* c = connection();
  if (!c || xcb_connection_has_error(c)) return;
  // Errors (the window may be gone) come back as events nobody reads; closing the connection
  // would undo all of this anyway, but the window should not wait for that.
  if (damage_) xcb_damage_destroy(c, damage_);
  if (pixmap_) xcb_free_pixmap(c, pixmap_);
  pixmap_ = 0;
  for (xcb_window_t toplevel : redirected_) {
    xcb_composite_unredirect_window(c, toplevel, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
  }
  damage_ = 0;
  redirected_.clear();
  xcb_flush(c);
}

void X11CaptureStream::run() {
  pthread_setname_np(pthread_self(), "tavrin-capture");
  xcb_connection_t* c = connection();
  pollfd fds[3] = {{xcb_get_file_descriptor(c), POLLIN, 0},
                   {timer_.get(), POLLIN, 0},
                   {stop_signal_.get(), POLLIN, 0}};
  for (;;) {
    while (xcb_generic_event_t* raw = xcb_poll_for_event(c)) {
      Reply<xcb_generic_event_t> event(raw);
      handle(event.get());
    }
    // A destroyed window (or a lost display) ends the stream: no more samples, ever. The take
    // stays open until it is stopped.
    if (gone_ || xcb_connection_has_error(c)) return;
    xcb_flush(c);
    const int ready = ::poll(fds, 3, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[2].revents) return;
    if (fds[1].revents & POLLIN) {
      std::uint64_t expirations = 0;
      [[maybe_unused]] const ssize_t n = ::read(timer_.get(), &expirations, sizeof expirations);
      tick();
    }
  }
}

void X11CaptureStream::handle(const xcb_generic_event_t* event) {
  const std::uint8_t type = event->response_type & 0x7F;
  if (type == 0) return;  // an error of a request whose outcome does not matter
  if (type == extensions_.damage_event + XCB_DAMAGE_NOTIFY) {
    xcb_damage_subtract(connection(), damage_, XCB_NONE, XCB_NONE);
    dirty_ = true;
    return;
  }
  if (extensions_.xfixes && type == extensions_.xfixes_event + XCB_XFIXES_CURSOR_NOTIFY) {
    cursor_stale_ = true;
    if (pointer_) dirty_ = true;
    return;
  }
  // Events selected on the root report other top-level windows changing.
  const xcb_window_t root = display_.screen->root;
  switch (type) {
    case XCB_CONFIGURE_NOTIFY:
    case XCB_MAP_NOTIFY:
    case XCB_UNMAP_NOTIFY:
    case XCB_DESTROY_NOTIFY:
    case XCB_CIRCULATE_NOTIFY:
    case XCB_REPARENT_NOTIFY: {
      // All of these start with the window the event was selected on and the one it is about.
      const auto* e = reinterpret_cast<const xcb_unmap_notify_event_t*>(event);
      if (e->event == root && type != XCB_MAP_NOTIFY) {
        stacking_changed_ = std::chrono::steady_clock::now();
      }
      if (e->window == window_ || e->window == toplevel_) pixmap_stale_ = true;
      break;
    }
    default:
      break;
  }
  switch (type) {
    case XCB_CONFIGURE_NOTIFY: {
      const auto* e = reinterpret_cast<const xcb_configure_notify_event_t*>(event);
      if (e->window == window_ && (e->width != width_ || e->height != height_)) {
        width_ = e->width;
        height_ = e->height;
        dirty_ = true;
      }
      break;
    }
    case XCB_UNMAP_NOTIFY:
      if (reinterpret_cast<const xcb_unmap_notify_event_t*>(event)->window == window_) {
        mapped_ = false;
      }
      break;
    case XCB_MAP_NOTIFY:
      if (reinterpret_cast<const xcb_map_notify_event_t*>(event)->window == window_) {
        mapped_ = true;
        dirty_ = true;
        follow_toplevel();
      }
      break;
    case XCB_REPARENT_NOTIFY:
      if (reinterpret_cast<const xcb_reparent_notify_event_t*>(event)->window == window_) {
        follow_toplevel();
      }
      break;
    case XCB_DESTROY_NOTIFY:
      if (reinterpret_cast<const xcb_destroy_notify_event_t*>(event)->window == window_) {
        gone_ = true;
      }
      break;
    default:
      break;
  }
}

// A window manager that (re)frames the window gives it a new top-level, which must be
// redirected in turn for the window to stay readable while covered.
void X11CaptureStream::follow_toplevel() {
  const std::optional<xcb_window_t> toplevel = toplevel_of(connection(), window_);
  if (!toplevel || *toplevel == toplevel_) return;
  toplevel_ = *toplevel;
  xcb_composite_redirect_window(connection(), toplevel_, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
  redirected_.push_back(toplevel_);
  pixmap_stale_ = true;
}

void X11CaptureStream::update_pointer() {
  Reply<xcb_query_pointer_reply_t> reply(
      xcb_query_pointer_reply(connection(), xcb_query_pointer(connection(), window_), nullptr));
  std::optional<std::pair<int, int>> now;
  if (reply && reply->same_screen) now = std::pair<int, int>(reply->win_x, reply->win_y);
  auto over_window = [this](const std::optional<std::pair<int, int>>& p) {
    return p && p->first >= 0 && p->second >= 0 && p->first < width_ && p->second < height_;
  };
  // The pointer moving over the window changes its picture; so does leaving it (the cursor
  // must disappear from the next frame).
  if (now != pointer_ && (over_window(now) || over_window(pointer_))) dirty_ = true;
  pointer_ = now;
}

// Whether damage that came just after other windows changed is only their uncovering ours.
// When the picture of the last sample is not known (nobody read it), the damage is taken for an
// uncovering too: a real change that is skipped loses nothing, because the next sample's gap
// carries its time, while a false sample in an idle stretch would count up to five seconds of
// activity. The picture read here becomes the reference for the next time.
bool X11CaptureStream::uncovered_only(FramePtr& picture) {
  const FramePtr previous = last_grab_current_ ? last_grab_ : nullptr;
  picture = grab();
  if (!picture) return true;
  last_grab_current_ = true;
  return !previous || same_pixels(*previous, *picture);
}

void X11CaptureStream::tick() {
  if (shows_cursor_) update_pointer();
  if (!dirty_ || !mapped_) return;
  dirty_ = false;
  FramePtr picture;
  // The first sample is the stream's start: other windows changing just then hide nothing.
  const bool suspect = sampled_ && std::chrono::steady_clock::now() - stacking_changed_ <
                                       std::chrono::milliseconds(500);
  if (suspect && uncovered_only(picture)) return;
  sampled_ = true;
  X11Sample sample(*this, std::move(picture));
  try {
    handler_(sample);
  } catch (...) {
    // A sample that could not be handled (short of memory) is lost; the stream goes on.
  }
  // A sample whose picture nobody read leaves the window's current picture unknown.
  last_grab_current_ = sample.read();
}

void X11CaptureStream::name_pixmap() {
  xcb_connection_t* c = connection();
  if (pixmap_) xcb_free_pixmap(c, pixmap_);
  pixmap_ = 0;
  pixmap_stale_ = false;
  const xcb_pixmap_t pixmap = xcb_generate_id(c);
  const auto named = xcb_composite_name_window_pixmap_checked(c, toplevel_, pixmap);
  const auto geometry_cookie = xcb_get_geometry(c, toplevel_);
  const auto offset_cookie = xcb_translate_coordinates(c, window_, toplevel_, 0, 0);
  Error error(xcb_request_check(c, named));
  Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, geometry_cookie, nullptr));
  Reply<xcb_translate_coordinates_reply_t> offset(
      xcb_translate_coordinates_reply(c, offset_cookie, nullptr));
  if (error) return;  // not mapped right now: the window itself is read, where it is visible
  if (!geometry || !offset || bits_per_pixel(c, geometry->depth) != 32) {
    xcb_free_pixmap(c, pixmap);
    return;
  }
  // The pixmap starts at the outer corner of the top-level's border.
  pixmap_ = pixmap;
  pixmap_x_ = geometry->border_width + offset->dst_x;
  pixmap_y_ = geometry->border_width + offset->dst_y;
}

FramePtr X11CaptureStream::grab() {
  if (!mapped_ || gone_ || width_ <= 0 || height_ <= 0) return nullptr;
  const int w = width_, h = height_;
  std::shared_ptr<Frame> frame = pool_.acquire(w, h);
  if (!frame) return nullptr;

  if (pixmap_stale_) name_pixmap();
  const xcb_drawable_t drawable = pixmap_ ? pixmap_ : window_;
  // A window that shrinks or unmaps between the size we know and this read is refused: that
  // sample then has no picture, and the pixmap is named again for the next one.
  const std::uint8_t* pixels =
      images_.read(drawable, pixmap_ ? pixmap_x_ : 0, pixmap_ ? pixmap_y_ : 0, w, h);
  if (!pixels) {
    pixmap_stale_ = true;
    return nullptr;
  }
  store_opaque_bgra(pixels, w, h, images_.msb_first(), *frame);
  if (shows_cursor_) draw_cursor(*frame);
  last_grab_ = frame;
  return frame;
}

void X11CaptureStream::draw_cursor(Frame& frame) {
  if (!pointer_) return;
  if (cursor_stale_) {
    Reply<xcb_xfixes_get_cursor_image_reply_t> image(xcb_xfixes_get_cursor_image_reply(
        connection(), xcb_xfixes_get_cursor_image(connection()), nullptr));
    if (!image) return;
    // XCB gives the pixels as 32-bit words (unlike Xlib's longs).
    const std::uint32_t* data = xcb_xfixes_get_cursor_image_cursor_image(image.get());
    const int count = xcb_xfixes_get_cursor_image_cursor_image_length(image.get());
    cursor_width_ = image->width;
    cursor_height_ = image->height;
    cursor_xhot_ = image->xhot;
    cursor_yhot_ = image->yhot;
    if (count < cursor_width_ * cursor_height_) return;
    cursor_pixels_.assign(data, data + count);
    cursor_stale_ = false;
  }
  const int left = pointer_->first - cursor_xhot_;
  const int top = pointer_->second - cursor_yhot_;
  for (int cy = 0; cy < cursor_height_; ++cy) {
    const int y = top + cy;
    if (y < 0 || y >= frame.height) continue;
    auto* row = frame.row(y);
    for (int cx = 0; cx < cursor_width_; ++cx) {
      const int x = left + cx;
      if (x < 0 || x >= frame.width) continue;
      const std::uint32_t s = cursor_pixels_[static_cast<std::size_t>(cy) * cursor_width_ + cx];
      const std::uint32_t alpha = s >> 24;
      if (alpha == 0) continue;
      std::uint8_t* d = row + static_cast<std::ptrdiff_t>(x) * 4;  // B, G, R, A
      // Premultiplied "over": cursor + backdrop × (1 − alpha).
      const std::uint32_t keep = 255 - alpha;
      d[0] = static_cast<std::uint8_t>((s & 0xFF) + (d[0] * keep + 127) / 255);
      d[1] = static_cast<std::uint8_t>(((s >> 8) & 0xFF) + (d[1] * keep + 127) / 255);
      d[2] = static_cast<std::uint8_t>(((s >> 16) & 0xFF) + (d[2] * keep + 127) / 255);
    }
  }
}

}  // namespace

bool X11CaptureBackend::access_granted() {
  return screen_access_granted();
}

Result<std::unique_ptr<CaptureSource>> X11CaptureBackend::open_window(std::uint32_t window_id) {
  auto display = open_display();
  if (!display) return fail_display(display.error());
  xcb_connection_t* c = display->connection.get();
  const auto extensions = window_capture_extensions(c);
  if (!extensions) return fail_display(extensions.error());

  const std::optional<RecordableWindow> window =
      find_recordable_window(c, display->screen->root, window_id);
  if (!window) return fail(CaptureFailure::missing_window, "the window is not on screen");
  if (bits_per_pixel(c, window->depth) != 32) {
    return fail(CaptureFailure::failed, "windows of this colour depth cannot be recorded");
  }
  return std::unique_ptr<CaptureSource>(
      new X11CaptureStream(std::move(*display), *window, *extensions));
}

}  // namespace tavrin::capture::x11
