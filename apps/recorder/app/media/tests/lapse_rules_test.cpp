#include "media/lapse_rules.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "box_builder.h"
#include "tavrin/test_support/temp_folder.h"

namespace {

using namespace tavrin::media;

TEST(FrameBudget, Table) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double seconds;
    std::int64_t frames;
  } rows[] = {
      // Not a positive finite number.
      {std::nan(""), 1},
      {-1, 1},
      {0, 1},
      {-0.0, 1},
      {inf, 1},
      {-inf, 1},
      // Below one second: the recording in real time, rounded up.
      {1e-300, 1},
      {0.001, 1},
      {0.06666666666666667, 1},
      {0.06666666666666668, 2},
      {0.0667, 2},
      {0.3, 5},
      {0.5, 8},
      {0.9333333333333333, 14},
      {0.9333333333333335, 15},
      // One to ten seconds: one second of output.
      {0.9999, 15},
      {1, 15},
      {5, 15},
      {9.99, 15},
      {10, 15},
      {10.66, 15},
      // From ten seconds: 1.5 frames per second, rounded down, with the multiplication done as
      // (s * 0.1) * 15. Where that differs from 1.5 * s the rounded-down result differs too.
      {11.333333333333334, 17},
      {11.999999999999998, 18},
      {23.999999999999996, 36},
      {13.33, 19},
      {13.4, 20},
      {20, 30},
      {60, 90},
      {100, 150},
      {333.3, 499},
      // The three-minute cap.
      {1799.3, 2698},
      {1799.99, 2699},
      {1800, 2700},
      {1e9, 2700},
      {1.7e308, 2700},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(timelapse_output_frames(row.seconds), row.frames) << row.seconds;
  }
}

TEST(FrameBudget, ExpectedSeconds) {
  EXPECT_DOUBLE_EQ(lapse_expected_seconds(0), 1.0 / 15);
  EXPECT_DOUBLE_EQ(lapse_expected_seconds(1), 1.0);
  EXPECT_DOUBLE_EQ(lapse_expected_seconds(60), 6.0);
  EXPECT_DOUBLE_EQ(lapse_expected_seconds(std::numeric_limits<std::uint64_t>::max()), 180.0);
}

TEST(FrameBudget, RecordedSecondsOfAnOutput) {
  const struct {
    double duration;
    std::uint64_t seconds;
  } rows[] = {
      // Not a length.
      {std::nan(""), 0},
      {0, 0},
      {-1, 0},
      {std::numeric_limits<double>::infinity(), 0},
      // Up to one second of output: the recording in real time, at least 1.
      {1.0 / 15, 1},
      {0.4, 1},
      {1.0, 1},  // 15 frames stand for 1 to 10.67 s; the least of them
      // Beyond: ten seconds of recording for each second of output.
      {16.0 / 15, 11},
      {20.0 / 15, 13},
      {6.0, 60},
      {180.0, 1800},
      {600.0, 6000},  // a take is not held to a time-lapse's three minutes
  };
  for (const auto& row : rows) {
    EXPECT_EQ(lapse_recorded_seconds(row.duration), row.seconds) << row.duration;
  }
  // Read back from the frames the budget gives a recording, the length is never more than the
  // recording and less by under a second.
  for (std::uint64_t recorded = 11; recorded <= 1800; ++recorded) {
    const double output = double(timelapse_output_frames(double(recorded))) / kFrameRate;
    const std::uint64_t read_back = lapse_recorded_seconds(output);
    EXPECT_LE(read_back, recorded);
    EXPECT_GE(read_back + 1, recorded) << recorded;
  }
}

TEST(LapseDuration, Plausible) {
  const struct {
    double duration;
    std::uint64_t recorded;
    bool plausible;
  } rows[] = {
      {0.0667, 0, true},         {1.0 / 15, 0, true},
      {0.2, 0, false},           {0.0556, 0, false},
      {5.099, 60, true},         {5.0989, 60, false},
      {6.0, 60, true},           {7.58, 60, true},
      {7.5801, 60, false},       {180.0, 1800, true},
      {180.08, 100000, true},    {180.0801, 100000, false},
      {181.0, 1800, false},      {181.0, 0, false},
      {0.0, 0, false},           {-1.0, 60, false},
      {std::nan(""), 60, false}, {std::numeric_limits<double>::infinity(), 1800, false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(lapse_duration_plausible(row.duration, row.recorded), row.plausible)
        << row.duration << " s for " << row.recorded << " recorded seconds";
  }
}

TEST(LapseDuration, Ok) {
  const auto ok = [](std::optional<std::uint64_t> recorded, double duration) {
    Mp4Facts facts;
    facts.duration = duration;
    return lapse_duration_ok(recorded, facts);
  };
  EXPECT_TRUE(ok(60, 6.0));
  EXPECT_TRUE(ok(60, 6.08));
  EXPECT_FALSE(ok(60, 6.1));
  EXPECT_TRUE(ok(60, 0.001));  // no lower bound
  EXPECT_FALSE(ok(60, 0.0));
  // Short takes are judged against at least two frames' length.
  EXPECT_TRUE(ok(0, 0.2133));
  EXPECT_FALSE(ok(0, 0.2134));
  EXPECT_TRUE(ok(1, 1.08));
  // Without take facts: anything up to three minutes and 0.08 s.
  EXPECT_TRUE(ok(std::nullopt, 0.01));
  EXPECT_TRUE(ok(std::nullopt, 180.08));
  EXPECT_FALSE(ok(std::nullopt, 180.09));
  EXPECT_FALSE(ok(std::nullopt, -1));
  EXPECT_FALSE(ok(std::nullopt, std::nan("")));
}

TEST(LapseDuration, PlausibleFile) {
  using namespace mp4test;
  const tavrin::testing::TempFolder folder;
  const std::filesystem::path& dir = folder.path();
  const auto write = [&](const char* name, const Bytes& bytes) {
    const auto p = dir / name;
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return p;
  };
  // 90 frames at 15 per second: the time-lapse of a 60 s recording.
  const auto lapse = write("lapse.mp4", cat({ftyp(), moov({take_trak(90)}), mdat()}));
  EXPECT_TRUE(lapse_duration_plausible(lapse, 60));
  EXPECT_TRUE(lapse_duration_plausible(lapse, 50));    // 75 frames expected: 6 s is within 1.25x
  EXPECT_FALSE(lapse_duration_plausible(lapse, 100));  // 10 s expected
  const auto unfinished = write("unfinished.mp4", cat({ftyp(), mdat()}));
  EXPECT_FALSE(lapse_duration_plausible(unfinished, 60));
  EXPECT_FALSE(lapse_duration_plausible(dir / "missing.mp4", 60));
  std::filesystem::remove_all(dir);
}

}  // namespace
