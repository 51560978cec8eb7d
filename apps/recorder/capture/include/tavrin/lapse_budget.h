// The frame budget of a time-lapse: how many frames the output of a recording of some length
// holds. The capture library pads takes and plans time-lapses with it; the executable judges the
// length of finished files with it. Header-only, so both compile the one rule and neither calls
// the other for it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tavrin::lapse {

// Takes and time-lapses play at this many frames a second; frame n is shown at n / kFrameRate s.
inline constexpr int kFrameRate = 15;
// Seconds of output for each second of recording: the output runs ten times faster.
inline constexpr double kLapseRatio = 0.1;
// Frames of output for each second of recording beyond the first ten.
inline constexpr double kLapseFramesPerSecond = 1.5;
static_assert(kLapseRatio * kFrameRate == kLapseFramesPerSecond);
// Three minutes of output at most.
inline constexpr std::int64_t kMaxLapseFrames = 180 * kFrameRate;

// Frames (1 to kMaxLapseFrames) of the time-lapse of `seconds` of recording: the recording in real
// time below one second, one second of output (kFrameRate frames) up to ten seconds, then
// kLapseFramesPerSecond frames a second, rounded down. 1 for anything but a positive finite
// number.
inline std::int64_t timelapse_output_frames(double seconds) {
  if (!std::isfinite(seconds) || !(seconds > 0)) return 1;
  // Left to right, in doubles: (seconds * 0.1) * 15 is not always 1.5 * seconds, 1799 s must give
  // floor(2698.5) = 2698, and the recorder's borders (1 s, 10 s) rest on this exact rounding.
  const double output = std::min(seconds * kLapseRatio * kFrameRate, double(kMaxLapseFrames));
  double frames;
  if (output < kFrameRate) {
    // Short recordings keep their real-time frames, up to one second of output.
    const double real_time = std::min(seconds * kFrameRate, double(kFrameRate));
    frames = std::ceil(std::max(output, real_time));
  } else {
    frames = std::floor(output);
  }
  // frames lies in [0, kMaxLapseFrames] here, so the conversion is defined.
  const auto count = static_cast<std::int64_t>(frames);
  return count <= 0 ? 1 : std::min(count, kMaxLapseFrames);
}

}  // namespace tavrin::lapse
