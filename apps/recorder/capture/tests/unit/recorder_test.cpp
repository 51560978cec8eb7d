// The recorder's logic with a fake stream, writer and clock: states, the activity clock, the
// frame schedule, the tail, and the order of things when a stop or pause meets a start.
#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <thread>

#include "fakes.h"
#include "recorder.h"

namespace tavrin::capture {
namespace {

using namespace testing;

class RecorderTest : public ::testing::Test {
 protected:
  Recorder::Parts parts() {
    return Recorder::Parts{&backend,
                           [this](const std::string& path,
                                  const TakeFormat& format) -> Result<std::unique_ptr<TakeWriter>> {
                             if (writer_fails)
                               return fail(CaptureFailure::failed, "a file already exists");
                             log = std::make_shared<WriterLog>();
                             log->path = path;
                             log->format = format;
                             return std::unique_ptr<TakeWriter>(new FakeWriter(log));
                           },
                           &clock, 1.0, std::chrono::seconds(30)};
  }

  void start() { ASSERT_TRUE(recorder.begin(7, "take.mp4", false, false, false)); }
  FakeSource& source() { return *backend.last_source; }
  // One sample `gap` seconds after the previous one; returns how often its picture was read.
  int sample(double gap, int number = 1) {
    clock.advance(gap);
    int reads = 0;
    EXPECT_TRUE(source().deliver(numbered_picture(number), &reads));
    return reads;
  }
  std::vector<std::int64_t> indices() {
    std::vector<std::int64_t> out;
    for (const auto& [picture, index] : log->appended) out.push_back(index);
    return out;
  }
  std::int64_t written() { return static_cast<std::int64_t>(log->appended.size()); }
  std::size_t locked_written() {
    std::lock_guard lock(log->mutex);
    return log->appended.size();
  }

  // Starts take 7 on a thread of its own and answers once that start is inside the backend's
  // open, where it is held until open_released counts down.
  std::future<Result<>> begin_held_in_open() {
    backend.before_open = [this] {
      open_entered.count_down();
      open_released.wait();
    };
    auto starting = std::async(
        std::launch::async, [this] { return recorder.begin(7, "take.mp4", false, false, false); });
    open_entered.wait();
    return starting;
  }

  std::latch open_entered{1}, open_released{1};
  FakeBackend backend;
  FakeClock clock;
  std::shared_ptr<WriterLog> log;
  bool writer_fails = false;
  Recorder recorder{parts()};
};

std::vector<std::int64_t> iota(std::int64_t from, std::int64_t to) {
  std::vector<std::int64_t> v;
  for (std::int64_t i = from; i < to; ++i) v.push_back(i);
  return v;
}

TEST_F(RecorderTest, FirstSecondInRealTimeThenOneFrameEveryTwoThirdsOfASecond) {
  start();
  EXPECT_EQ(sample(0, 0), 0) << "the first sample only starts the clock";
  for (int k = 1; k <= 15; ++k) {
    EXPECT_EQ(sample(1.0 / 15, k), 1) << "frame " << k << " is due, so its picture is read";
    ASSERT_EQ(written(), k);
    EXPECT_EQ(log->appended.back().first, k);
  }
  EXPECT_EQ(indices(), iota(0, 15));

  // Up to 159/15 = 10.6 s of activity nothing more is due and no picture is read.
  for (int k = 16; k < 160; ++k) EXPECT_EQ(sample(1.0 / 15, k), 0);
  EXPECT_EQ(written(), 15);
  // 160/15 s = 16/1.5 s: frame 16, shown at 15/15 s.
  sample(1.0 / 15, 160);
  EXPECT_EQ(written(), 16);
  EXPECT_EQ(log->appended.back(), std::make_pair(std::uint8_t{160}, std::int64_t{15}));
}

TEST_F(RecorderTest, AtMostFourFramesPerSample) {
  start();
  sample(0);
  sample(4.9, 1);  // 4.9 s at once: 15 frames due, 4 appended
  EXPECT_EQ(indices(), iota(0, 4));
  sample(4.9, 2);  // 9.8 s: still 15 due, 4 more
  sample(0.9, 3);  // 10.7 s: 16 due
  sample(4.0, 4);
  EXPECT_EQ(written(), 16);
  // Samples 4 s apart: 6 frames due at each, 4 appended, so the take falls 2 further behind.
  sample(4.0, 5);
  EXPECT_EQ(written(), 20);
  sample(4.0, 6);
  EXPECT_EQ(written(), 24);
  EXPECT_EQ(indices(), iota(0, 24));
  EXPECT_EQ(log->appended.back().first, 6);
}

TEST_F(RecorderTest, GapsOfFiveSecondsAndPausesAreNotActivity) {
  start();
  sample(0);
  sample(0.5);
  sample(5.0);   // a gap of 5 s: not counted
  sample(4.99);  // just below: counted
  recorder.set_paused(true);
  sample(1.0);  // paused: neither counted nor written
  sample(1.0);
  recorder.set_paused(false);
  sample(0.5);  // the first sample after resuming starts a new gap
  sample(0.25);
  recorder.set_paused(true);
  clock.advance(3.0);  // a pause without any sample in it
  recorder.set_paused(false);
  sample(0.5);
  sample(0.25);
  const std::int64_t frames = written();
  recorder.end();
  ASSERT_TRUE(recorder.last_report());
  EXPECT_NEAR(recorder.last_report()->active_seconds, 0.5 + 4.99 + 0.25 + 0.25, 1e-9);
  EXPECT_EQ(recorder.last_report()->recorded_frames, frames);
}

TEST_F(RecorderTest, WriterThatIsNotReadyCostsTheSampleOnly) {
  start();
  sample(0);
  log->room = 0;
  sample(0.1, 1);
  EXPECT_EQ(written(), 0);
  log->room = -1;
  sample(1.0 / 15, 2);  // 0.167 s: frames 1 and 2 due again, from index 0
  EXPECT_EQ(indices(), iota(0, 2));
  EXPECT_EQ(log->appended[0].first, 2);
}

TEST_F(RecorderTest, TailIsPaddedToTheBudgetOfTheActivity) {
  start();
  sample(0);
  for (int k = 1; k <= 7; ++k) sample(1.0 / 15, k);
  sample(0.5 - 7.0 / 15, 8);  // 0.5 s in all: 7 frames due (7.5 not reached)
  ASSERT_EQ(written(), 7);
  recorder.end();
  // Budget ceil(7.5) = 8: one copy of the last picture at index 7.
  EXPECT_EQ(indices(), iota(0, 8));
  EXPECT_EQ(log->appended.back().first, 7);
  EXPECT_TRUE(log->finished);
  EXPECT_EQ(recorder.last_report()->final_frames, 8);
}

TEST_F(RecorderTest, TailPaddingWaitsForABusyWriter) {
  start();
  sample(0);
  for (int k = 1; k <= 7; ++k) sample(1.0 / 15, k);
  sample(0.5 - 7.0 / 15, 8);  // 0.5 s: 7 frames, budget 8
  ASSERT_EQ(written(), 7);
  // The writer is busy for a moment when the take ends: the padding waits for it.
  log->set_room(0);
  std::thread writer_catches_up([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    log->set_room(-1);
  });
  recorder.end();
  writer_catches_up.join();
  EXPECT_EQ(indices(), iota(0, 8)) << "padded to the budget despite the busy writer";
}

TEST_F(RecorderTest, HalfAnHourOfActivityReachesTheLongestTimeLapse) {
  start();
  sample(0);
  // Samples 0.5 s apart: 0.75 frames due at each, so the take never falls behind.
  for (int k = 1; k <= 3600; ++k) sample(0.5, k % 250);
  EXPECT_EQ(written(), 2700);
  recorder.end();
  EXPECT_NEAR(recorder.last_report()->active_seconds, 1800, 1e-6);
  EXPECT_EQ(recorder.last_report()->final_frames, 2700);
  EXPECT_EQ(indices(), iota(0, 2700));
}

TEST_F(RecorderTest, SingleFrameTakeBecomesTwoAndEmptyTakeIsStillFinished) {
  start();
  sample(0);
  sample(0.1, 1);  // 0.1 s: frame 1 due
  recorder.end();
  EXPECT_EQ(indices(), iota(0, 2));
  EXPECT_TRUE(log->finished);

  start();
  sample(0);
  recorder.end();
  EXPECT_TRUE(log->appended.empty());
  EXPECT_TRUE(log->finished);
}

TEST_F(RecorderTest, BusyWhileRecordingAndFreeAfterwards) {
  EXPECT_FALSE(recorder.active());
  start();
  EXPECT_TRUE(recorder.active());
  const Result<> second = recorder.begin(7, "other.mp4", false, false, false);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().failure, CaptureFailure::busy);
  recorder.end();
  EXPECT_FALSE(recorder.active());
  start();
  recorder.end();
}

TEST_F(RecorderTest, PauseNeedsATake) {
  EXPECT_FALSE(recorder.set_paused(true));
  start();
  EXPECT_TRUE(recorder.set_paused(true));
  EXPECT_TRUE(recorder.set_paused(false));
  recorder.end();
  EXPECT_FALSE(recorder.set_paused(false));
}

TEST_F(RecorderTest, StartFailuresLeaveTheRecorderIdle) {
  auto code_of = [&](std::uint32_t window) {
    Result<> r = recorder.begin(window, "take.mp4", false, false, false);
    EXPECT_FALSE(recorder.active());
    return r ? std::optional<CaptureFailure>() : r.error().failure;
  };
  backend.access = false;
  EXPECT_EQ(code_of(7), CaptureFailure::permission);
  backend.access = true;
  EXPECT_EQ(code_of(8), CaptureFailure::missing_window);
  writer_fails = true;
  EXPECT_EQ(code_of(7), CaptureFailure::failed);
  writer_fails = false;

  backend.start_failure = CaptureError{CaptureFailure::permission, "capture refused"};
  EXPECT_EQ(code_of(7), CaptureFailure::permission);
  EXPECT_TRUE(log->cancelled) << "the file of a stream that did not start is removed";
  // Any other failure of the stream is a plain failure, whatever its kind or its words.
  for (const CaptureError& error :
       {CaptureError{CaptureFailure::failed, "the window could not be redirected"},
        CaptureError{CaptureFailure::missing_window, "the window closed"},
        CaptureError{std::nullopt, "cannot open /tmp/x: Permission denied"}}) {
    backend.start_failure = error;
    EXPECT_EQ(code_of(7), CaptureFailure::failed) << error.message;
    EXPECT_TRUE(log->cancelled);
  }

  backend.start_failure.reset();
  start();
  recorder.end();
}

TEST_F(RecorderTest, QualityAppliesFromTheNextStart) {
  start();
  EXPECT_EQ(log->format.size, (PixelSize{1000, 700}));
  EXPECT_EQ(log->format.bit_rate, 1'200'000);
  EXPECT_EQ(source().config().frames_per_second, 15);
  recorder.set_quality(true);
  recorder.end();
  EXPECT_EQ(log->format.size, (PixelSize{1000, 700})) << "the running take kept its preset";

  backend.window_size = {3000, 2000};
  start();
  EXPECT_EQ(log->format.size, (PixelSize{960, 640}));
  EXPECT_EQ(log->format.bit_rate, 700'000);
  EXPECT_EQ(source().config().frames_per_second, 8);
  recorder.end();
}

TEST_F(RecorderTest, StopDuringStartWaitsAndEndsThatTake) {
  auto starting = begin_held_in_open();
  EXPECT_TRUE(recorder.active());
  auto stopping = std::async(std::launch::async, [&] { recorder.end(); });
  EXPECT_EQ(stopping.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout)
      << "the stop must wait for the start";
  open_released.count_down();
  EXPECT_TRUE(starting.get());
  stopping.get();
  EXPECT_FALSE(recorder.active());
  EXPECT_TRUE(*backend.last_stopped);
  EXPECT_TRUE(log->finished);
}

TEST_F(RecorderTest, PauseGivenDuringStartSurvivesIt) {
  auto starting = begin_held_in_open();
  EXPECT_TRUE(recorder.set_paused(true));
  open_released.count_down();
  ASSERT_TRUE(starting.get());
  backend.before_open = nullptr;

  sample(0);
  sample(0.5);
  EXPECT_EQ(written(), 0) << "the take starts paused";
  recorder.set_paused(false);
  sample(0.1);
  sample(0.1);
  EXPECT_EQ(written(), 1);
  recorder.end();
  EXPECT_NEAR(recorder.last_report()->active_seconds, 0.1, 1e-9);
}

TEST_F(RecorderTest, SamplesRacingTheStopNeverFollowThePadding) {
  start();
  std::atomic<bool> go{true};
  // A stream thread that keeps delivering changing pictures until it is stopped.
  std::thread stream([&] {
    int number = 0;
    while (go) {
      clock.advance(0.2);
      if (!source().deliver(numbered_picture(++number % 250))) break;
    }
  });
  while (locked_written() < 16) std::this_thread::yield();
  recorder.end();
  go = false;
  stream.join();
  std::lock_guard lock(log->mutex);
  EXPECT_FALSE(log->appended_after_close);
  for (std::size_t i = 0; i < log->appended.size(); ++i) {
    ASSERT_EQ(log->appended[i].second, static_cast<std::int64_t>(i)) << "indices in order, once";
  }
  EXPECT_EQ(recorder.last_report()->final_frames, static_cast<std::int64_t>(log->appended.size()));
}

}  // namespace
}  // namespace tavrin::capture
