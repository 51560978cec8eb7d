// A window's move from a drag area, under real pointer input on an X server of the test's own:
// input on a shared display could reach another test's window instead.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <tuple>

#include "own_display.h"
#include "webview_fixture.h"

namespace tavrin::desktop {
namespace {

using namespace testing;

[[maybe_unused]] const auto* const kScreen = ::testing::AddGlobalTestEnvironment(new OwnDisplay);

class WindowDragTest : public ::testing::Test {
 protected:
  void SetUp() override { home_.emplace(); }
  void TearDown() override {
    app_.reset();
    home_.reset();
  }

  void start() {
    auto app = Builder().single_instance(false).build(test_context({"main"}));
    ASSERT_TRUE(app) << app.error();
    app_ = std::move(*app);
    ASSERT_TRUE(app_->start());
    ASSERT_TRUE(wait_page_ready(*app_, "main"));
  }

  Json js(const std::string& label, const std::string& body) {
    auto r = run_script_json(*app_, label, body);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? *r : Json();
  }

  bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    return app_->iterate_until(done, timeout);
  }

  std::optional<PrivateHome> home_;
  std::unique_ptr<App> app_;
};

// Real pointer input on the display, as a person gives it: the XTEST extension, through a
// connection of its own.
class Pointer {
 public:
  Pointer() : c_(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(c_)) return;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(c_, &xcb_test_id);
    usable_ = xtest && xtest->present;
  }
  ~Pointer() { xcb_disconnect(c_); }
  Pointer(const Pointer&) = delete;
  Pointer& operator=(const Pointer&) = delete;

  bool usable() const { return usable_; }
  void move(int x, int y) { fake(XCB_MOTION_NOTIFY, 0, x, y); }
  void press() { fake(XCB_BUTTON_PRESS, 1, 0, 0); }
  void release() { fake(XCB_BUTTON_RELEASE, 1, 0, 0); }

 private:
  // Sent and known to the server before this returns.
  void fake(uint8_t type, uint8_t detail, int x, int y) {
    xcb_test_fake_input(c_, type, detail, XCB_CURRENT_TIME, type == XCB_MOTION_NOTIFY ? root_ : 0,
                        static_cast<int16_t>(x), static_cast<int16_t>(y), 0);
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  }

  xcb_connection_t* c_;
  xcb_window_t root_ = 0;
  bool usable_ = false;
};

// The page asks for a move after a round trip to the executable: a press held on the drag area
// and dragged moves the window with the pointer, and a click that is over by the time the request
// arrives leaves the window where it is, whatever the pointer does next.
TEST_F(WindowDragTest, ADragAreaMovesTheWindowOnlyWhileItsButtonIsDown) {
  Pointer pointer;
  ASSERT_TRUE(pointer.usable()) << "the X server has no XTEST extension";
  start();
  GtkWindow* native = app_->window("main")->native();
  auto origin = [&] {
    std::pair<int, int> at;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(native)), &at.first, &at.second);
    return at;
  };
  // Puts the window near the top left and answers where its view settles (a window manager's
  // frame shifts it a little), or nothing when it does not.
  auto place = [&]() -> std::optional<std::pair<int, int>> {
    gtk_window_move(native, 200, 150);
    std::pair<int, int> last{-1, -1};
    for (int i = 0; i < 100; ++i) {
      app_->iterate_until([] { return false; }, 100ms);
      const auto now = origin();
      if (now == last && std::abs(now.first - 200) < 64 && std::abs(now.second - 150) < 64)
        return now;
      last = now;
    }
    return std::nullopt;
  };
  js("main", R"(
    window.__drags = 0;
    const area = document.createElement('div');
    area.style.cssText = 'position: fixed; inset: 0';
    area.addEventListener('mousedown', async () => {
      await __TAVRIN__.window.startDragging();
      window.__drags += 1;
    });
    document.body.append(area);
    return true;)");
  auto asked = [&](int n) {
    return wait_for([&] { return js("main", "return window.__drags;") == n; }, 20s);
  };

  auto home = place();
  ASSERT_TRUE(home);
  auto [x, y] = *home;
  pointer.move(x + 100, y + 100);
  pointer.press();
  pointer.release();
  ASSERT_TRUE(asked(1));
  pointer.move(1500, 900);
  pointer.move(1600, 950);
  app_->iterate_until([] { return false; }, 1s);
  EXPECT_EQ(origin(), *home) << "a click moved the window";

  home = place();
  ASSERT_TRUE(home);
  std::tie(x, y) = *home;
  pointer.move(x + 100, y + 100);
  pointer.press();
  ASSERT_TRUE(asked(2));
  for (int step = 1; step <= 5; ++step) {
    pointer.move(x + 100 + 30 * step, y + 100 + 16 * step);
    app_->iterate_until([] { return false; }, 50ms);
  }
  pointer.release();
  const std::pair moved{x + 150, y + 80};
  EXPECT_TRUE(wait_for([&] { return origin() == moved; }, 10s))
      << "the window is at " << origin().first << "," << origin().second;
}

}  // namespace
}  // namespace tavrin::desktop
