// The live preview during a real recording of a test window: pictures come while the executable
// keeps asking, stop when it stops asking, and are gone after the take.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "jpeg_probe.h"
#include "recorder.h"
#include "tavrin/base/encoding.h"
#include "tavrin/test_support/temp_folder.h"
#include "tavrin_capture.h"
#include "window_list_test_windows.h"

namespace {

using Clock = std::chrono::steady_clock;

std::optional<std::string> preview() {
  char* text = tavrin_capture_preview();
  if (!text) return std::nullopt;
  std::string copy(text);
  tavrin_string_free(text);
  return copy;
}

using tavrin::testing::jpeg_size;

template <typename Condition>
bool eventually(Condition condition) {
  const auto end = Clock::now() + std::chrono::seconds(30);
  while (!condition()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST(PreviewX11, FollowsTheAsksDuringARecording) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server in $DISPLAY";
  tavrin::testing::TestWindows windows;
  tavrin::testing::WindowSpec spec;
  spec.width = 720, spec.height = 480;
  const std::uint32_t window = windows.create(spec);
  // The window keeps changing, so the recording keeps delivering samples.
  std::atomic<bool> animating = true;
  std::thread painter([&] {
    for (std::uint32_t step = 0; animating; ++step) {
      windows.paint(window, (step * 0x1F3D5B) & 0xFFFFFF);
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
  });

  const tavrin::testing::TempFolder temp;
  const std::filesystem::path& folder = temp.path();
  const std::string take = (folder / "take.mp4").string();

  EXPECT_EQ(preview(), std::nullopt);  // before any take
  ASSERT_EQ(tavrin_capture_start(window, take.c_str(), 0, 0, 0), 0);
  auto& frames = tavrin::capture::Recorder::shared().frames();

  // Asked every 200 ms, as the page does: a picture of the window follows.
  const auto asked = Clock::now();
  std::optional<std::string> picture;
  while (!picture && Clock::now() - asked < std::chrono::seconds(30)) {
    picture = preview();
    if (!picture) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  const auto latency = std::chrono::duration<double>(Clock::now() - asked).count();
  ASSERT_TRUE(picture) << "no preview while asked";
  RecordProperty("first_preview_seconds", std::to_string(latency));
  EXPECT_EQ(jpeg_size(*picture), std::pair(720, 480));

  // Not asked: 1.2 s after the last ask, no picture is started any more although the window
  // keeps changing.
  std::this_thread::sleep_for(std::chrono::milliseconds(1600));
  const auto idle = frames.counts().started;
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_EQ(frames.counts().started, idle);

  // Asked again: pictures are made again.
  preview();
  EXPECT_TRUE(eventually([&] { return frames.counts().started > idle; }));

  EXPECT_EQ(tavrin_capture_stop(), 0);
  EXPECT_EQ(preview(), std::nullopt);  // after the take
  animating = false;
  painter.join();
  std::filesystem::remove_all(folder);
}

}  // namespace
