// Test windows made by the test program itself on $DISPLAY: each painted in one colour and
// repainted whenever the server asks (a thread answers the exposures), with the properties a
// window list looks at under the test's control. Header-only, so that the executable's tests can
// use it as well.
#pragma once

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <concepts>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "tavrin/base/fd.h"

namespace tavrin::testing {

struct WindowSpec {
  int x = 0;
  int y = 0;
  int width = 400;
  int height = 300;
  std::uint32_t colour = 0x3366cc;  // 0xRRGGBB
  // _NET_WM_NAME (UTF8_STRING) and WM_NAME (STRING), byte for byte; none: neither is set.
  std::optional<std::string> title = std::string("Tavrin test window");
  // WM_CLASS instance and class; none: no WM_CLASS at all.
  std::optional<std::string> instance = std::string("tavrin-test");
  std::string class_name = "TavrinTest";
  std::optional<std::string> type;  // a _NET_WM_WINDOW_TYPE_* atom name
  bool override_redirect = false;
  bool map = true;
  // How long the window takes to repaint when the server asks, like a slow application.
  std::chrono::milliseconds repaint_delay{0};
};

class TestWindows {
 public:
  TestWindows() {
    // A busy X server now and then drops a connection it has just accepted: try again.
    for (int attempt = 0; attempt < 10; ++attempt) {
      c_ = xcb_connect(nullptr, nullptr);
      if (!xcb_connection_has_error(c_)) break;
      xcb_disconnect(c_);
      c_ = nullptr;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!c_) throw std::runtime_error("no X display for the test windows");
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    thread_ = std::thread([this] { run(); });
  }

  ~TestWindows() {
    {
      std::lock_guard lock(mutex_);
      for (const auto& [window, colour] : colours_) xcb_destroy_window(c_, window);
      xcb_flush(c_);
      closing_ = true;
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_.get(), &one, sizeof one);
    thread_.join();
    sync();
    xcb_disconnect(c_);
  }

  TestWindows(const TestWindows&) = delete;
  TestWindows& operator=(const TestWindows&) = delete;

  // Makes the window of the default spec as `change` alters it.
  template <std::invocable<WindowSpec&> Change>
  std::uint32_t create(Change&& change) {
    WindowSpec spec;
    change(spec);
    return create(spec);
  }

  // Makes the window; when it is mapped, returns once it is on screen and painted.
  std::uint32_t create(const WindowSpec& spec) {
    const xcb_window_t window = xcb_generate_id(c_);
    const std::uint32_t values[3] = {screen_->black_pixel, spec.override_redirect ? 1u : 0u,
                                     XCB_EVENT_MASK_EXPOSURE};
    {
      std::lock_guard lock(mutex_);
      colours_[window] = spec.colour;
      if (spec.repaint_delay.count() > 0) delays_[window] = spec.repaint_delay;
      xcb_create_window(c_, XCB_COPY_FROM_PARENT, window, screen_->root,
                        static_cast<std::int16_t>(spec.x), static_cast<std::int16_t>(spec.y),
                        static_cast<std::uint16_t>(spec.width),
                        static_cast<std::uint16_t>(spec.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                        screen_->root_visual,
                        XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
      if (spec.title) {
        set_property(window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, *spec.title);
        set_property(window, atom("_NET_WM_NAME"), atom("UTF8_STRING"), *spec.title);
      }
      if (spec.instance) {
        std::string classes = *spec.instance;
        classes += '\0';
        classes += spec.class_name;
        classes += '\0';
        set_property(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, classes);
      }
      if (spec.type) {
        const xcb_atom_t type = atom(spec.type->c_str());
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_WINDOW_TYPE"),
                            XCB_ATOM_ATOM, 32, 1, &type);
      }
    }
    if (spec.map) {
      std::unique_lock lock(mutex_);
      xcb_map_window(c_, window);
      xcb_flush(c_);
      // Mapped windows are exposed at once (there is no window manager to delay them).
      if (!exposed_.wait_for(lock, std::chrono::seconds(30),
                             [&] { return painted_.count(window) > 0; })) {
        throw std::runtime_error("a test window was never exposed");
      }
    }
    sync();
    return window;
  }

  // Paints the whole window in a new colour (also on every later exposure).
  void paint(std::uint32_t window, std::uint32_t colour) {
    std::lock_guard lock(mutex_);
    colours_[window] = colour;
    fill(window, colour);
    xcb_flush(c_);
  }

  void raise(std::uint32_t window) {
    const std::uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(c_, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    sync();
  }

  void destroy(std::uint32_t window) {
    {
      std::lock_guard lock(mutex_);
      colours_.erase(window);
      xcb_destroy_window(c_, window);
    }
    sync();
  }

  // Returns once the server has carried out every request made so far.
  void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

 private:
  xcb_atom_t atom(const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return a;
  }

  void set_property(xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                    const std::string& bytes) {
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window, property, type, 8,
                        static_cast<std::uint32_t>(bytes.size()), bytes.data());
  }

  void fill(xcb_window_t window, std::uint32_t colour) {
    if (!gc_) {
      gc_ = xcb_generate_id(c_);
      xcb_create_gc(c_, gc_, screen_->root, 0, nullptr);
    }
    xcb_change_gc(c_, gc_, XCB_GC_FOREGROUND, &colour);
    const xcb_rectangle_t all = {0, 0, 32767, 32767};
    xcb_poly_fill_rectangle(c_, window, gc_, 1, &all);
  }

  // Answers exposures until the windows are closed.
  void run() {
    pollfd fds[2] = {{xcb_get_file_descriptor(c_), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    for (;;) {
      while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
        if ((event->response_type & 0x7F) == XCB_EXPOSE) {
          const auto* e = reinterpret_cast<const xcb_expose_event_t*>(event);
          std::unique_lock lock(mutex_);
          const auto delay = delays_.find(e->window);
          if (delay != delays_.end()) {
            const auto wait = delay->second;
            lock.unlock();
            std::this_thread::sleep_for(wait);
            lock.lock();
          }
          const auto colour = colours_.find(e->window);
          if (colour != colours_.end()) {
            fill(e->window, colour->second);
            xcb_flush(c_);
            painted_.insert(e->window);
            exposed_.notify_all();
          }
        }
        std::free(event);
      }
      {
        std::lock_guard lock(mutex_);
        if (closing_ || xcb_connection_has_error(c_)) return;
      }
      // Another thread waiting for a reply may have queued events without the socket waking
      // this one: look again every 20 ms.
      ::poll(fds, 2, 20);
      if (fds[1].revents) return;
    }
  }

  xcb_connection_t* c_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
  xcb_gcontext_t gc_ = 0;
  tavrin::UniqueFd wake_;
  std::mutex mutex_;  // guards the maps and every request that draws
  std::condition_variable exposed_;
  std::map<xcb_window_t, std::uint32_t> colours_;
  std::map<xcb_window_t, std::chrono::milliseconds> delays_;
  std::set<xcb_window_t> painted_;
  bool closing_ = false;
  std::thread thread_;
};

}  // namespace tavrin::testing
