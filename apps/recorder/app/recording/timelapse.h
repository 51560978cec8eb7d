// Building a time-lapse of takes: which moments of the takes become frames (the plan), the order
// in which the capture library's three ways of writing it are tried, and the progress reports
// while it works.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/library.h"
#include "library/progress.h"
#include "media/mp4.h"
#include "media/upload_size.h"
#include "sync/seal_check.h"
#include "tavrin_capture.h"

namespace tavrin::recording {

inline constexpr std::string_view kLapseBuildError =
    "The time-lapse could not be built. The full recordings stay on this computer.";

// The capture library's time-lapse jobs and its progress meter; tests put fakes in.
struct LapseApi {
  std::int32_t (*make_timelapse)(const char* sources,
                                 const char* destination) = &tavrin_make_timelapse;
  std::int32_t (*remux_at_times)(const char* source, const char* times,
                                 const char* destination) = &tavrin_remux_at_times;
  std::int32_t (*encode_at_times)(const char* sources, const char* times,
                                  const char* destination) = &tavrin_encode_at_times;
  void (*lapse_progress)(std::uint64_t* done, std::uint64_t* total,
                         std::uint64_t* written) = &tavrin_lapse_progress;
};

// The planned times of the takes, one line per take ("0.333,1.000,..."; empty for a take that
// gives no frame), or nullopt when the takes cannot be planned (a take without facts, too few
// key frames, ...): the library then samples the takes by itself.
std::optional<std::string> plan_timelapse(const std::vector<std::optional<media::Mp4Facts>>& takes);

// The library calls of one build, one after another: copying key frames of a single take
// (thinned until the file fits the size limit), else encoding the planned moments, else sampling
// the takes; without a plan only the last. Returns the final result code (0: written).
std::int32_t timelapse_worker(const LapseApi& api, const std::string& sources,
                              const std::optional<std::string>& times,
                              const std::string& destination,
                              const std::filesystem::path& destination_path);

// Writes the time-lapse of `takes` (in order) to `output`, where no file may lie yet, and answers
// its length in whole seconds. Blocks; reports "lapse" progress every 200 ms meanwhile.
std::expected<std::uint64_t, std::string> build_timelapse(
    const std::vector<std::filesystem::path>& takes, const std::filesystem::path& output,
    const library::ProgressSink& progress, const LapseApi& api = {});

// The text of a failed build, for an I/O error around it.
std::string lapse_build_error(const std::error_code& error);

// --- time-lapse files kept beside the takes ---

inline constexpr std::string_view kNoSegmentText = "Record a segment before finishing.";
// The artwork time-lapse and its note, in the artwork folder.
inline constexpr std::string_view kArtworkLapseName = "timelapse-process.mp4";
inline constexpr std::string_view kArtworkLapseNoteName = "timelapse-process.json";

// What the artwork time-lapse was built from: the take names joined by "\n", its output seconds
// and its size in bytes.
struct LapseNote {
  std::string takes;
  std::uint64_t seconds = 0;
  std::uint64_t bytes = 0;
  bool operator==(const LapseNote&) const = default;
};
// Strict: each key exactly once (any order, unknown keys skipped), or the array
// [takes, seconds, bytes]; nothing after the value.
std::optional<LapseNote> parse_lapse_note(std::string_view text);
// {"takes":...,"seconds":...,"bytes":...}, compact.
std::string format_lapse_note(const LapseNote& note);

// Whether `lapse` is a current time-lapse of `take`: not older than it, 1025 bytes to 80 MB, an
// MP4 whose length suits the take.
bool lapse_is_current(const std::filesystem::path& take, const std::filesystem::path& lapse);

// Makes `copy` a current time-lapse of one take (reused, a byte copy of a take that already is a
// time-lapse, or built) and answers its whole seconds.
std::expected<std::uint64_t, std::string> prepare_recording_timelapse(
    const std::filesystem::path& take, const std::filesystem::path& copy,
    const library::ProgressSink& progress, const LapseApi& api = {});

// What prepare_timelapse needs of the application.
struct TimelapseJobParts {
  library::LibraryContext library;
  library::ProgressSink progress;
  LapseApi api;
  // The seal check of a take; empty: the device's own (sync/seal_check.h).
  std::function<sync::SealCheck(const std::filesystem::path&)> verify_seal;
};

// An artwork's time-lapse: its file, the take names it was built from (in order), its size and
// its whole seconds.
struct ArtworkTimelapse {
  std::string path;
  std::vector<std::string> takes;
  std::uint64_t bytes = 0;
  std::uint64_t seconds = 0;
  bool operator==(const ArtworkTimelapse&) const = default;
};

// The time-lapse of all finished takes of an artwork, reused while its takes are unchanged.
std::expected<ArtworkTimelapse, std::string> prepare_timelapse_job(const TimelapseJobParts& parts,
                                                                   const std::string& artwork_id);

}  // namespace tavrin::recording
