// The input watch against a real X server: input that xdotool fakes is synthetic, the watch's
// own faked input is not counted but its strokes are judged, a take without input is clear, and
// a paused take counts nothing. Each case runs an X server of its own, so that input other tests
// send to the shared display cannot reach it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "../private_display.h"
#include "input_watch.h"
#include "tavrin/base/process.h"
#include "tavrin_capture.h"
#include "x11/x11_access.h"
#include "x11/x11_input.h"

namespace tavrin::capture {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool poll_until(const std::function<bool()>& condition, std::chrono::seconds limit = 60s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The verdict without the agents that happen to run on this machine.
std::string input_tags(const std::string& verdict) {
  std::string kept;
  std::stringstream tags(verdict);
  for (std::string tag; std::getline(tags, tag, ',');) {
    if (tag.starts_with("app:")) continue;
    if (!kept.empty()) kept += ',';
    kept += tag;
  }
  return kept.empty() ? "clear" : kept;
}

using tavrin::testing::PrivateDisplay;

class InputWatchX11 : public ::testing::Test {
 protected:
  InputWatchX11()
      : watch(AiWatch::Dependencies{.processes = ProcessTable("/proc"),
                                    .input = [] { return x11::start_input_watch(); },
                                    .own_pid = getpid()}) {
    connection = xcb_connect(display.name().c_str(), nullptr);
  }
  ~InputWatchX11() override { xcb_disconnect(connection); }

  void start_watch() {
    watch.start();
    ASSERT_TRUE(poll_until([&] { return watch.input_checked(); })) << "the input is not watched";
  }

  void xdotool(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "xdotool");
    // Without a window manager xdotool complains about the focus on every key; keep it quiet.
    SpawnOptions options;
    options.stderr_path = display.folder() / "xdotool.log";
    auto status = run_process(arguments, options);
    ASSERT_TRUE(status && status->success()) << arguments[1];
  }

  // Waits until the watch has handled at least `count` events since its start.
  void handled(std::int64_t count) {
    ASSERT_TRUE(poll_until([&] { return watch.events_handled() >= count; }))
        << watch.events_handled() << " of " << count << " events";
  }

  void fake(std::uint8_t type, std::uint8_t detail, std::int16_t x = 0, std::int16_t y = 0) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_test_fake_input(connection, type, detail, XCB_CURRENT_TIME, root, x, y, 0);
  }

  PrivateDisplay display{true};
  AiWatch watch;
  xcb_connection_t* connection = nullptr;
};

TEST_F(InputWatchX11, ATakeWithoutInputIsClear) {
  start_watch();
  EXPECT_EQ(input_tags(watch.finish()), "clear");
}

TEST_F(InputWatchX11, ClicksAndKeysThatXdotoolFakesAreSynthetic) {
  start_watch();
  // Two faked clicks: a press and a release each, with the press's device event.
  xdotool({"click", "--repeat", "2", "--delay", "10", "1"});
  handled(6);
  EXPECT_EQ(input_tags(watch.finish()), "input:synthetic");

  start_watch();
  // Ten faked keys: twenty key events.
  xdotool({"key", "--delay", "5", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j"});
  handled(20);
  EXPECT_EQ(input_tags(watch.finish()), "input:synthetic");
}

TEST_F(InputWatchX11, KeysSentToAWindowAreSynthetic) {
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  const xcb_window_t window = xcb_generate_id(connection);
  xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 100, 100, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
  xcb_map_window(connection, window);
  xcb_flush(connection);
  start_watch();
  // With a window named, xdotool sends the key events to it instead of faking device input.
  xdotool({"key", "--window", std::to_string(window), "a", "b", "c", "d", "e", "f", "g", "h", "i",
           "j"});
  handled(20);
  EXPECT_EQ(input_tags(watch.finish()), "input:synthetic");
}

TEST_F(InputWatchX11, OwnFakedInputIsNotCountedButItsStrokesAreJudged) {
  start_watch();
  // Three straight 275-pixel drags, each begun and ended with a click where the pointer is.
  for (int stroke = 0; stroke < 3; ++stroke) {
    const auto y = static_cast<std::int16_t>(100 + stroke * 50);
    fake(XCB_MOTION_NOTIFY, 0, 100, y);
    fake(XCB_BUTTON_PRESS, 1);
    fake(XCB_BUTTON_RELEASE, 1);
    for (int i = 1; i <= 12; ++i)
      fake(XCB_MOTION_NOTIFY, 0, static_cast<std::int16_t>(100 + i * 25), y);
    fake(XCB_BUTTON_PRESS, 1);
    fake(XCB_BUTTON_RELEASE, 1);
  }
  xcb_flush(connection);
  // Seventeen faked requests and fifteen device events (moves and presses) a drag.
  handled(3 * 32);
  EXPECT_EQ(input_tags(watch.finish()), "path:linear");
}

TEST_F(InputWatchX11, APausedTakeCountsNothing) {
  start_watch();
  watch.set_paused(true);
  xdotool({"key", "--delay", "5", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j"});
  xdotool({"click", "--repeat", "3", "--delay", "10", "1"});
  handled(20 + 9);
  watch.set_paused(false);
  EXPECT_EQ(input_tags(watch.finish()), "clear");
}

TEST(InputWatchAccess, InputAccessNeedsTheRecordExtension) {
  {
    PrivateDisplay display(true);
    EXPECT_TRUE(x11::input_access_granted());
    EXPECT_EQ(tavrin_input_access_granted(), 1);
    EXPECT_EQ(tavrin_request_input_access(), 0);
  }
  PrivateDisplay display(false);
  EXPECT_FALSE(x11::input_access_granted());
  EXPECT_EQ(tavrin_input_access_granted(), 0);
  EXPECT_EQ(tavrin_request_input_access(), 1);
  EXPECT_EQ(x11::start_input_watch(), nullptr);
  // Without it the take's input is not checked.
  tavrin_ai_watch_start();
  char* verdict = tavrin_ai_watch_finish();
  ASSERT_NE(verdict, nullptr);
  EXPECT_NE(std::string(verdict).find("input:unchecked"), std::string::npos) << verdict;
  tavrin_string_free(verdict);
}

}  // namespace
}  // namespace tavrin::capture
