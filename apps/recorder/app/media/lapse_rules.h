// How long a time-lapse of a recording should be, and whether a file has that length.
//
// Time-lapses play at 15 frames per second and run ten times faster than the recording, with at
// least one second (or the whole recording in real time when it is shorter) and at most three
// minutes of output. The frame budget is the capture library's own header-only rule, compiled
// here, so the executable needs no library call to judge a file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "media/mp4.h"
#include "tavrin/lapse_budget.h"

namespace tavrin::media {

using lapse::kFrameRate;
using lapse::kMaxLapseFrames;
// The number of frames (1 to 2700) of a time-lapse of `seconds` recorded seconds.
using lapse::timelapse_output_frames;

// Slack on a file's length for the writer's last frame.
inline constexpr double kLastFrameSlack = 0.08;
// kMaxLapseFrames at kFrameRate, plus the slack.
inline constexpr double kLongestLapseSeconds =
    double(kMaxLapseFrames) / kFrameRate + kLastFrameSlack;

// The expected length in seconds of a time-lapse of N recorded seconds (1/15 s for N = 0).
double lapse_expected_seconds(std::uint64_t recorded_seconds);

// The frame budget read backwards: the whole seconds of recording that a time-lapse (or a take,
// which is written on the same timeline) of `duration` seconds stands for. Up to one second of
// output is the recording in real time, every second beyond it ten seconds of recording; one
// second of output stands for anything from 1 to 10.67 s and answers 1. Rounded as whole_seconds
// rounds (at least 1); 0 for a duration that is not a finite number above 0. The take's activity
// is what the budget counts, so a take whose window stood still for a while answers less than
// the time it recorded, never more.
std::uint64_t lapse_recorded_seconds(double duration);

// True when a file of `duration` seconds has the length of a time-lapse of N recorded seconds as
// this system writes them: at most 180.08 s, and between 0.85 and 1.25 times the expected
// length (with 0.001 s of tolerance below and 0.08 s above).
bool lapse_duration_plausible(double duration, std::uint64_t recorded_seconds);
// The same for a file on disk; false when the file has no MP4 facts.
bool lapse_duration_plausible(const std::filesystem::path& path, std::uint64_t recorded_seconds);

// True when a time-lapse with these facts is short enough to be reused for a take of N recorded
// seconds: 0 < duration <= max(expected, 2/15 s) + 0.08 s. Without the take's recorded seconds
// (no readable take facts) any duration up to 180.08 s is accepted.
bool lapse_duration_ok(std::optional<std::uint64_t> recorded_seconds, const Mp4Facts& facts);

}  // namespace tavrin::media
