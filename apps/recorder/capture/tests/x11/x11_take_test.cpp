// Whole takes through the C interface, recorded from test windows under the X server and read
// back with ffprobe and ffmpeg. Expected frame counts come from the activity the recorder itself
// measured, never from the wall clock.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "recorder.h"
#include "support.h"
#include "tavrin/lapse_budget.h"
#include "tavrin_capture.h"

namespace tavrin::capture {
namespace {

using tavrin::capture::testing::decode_rgb;
using tavrin::capture::testing::probe;
using tavrin::capture::testing::TempFolder;
using tavrin::capture::testing::TestWindow;
using tavrin::capture::testing::top_level_boxes;
using namespace std::chrono_literals;

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

class X11Take : public ::testing::Test {
 protected:
  void TearDown() override {
    tavrin_capture_stop();
    tavrin_capture_set_quality(0);
  }
  int32_t start(const TestWindow& window, bool cursor = false) {
    return tavrin_capture_start(window.id(), path.c_str(), 0, 0, cursor ? 1 : 0);
  }
  TakeReport stop() {
    EXPECT_EQ(tavrin_capture_stop(), 0);
    auto report = Recorder::shared().last_report();
    EXPECT_TRUE(report);
    return report.value_or(TakeReport{});
  }
  // The file holds exactly the budget of the measured activity, every frame a key frame shown
  // at n/15 s for 1/15 s.
  void expect_take_of_budget(const TakeReport& report, int width, int height) {
    const auto p = probe(path);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->codec, "h264");
    EXPECT_EQ(p->profile, "High");
    EXPECT_EQ(p->width, width);
    EXPECT_EQ(p->height, height);
    EXPECT_EQ(p->time_base, "1/15");
    const std::int64_t budget = lapse::timelapse_output_frames(report.active_seconds);
    EXPECT_EQ(static_cast<std::int64_t>(p->pts.size()), budget)
        << report.active_seconds << " s of activity";
    EXPECT_EQ(report.final_frames, budget);
    for (std::size_t n = 0; n < p->pts.size(); ++n) {
      EXPECT_EQ(p->pts[n], static_cast<std::int64_t>(n));
      EXPECT_EQ(p->durations[n], 1);
      EXPECT_TRUE(p->key[n]) << "frame " << n;
    }
    EXPECT_NEAR(p->duration, p->pts.size() / 15.0, 1e-6);
    EXPECT_EQ(top_level_boxes(path).back(), "moov");
  }

  TempFolder folder;
  std::string path = (folder / "take.mp4").string();
};

TEST_F(X11Take, WindowChangingForThreeSecondsGivesTheBudgetOfItsActivity) {
  TestWindow window({"--size", "640", "480"});
  ASSERT_TRUE(window.command("animate 30"));
  const auto began = std::chrono::steady_clock::now();
  ASSERT_EQ(start(window), 0);
  EXPECT_EQ(tavrin_capture_active(), 1);
  std::this_thread::sleep_for(3s);
  const TakeReport report = stop();
  const double elapsed = seconds_since(began);
  EXPECT_EQ(tavrin_capture_active(), 0);
  EXPECT_TRUE(report.finished) << report.finish_error;
  EXPECT_GT(report.active_seconds, 1.0);
  EXPECT_LE(report.active_seconds, elapsed);
  expect_take_of_budget(report, 640, 480);
}

TEST_F(X11Take, IdleWindowAddsNoActivity) {
  TestWindow window({"--size", "320", "240"});
  ASSERT_EQ(start(window), 0);
  auto animate_for = [&](std::chrono::milliseconds length) {
    EXPECT_TRUE(window.command("animate 30"));
    const auto began = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(length);
    EXPECT_TRUE(window.command("animate 0"));
    return seconds_since(began);
  };
  double changing = 0;
  changing += animate_for(1500ms);
  // Six seconds without a change of the window, longer than the 5-second gap rule, while
  // another window passes over it now and then (which is no change of the window either).
  const auto idle_began = std::chrono::steady_clock::now();
  {
    TestWindow passing({"--size", "200", "150", "--color", "00ff00"});
    for (int x : {0, 100, 200, 400}) {
      ASSERT_TRUE(passing.command("move " + std::to_string(x) + " 50"));
      std::this_thread::sleep_for(1s);
    }
    ASSERT_TRUE(passing.command("quit"));
  }
  std::this_thread::sleep_for(6s - (std::chrono::steady_clock::now() - idle_began));
  changing += animate_for(1500ms);
  std::this_thread::sleep_for(1s);  // idle at the end
  const TakeReport report = stop();
  EXPECT_GT(report.active_seconds, 1.0);
  // Only the two changing stretches count: the 6 s without a change do not. (The slack covers
  // samples that a busy machine handles late, which stretch a stretch a little.)
  EXPECT_LE(report.active_seconds, changing + 1.5);
  expect_take_of_budget(report, 320, 240);
}

TEST_F(X11Take, PausedTimeIsNotRecorded) {
  TestWindow window({"--size", "320", "240"});
  ASSERT_TRUE(window.command("animate 30"));
  const auto began = std::chrono::steady_clock::now();
  ASSERT_EQ(start(window), 0);
  std::this_thread::sleep_for(1200ms);
  ASSERT_EQ(tavrin_capture_set_paused(1), 0);
  double recording = seconds_since(began);
  std::this_thread::sleep_for(2s);
  ASSERT_EQ(tavrin_capture_set_paused(0), 0);
  const auto resumed = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(1200ms);
  recording += seconds_since(resumed);
  const TakeReport report = stop();
  EXPECT_GT(report.active_seconds, 1.0);
  // The window changed all along, but the 2 s paused never count.
  EXPECT_LE(report.active_seconds, recording + 0.5);
  expect_take_of_budget(report, 320, 240);
}

TEST_F(X11Take, CoveredWindowIsStillRecorded) {
  TestWindow recorded({"--size", "400", "300", "--color", "ff0000"});
  ASSERT_EQ(start(recorded), 0);
  TestWindow cover({"--size", "600", "500", "--color", "00ff00"});
  ASSERT_TRUE(cover.command("raise"));
  // Drawing while covered: two shades of blue, so every paint is a change.
  const auto began = std::chrono::steady_clock::now();
  for (int i = 0; seconds_since(began) < 1.5; ++i) {
    ASSERT_TRUE(recorded.paint(i % 2 ? 0x0000FF : 0x0000F0));
    std::this_thread::sleep_for(30ms);
  }
  const TakeReport report = stop();
  expect_take_of_budget(report, 400, 300);
  const auto rgb = decode_rgb(path, static_cast<int>(report.final_frames) - 1, 400, 300);
  ASSERT_TRUE(rgb);
  const std::size_t centre = (150 * 400 + 200) * 3;
  EXPECT_LT((*rgb)[centre + 1], 60) << "not the green cover";
  EXPECT_GT((*rgb)[centre + 2], 200) << "the window's own blue";
}

TEST_F(X11Take, LowerPresetScalesTheTakeDown) {
  TestWindow window({"--size", "1000", "700"});
  tavrin_capture_set_quality(1);
  ASSERT_TRUE(window.command("animate 30"));
  ASSERT_EQ(start(window), 0);
  tavrin_capture_set_quality(0);  // the running take keeps the lower preset
  std::this_thread::sleep_for(1500ms);
  const TakeReport report = stop();
  expect_take_of_budget(report, 960, 672);
}

TEST_F(X11Take, BusyGoneAndExistingFiles) {
  TestWindow window;
  ASSERT_EQ(start(window), 0);
  const std::string other = (folder / "other.mp4").string();
  EXPECT_EQ(tavrin_capture_start(window.id(), other.c_str(), 0, 0, 0), TAVRIN_BUSY);
  EXPECT_FALSE(std::filesystem::exists(other));
  stop();

  std::uint32_t gone_id;
  {
    TestWindow gone;
    gone_id = gone.id();
    ASSERT_TRUE(gone.command("quit"));
  }
  EXPECT_EQ(tavrin_capture_start(gone_id, other.c_str(), 0, 0, 0), TAVRIN_WINDOW_GONE);
  EXPECT_FALSE(std::filesystem::exists(other));

  // An earlier take at the path is never replaced.
  EXPECT_EQ(tavrin_capture_start(window.id(), path.c_str(), 0, 0, 0), TAVRIN_FAILED);
  EXPECT_GT(std::filesystem::file_size(path), 0u);
  EXPECT_EQ(tavrin_capture_active(), 0);
}

TEST_F(X11Take, WindowClosedDuringTheTakeStillGivesAFinishedFile) {
  auto window = std::make_unique<TestWindow>(std::vector<std::string>{"--size", "320", "240"});
  ASSERT_TRUE(window->command("animate 30"));
  ASSERT_EQ(start(*window), 0);
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(window->command("quit"));
  window.reset();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(tavrin_capture_active(), 1) << "the take stays open until it is stopped";
  const TakeReport report = stop();
  EXPECT_TRUE(report.finished) << report.finish_error;
  expect_take_of_budget(report, 320, 240);
}

}  // namespace
}  // namespace tavrin::capture
