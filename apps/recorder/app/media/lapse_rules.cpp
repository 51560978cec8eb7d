#include "media/lapse_rules.h"

#include <algorithm>
#include <cmath>

namespace tavrin::media {

std::int64_t timelapse_output_frames(double seconds) {
  if (!std::isfinite(seconds) || seconds <= 0) return 1;
  // Left to right, as the library multiplies: (seconds * 0.1) * 15 is not always 1.5 * seconds.
  double a = seconds * 0.1 * 15.0;
  a = std::min(a, double(kMaxLapseFrames));
  double b;
  if (a < 15.0) {
    // Short recordings keep their real-time frames, up to one second of output.
    const double m = std::min(seconds * 15.0, 15.0);
    b = std::ceil(std::max(a, m));
  } else {
    b = std::floor(a);
  }
  // b lies in [0, 2700] here, so the conversion is defined.
  const auto c = static_cast<std::int64_t>(b);
  return c <= 0 ? 1 : std::min(c, kMaxLapseFrames);
}

double lapse_expected_seconds(std::uint64_t recorded_seconds) {
  if (recorded_seconds == 0) return 1.0 / kLapseFrameRate;
  return double(timelapse_output_frames(double(recorded_seconds))) / kLapseFrameRate;
}

bool lapse_duration_plausible(double duration, std::uint64_t recorded_seconds) {
  if (!std::isfinite(duration) || duration <= 0 || duration > kLongestLapseSeconds) return false;
  const double expected = lapse_expected_seconds(recorded_seconds);
  return duration + 0.001 >= 0.85 * expected && duration <= 1.25 * expected + 0.08;
}

bool lapse_duration_plausible(const std::filesystem::path& path, std::uint64_t recorded_seconds) {
  const auto facts = read_mp4_facts(path);
  return facts && lapse_duration_plausible(facts->duration, recorded_seconds);
}

bool lapse_duration_ok(std::optional<std::uint64_t> recorded_seconds, const Mp4Facts& facts) {
  // A reused copy is never judged against less than two frames' length.
  constexpr double kShortestExpected = 0.13333333333333333;
  const double limit =
      recorded_seconds
          ? std::max(lapse_expected_seconds(*recorded_seconds), kShortestExpected) + 0.08
          : kLongestLapseSeconds;
  const double d = facts.duration;
  return d > 0 && d <= limit;
}

}  // namespace tavrin::media
