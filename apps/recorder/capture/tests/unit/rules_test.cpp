// The pure rules: the time-lapse budget, the take's frame schedule and tail, sizes, and the
// permission test of error texts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "capture_failure.h"
#include "frame.h"
#include "lapse.h"
#include "recorder.h"
#include "sizing.h"
#include "tavrin/lapse_budget.h"
#include "tavrin_capture.h"

namespace tavrin::capture {
namespace {

TEST(FrameBudget, Table) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double seconds;
    std::int64_t frames;
  } cases[] = {
      {0, 1},       {-0.0, 1},     {-1, 1},      {std::nan(""), 1}, {inf, 1},       {-inf, 1},
      {0.01, 1},    {1.0 / 15, 1}, {0.1, 2},     {0.5, 8},          {1, 15},        {5, 15},
      {9.99, 15},   {10, 15},      {10.5, 15},   {11, 16},          {12, 18},       {60, 90},
      {1799, 2698}, {1800, 2700},  {1801, 2700}, {1e9, 2700},       {16 / 1.5, 16},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lapse::timelapse_output_frames(c.seconds), c.frames) << "seconds " << c.seconds;
  }
}

TEST(FrameSchedule, BordersWithTolerance) {
  const struct {
    std::int64_t frame;
    double active;
    bool due;
  } cases[] = {
      {1, 0, false},
      {1, 1.0 / 15 - 0.00005, true},  // inside the tolerance
      {1, 1.0 / 15 - 0.0002, false},
      {15, 1.0, true},
      {15, 0.9998, false},
      {16, 1.0, false},  // no frame between 1 s and 10.67 s of activity
      {16, 10.6, false},
      {16, 16 / 1.5, true},
      {16, 16 / 1.5 - 0.00009, true},
      {16, 16 / 1.5 - 0.00011, false},
      {17, 11.3333, true},
      {2700, 1800, true},
      {2701, 1800, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(frame_due(c.frame, c.active), c.due)
        << "frame " << c.frame << " at " << c.active << " s";
  }
}

TEST(TailPadding, Table) {
  const struct {
    std::int64_t written;
    double active;
    std::int64_t padded;
  } cases[] = {
      {7, 0.5, 8},      // budget ceil(7.5) = 8
      {1, 0.1, 2},      // below 2/15 s: at least two frames
      {1, 0.0, 2},      //
      {0, 3.0, 0},      // nothing written: nothing to repeat
      {15, 3.0, 15},    // already at the budget
      {20, 3.0, 20},    // beyond it: never cut
      {79, 66.7, 79},   // budget 100: 79 is less than four fifths, kept as it is
      {80, 66.7, 100},  // 80 is four fifths: padded to the budget
      {12, 10.8, 12},   // budget 16: 10 * 12 < 8 * 16, kept
      {13, 10.8, 16},   // 10 * 13 >= 8 * 16: padded
      {14, 9.0, 15},    // below the time-lapse length the four-fifths rule does not apply
  };
  for (const auto& c : cases) {
    EXPECT_EQ(padded_frame_count(c.written, c.active), c.padded)
        << c.written << " frames, " << c.active << " s";
  }
  EXPECT_EQ(lapse::timelapse_output_frames(66.7), 100);
}

TEST(EvenSize, Table) {
  const struct {
    double width, height, max_long, scale;
    PixelSize expected;
  } cases[] = {
      {1000, 700, 1920, 2, {1920, 1344}},  // 2000 × 1400 scaled by 0.96
      {1000, 700, 960, 2, {960, 672}},
      {1000, 700, 1920, 1, {1000, 700}},  // X11: device pixels as they are
      {1001, 601, 1920, 1, {1000, 600}},  // odd sides made even
      {3840, 2160, 1920, 1, {1920, 1080}},
      {0.4, 0.4, 1920, 1, {2, 2}},  // a tiny window still gives 2 × 2
      {1, 1, 1920, 1, {2, 2}},
      {500, 3, 1920, 1, {500, 2}},
      {100.5, 50.5, 1920, 1, {100, 50}},  // halves round away from zero: 101 → 100, 51 → 50
      {1000, 500, 0, 1, {2, 2}},          // the limit is at least 2
  };
  for (const auto& c : cases) {
    EXPECT_EQ(even_size(c.width, c.height, c.max_long, c.scale), c.expected)
        << c.width << " × " << c.height << " limit " << c.max_long << " scale " << c.scale;
  }
}

TEST(ResultCodes, EachFailureAndForeignErrors) {
  const struct {
    std::optional<CaptureFailure> failure;
    std::int32_t code;
  } cases[] = {
      {CaptureFailure::permission, TAVRIN_PERMISSION_MISSING},
      {CaptureFailure::missing_window, TAVRIN_WINDOW_GONE},
      {CaptureFailure::busy, TAVRIN_BUSY},
      {CaptureFailure::failed, TAVRIN_FAILED},
      {CaptureFailure::microphone, TAVRIN_MICROPHONE_UNSUPPORTED},
      {std::nullopt, TAVRIN_FAILED},  // any error that is not ours
  };
  for (const auto& c : cases) EXPECT_EQ(result_code(CaptureError{c.failure, "x"}), c.code);
  EXPECT_EQ(result_code(Result<>{}), TAVRIN_OK);
}

TEST(CopyPixelBuffer, CopiesAndRefusesSlivers) {
  auto frame = allocate_frame(3, 2);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 12; ++x) frame->row(y)[x] = static_cast<std::uint8_t>(y * 12 + x);
  }
  FramePtr copy = copy_pixel_buffer(*frame);
  ASSERT_TRUE(copy);
  EXPECT_NE(copy->pixels, frame->pixels);
  for (int y = 0; y < 2; ++y) {
    EXPECT_EQ(0, std::memcmp(copy->row(y), frame->row(y), 12));
  }
  EXPECT_FALSE(copy_pixel_buffer(*allocate_frame(1, 5)));
  EXPECT_FALSE(copy_pixel_buffer(*allocate_frame(5, 1)));
}

TEST(LapseMeter, StoresTheTripleTogether) {
  LapseMeter meter;
  EXPECT_EQ(meter.read().done, 0u);
  meter.store(3, 9, 2);
  const LapseMeter::Counters c = meter.read();
  EXPECT_EQ(c.done, 3u);
  EXPECT_EQ(c.total, 9u);
  EXPECT_EQ(c.written, 2u);
}

}  // namespace
}  // namespace tavrin::capture
