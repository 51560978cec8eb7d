// The progress of long jobs (stopping and sealing a take, digesting, building a time-lapse,
// uploading), sent to every window as the event "recorder-progress" and shown as a gauge.
//
// Jobs report typed values through a ProgressSink that their caller passes in; the shell's sink
// writes the payload and the desktop layer delivers it on the main thread. Progress is optional:
// a sink that is empty or fails changes nothing for the job.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tavrin::library {

inline constexpr std::string_view kRecorderProgressEvent = "recorder-progress";

enum class ProgressPhase {
  save,   // stopping and sealing a take: bytes digested / the take's size
  read,   // digesting a take or its upload copy before an upload
  lapse,  // building a time-lapse: units of work from the capture library's meter
  up,     // uploading a file: bytes sent / the file's size
};

// "save", "read", "lapse" or "up".
std::string_view phase_name(ProgressPhase phase);

struct RecorderProgress {
  ProgressPhase phase = ProgressPhase::save;
  std::uint64_t done = 0;
  std::uint64_t total = 0;           // 0 while not yet known: consumers must not divide by it
  std::uint64_t bytes = 0;           // size of the file concerned; 0 while it cannot be read
  std::uint64_t output_seconds = 0;  // whole seconds of time-lapse written ("lapse" only)
  bool operator==(const RecorderProgress&) const = default;
};

using ProgressSink = std::function<void(const RecorderProgress&)>;

// Hands one report to the sink. An empty sink, or one that throws, is ignored: a job never fails
// or stops because its progress could not be shown.
void emit_recorder_progress(const ProgressSink& sink, ProgressPhase phase, std::uint64_t done,
                            std::uint64_t total, std::uint64_t bytes,
                            std::uint64_t output_seconds = 0) noexcept;

}  // namespace tavrin::library
