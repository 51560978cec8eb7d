// A window's place on a small screen, against a real X server of the test's own: 1920 × 1080 at
// GDK_SCALE=2, whose work area is 960 × 540 logical pixels (no window manager, so the whole
// monitor, less the strips its docks reserve). A window asking for more opens within it with a
// minimum that fits, a window shown again mostly off it comes back whole, and a tray started as
// tools/run starts it stays uncovered.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>

#include <fstream>

#include "internal.h"
#include "own_display.h"
#include "webview_fixture.h"

// Last: Xlib's macros (None, Status, ...) clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace tavrin::desktop {
namespace {

using namespace testing;

constexpr GdkRectangle kWorkArea{0, 0, 960, 540};

[[maybe_unused]] const auto* const kScreen = ::testing::AddGlobalTestEnvironment(new OwnDisplay(2));

class WindowFitTest : public ::testing::Test {
 protected:
  void SetUp() override { start_app(); }
  void start_app() {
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

// trayer along the top edge, started by tools/run's own code (tools/lib/desktop.sh), which returns
// once its panel is there.
class Tray {
 public:
  Tray() {
    SpawnOptions options;
    options.stdout_path = folder_.path() / "pid";
    auto started = run_process({"bash", "-c",
                                "set -e; started=(); source \"$0\"; start_tray_host; "
                                "echo \"${started[0]}\"",
                                TAVRIN_DESKTOP_SH},
                               options);
    if (started && started->success()) std::ifstream(folder_.path() / "pid") >> pid_;
  }
  // Returns once it has ended, its panel with it.
  ~Tray() {
    if (pid_ <= 0 || ::kill(pid_, SIGTERM) != 0) return;
    for (int i = 0; i < 500 && ::kill(pid_, 0) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  bool started() const { return pid_ > 0; }

 private:
  tavrin::testing::TempFolder folder_;
  pid_t pid_ = -1;
};

class WindowFitBesideATrayTest : public WindowFitTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tray_.started()) << "trayer did not start";
    start_app();
  }
  Tray tray_;
};

// trayer is 28 pixels high, 14 logical ones at scale 2: the window opens below it, and a window
// shown again mostly off the screen comes back below it too.
TEST_F(WindowFitBesideATrayTest, TheWindowKeepsOffTheTray) {
  EXPECT_TRUE(wait_for([&] { return framed(0, 14, 960, 526); }))
      << frame().x << "," << frame().y << " " << frame().width << "x" << frame().height;

  gtk_window_resize(window_->native(), 860, 526);
  gtk_window_move(window_->native(), 800, 400);
  ASSERT_TRUE(wait_for([&] { return framed(800, 400, 860, 526); }));
  window_->hide();
  window_->show();
  EXPECT_TRUE(wait_for([&] { return framed(100, 14, 860, 526); })) << frame().x << "," << frame().y;
}

// Docks of other kinds, made by hand on the same server: which strips count and how they are cut.
TEST(WorkAreaTest, KeepsOffTheStripsOfShownDocksOnly) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  GdkDisplay* display = gdk_display_get_default();
  Display* x = gdk_x11_display_get_xdisplay(display);
  GdkMonitor* monitor = gdk_display_get_monitor(display, 0);
  auto atom = [x](const char* name) { return XInternAtom(x, name, False); };
  struct Case {
    const char* name;
    bool dock;
    bool shown;
    const char* strut;  // _NET_WM_STRUT or _NET_WM_STRUT_PARTIAL
    std::vector<long> values;
    GdkRectangle area;
  };
  const Case cases[] = {
      {"a strut at the left, rounded inwards",
       true,
       true,
       "_NET_WM_STRUT",
       {101, 0, 0, 0},
       {51, 0, 909, 540}},
      {"struts at the right and bottom",
       true,
       true,
       "_NET_WM_STRUT",
       {0, 40, 0, 60},
       {0, 0, 940, 510}},
      {"a partial strut at the bottom",
       true,
       true,
       "_NET_WM_STRUT_PARTIAL",
       {0, 0, 0, 40, 0, 0, 0, 0, 0, 0, 0, 99},
       {0, 0, 960, 520}},
      {"a strut of a window that is not a dock",
       false,
       true,
       "_NET_WM_STRUT",
       {0, 0, 100, 0},
       {0, 0, 960, 540}},
      {"a strut of a dock not shown",
       true,
       false,
       "_NET_WM_STRUT",
       {0, 0, 100, 0},
       {0, 0, 960, 540}},
      {"a strut that leaves no room",
       true,
       true,
       "_NET_WM_STRUT",
       {0, 0, 1080, 0},
       {0, 0, 960, 540}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::Window w = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 10, 10, 0, 0, 0);
    const long type =
        static_cast<long>(atom(c.dock ? "_NET_WM_WINDOW_TYPE_DOCK" : "_NET_WM_WINDOW_TYPE_NORMAL"));
    XChangeProperty(x, w, atom("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&type), 1);
    XChangeProperty(x, w, atom(c.strut), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(c.values.data()),
                    static_cast<int>(c.values.size()));
    if (c.shown) XMapWindow(x, w);
    XSync(x, False);
    const GdkRectangle area = detail::work_area(monitor);
    EXPECT_TRUE(gdk_rectangle_equal(&area, &c.area))
        << area.x << "," << area.y << " " << area.width << "x" << area.height;
    XDestroyWindow(x, w);
    XSync(x, False);
  }
}

}  // namespace
}  // namespace tavrin::desktop
