#include "media/lapse_rules.h"

#include <algorithm>
#include <cmath>

namespace tavrin::media {
namespace {

// A plausible file is at least this share of the expected length (less a rounding tolerance) and
// at most this share of it plus the last frame's slack.
constexpr double kShortestShare = 0.85;
constexpr double kShortTolerance = 0.001;
constexpr double kLongestShare = 1.25;
// A reused copy is never judged against less than two frames' length.
constexpr double kShortestExpected = 2.0 / kFrameRate;
// The first second of output (kFrameRate frames) shows the recording at its own pace.
constexpr double kRealTimeOutput = 1.0;

}  // namespace

double lapse_expected_seconds(std::uint64_t recorded_seconds) {
  if (recorded_seconds == 0) return 1.0 / kFrameRate;
  return double(timelapse_output_frames(double(recorded_seconds))) / kFrameRate;
}

std::uint64_t lapse_recorded_seconds(double duration) {
  if (!std::isfinite(duration) || duration <= 0) return 0;
  return whole_seconds(duration <= kRealTimeOutput ? duration : duration / lapse::kLapseRatio);
}

bool lapse_duration_plausible(double duration, std::uint64_t recorded_seconds) {
  if (!std::isfinite(duration) || duration <= 0 || duration > kLongestLapseSeconds) return false;
  const double expected = lapse_expected_seconds(recorded_seconds);
  return duration + kShortTolerance >= kShortestShare * expected &&
         duration <= kLongestShare * expected + kLastFrameSlack;
}

bool lapse_duration_plausible(const std::filesystem::path& path, std::uint64_t recorded_seconds) {
  const auto facts = read_mp4_facts(path);
  return facts && lapse_duration_plausible(facts->duration, recorded_seconds);
}

bool lapse_duration_ok(std::optional<std::uint64_t> recorded_seconds, const Mp4Facts& facts) {
  const double limit =
      recorded_seconds
          ? std::max(lapse_expected_seconds(*recorded_seconds), kShortestExpected) + kLastFrameSlack
          : kLongestLapseSeconds;
  const double d = facts.duration;
  return d > 0 && d <= limit;
}

}  // namespace tavrin::media
