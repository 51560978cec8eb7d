// A window's place on a small screen, against a real X server of the test's own: 1920 × 1080 at
// GDK_SCALE=2, whose work area is 960 × 540 logical pixels (no window manager, so the whole
// monitor). A window asking for more opens within it with a minimum that fits, and a window shown
// again mostly off it comes back whole.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "own_display.h"
#include "webview_fixture.h"

namespace tavrin::desktop {
namespace {

using namespace testing;

constexpr GdkRectangle kWorkArea{0, 0, 960, 540};

[[maybe_unused]] const auto* const kScreen = ::testing::AddGlobalTestEnvironment(new OwnDisplay(2));

class WindowFitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.emplace();
    Context context = test_context({"main"});
    WindowSpec& main = context.windows.front();
    main.width = 1040;
    main.height = 680;
    main.min_width = 860;
    main.min_height = 560;
    auto app = Builder().single_instance(false).build(std::move(context));
    ASSERT_TRUE(app) << app.error();
    app_ = std::move(*app);
    ASSERT_TRUE(app_->start());
    window_ = app_->window("main");
    ASSERT_NE(window_, nullptr);
    ASSERT_TRUE(wait_for([&] { return gtk_widget_get_mapped(GTK_WIDGET(window_->native())); }));
  }
  void TearDown() override {
    app_.reset();
    home_.reset();
  }

  bool wait_for(const std::function<bool()>& done) {
    return app_->iterate_until(done, std::chrono::seconds(10));
  }

  // The window as the X server has it, frame and all, in logical pixels.
  GdkRectangle frame() const {
    GdkRectangle r{};
    gdk_window_get_frame_extents(gtk_widget_get_window(GTK_WIDGET(window_->native())), &r);
    return r;
  }
  bool framed(int x, int y, int width, int height) const {
    const GdkRectangle r = frame();
    return r.x == x && r.y == y && r.width == width && r.height == height;
  }

  std::optional<PrivateHome> home_;
  std::unique_ptr<App> app_;
  Window* window_ = nullptr;
};

TEST_F(WindowFitTest, AWindowLargerThanTheWorkAreaOpensWithinItWithAMinimumThatFits) {
  GdkMonitor* monitor = gdk_display_get_monitor(gdk_display_get_default(), 0);
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  ASSERT_TRUE(gdk_rectangle_equal(&area, &kWorkArea)) << area.width << "x" << area.height;
  EXPECT_TRUE(wait_for([&] { return framed(0, 0, 960, 540); }))
      << frame().x << "," << frame().y << " " << frame().width << "x" << frame().height;

  // Made as small as it goes: the minimum, cut to the work area's height.
  gtk_window_resize(window_->native(), 1, 1);
  EXPECT_TRUE(wait_for([&] { return frame().width == 860 && frame().height == 540; }))
      << frame().width << "x" << frame().height;
}

TEST_F(WindowFitTest, ShownAgainMostlyOffTheWorkAreaAWindowComesBackWhole) {
  struct Case {
    int x, y;            // where the window is moved
    bool hidden;         // hidden before it is shown again, as the panel is
    int back_x, back_y;  // where it is once shown
  };
  // The window at its minimum, 860 × 540: 100 pixels of room beside it, none above or below.
  const Case cases[] = {
      {800, 400, true, 100, 0},     // a twentieth of it on the screen, at the bottom right
      {-700, 20, false, 0, 0},      // a strip at the left edge: back only as far as it must
      {50, 539, true, 50, 0},       // one row of pixels at the bottom
      {100, 100, false, 100, 100},  // most of it on the screen: left where it is
      {-200, -100, true, -200, -100},
  };
  gtk_window_resize(window_->native(), 860, 540);
  ASSERT_TRUE(wait_for([&] { return frame().width == 860 && frame().height == 540; }));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    gtk_window_move(window_->native(), c.x, c.y);
    ASSERT_TRUE(wait_for([&] { return framed(c.x, c.y, 860, 540); }));
    if (c.hidden) window_->hide();
    window_->show();
    EXPECT_TRUE(wait_for([&] { return framed(c.back_x, c.back_y, 860, 540); }))
        << frame().x << "," << frame().y;
  }
}

}  // namespace
}  // namespace tavrin::desktop
