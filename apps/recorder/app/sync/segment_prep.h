// Preparing one take for a signed segment upload (`prepare_segment_file`): the take must be a
// finished take of the local library whose seal (if any) still holds; it is digested, its upload
// copy (a time-lapse of at most 80 MB beside it) is made or reused and digested too, and the page
// gets both digests to put into the manifest it signs.
//
// Progress goes out as "recorder-progress" phase "read" (and "lapse" while a copy is built).
// Two preparations of the same take are serialised, so one never replaces the upload copy while
// the other digests it (which would sign a digest of a file that is not the one sent).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "library/library.h"
#include "library/progress.h"
#include "sync/device_key.h"

namespace tavrin::sync {

inline constexpr std::string_view kSegmentFailureText = "This segment could not be uploaded.";
inline constexpr std::string_view kNotFinishedText =
    "This recording did not finish saving and cannot be synced. Its file stays on this computer.";

struct PreparedSegment {
  std::string capture_hash;  // SHA-256 of the take, 64 lowercase hex digits
  std::string upload_path;   // the upload copy, as the page reads it (library::path_text)
  std::string upload_hash;   // SHA-256 of the upload copy
  std::optional<std::string> ai_use;
  std::uint64_t seconds = 0;  // the upload copy's whole seconds, at least 1
  std::uint64_t bytes = 0;    // the upload copy's size
  bool operator==(const PreparedSegment&) const = default;
};

// Making a take's upload copy: the time-lapse module's work, reached through this seam.
struct UploadCopyMaker {
  // Whether the copy at `copy` may be reused for `take` as it is.
  std::function<bool(const std::filesystem::path& take, const std::filesystem::path& copy)>
      is_current;
  // Makes (or keeps) a current copy and answers its whole seconds, or the user-facing error text.
  std::function<std::expected<std::uint64_t, std::string>(const std::filesystem::path& take,
                                                          const std::filesystem::path& copy,
                                                          const library::ProgressSink& sink)>
      prepare;
};

struct SegmentPrepParts {
  library::LibraryContext library;  // the roots, the take being recorded, the app-data folder
  DeviceKey* key = nullptr;         // nullptr: the capture library's
  UploadCopyMaker copy;
  library::ProgressSink progress;
};

// The blocking body of `prepare_segment_file`.
std::expected<PreparedSegment, std::string> prepare_segment_file_job(const SegmentPrepParts& parts,
                                                                     std::string_view path);

}  // namespace tavrin::sync
