// The commands that send files to the makers' web service (upload_segment, upload_process), and the
// body of prepare_segment_file.
//
// Both upload commands refuse everything that does not look like their own kind of request before
// anything is sent: the token, the sizes and forms of the texts, the file's place in the library
// and its name, the address (endpoint_rule.h) and the file's size. Then the upload runner sends
// it. No state is kept; several uploads may run at once.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "library/library.h"
#include "library/progress.h"
#include "sync/endpoint_rule.h"
#include "sync/segment_prep.h"
#include "sync/upload_runner.h"

namespace tavrin::sync {

inline constexpr std::string_view kSignInText = "Sign in required.";
inline constexpr std::string_view kSegmentUploadFailureText =
    "This segment could not be uploaded. The full recording stays on this computer.";
inline constexpr std::string_view kSegmentWaitingText =
    "The website is not running, so this segment is waiting on this computer.";
inline constexpr std::string_view kLapseRefusalText = "The time-lapse could not be uploaded.";
inline constexpr std::string_view kLapseSizeText =
    "That time-lapse could not be uploaded. The full recording stays on this computer.";
inline constexpr std::string_view kLapseWaitingText =
    "The website is not running, so the time-lapse is waiting on this computer.";
inline constexpr std::string_view kLapseFailureText =
    "The time-lapse could not be uploaded. The full recording stays on this computer.";

// One take of an artwork's upload.
struct ProcessTake {
  std::string name;
  std::uint64_t recorded_at = 0;
  std::uint64_t seconds = 0;
  bool operator==(const ProcessTake&) const = default;
};

// The arguments of `upload_process`.
struct UploadProcessArgs {
  std::string path;  // the time-lapse's bytes (the page's text turned back)
  std::string url;
  std::string token;
  std::int64_t minutes = 0;
  std::vector<ProcessTake> takes;
};

// The arguments of `upload_segment`.
struct UploadSegmentArgs {
  std::string path;  // the take's or upload copy's bytes (the page's text turned back)
  std::string url;
  std::string token;
  std::string manifest;
  std::string signature;
};

struct UploadParts {
  library::LibraryContext library;  // the roots and the take being recorded
  library::ProgressSink progress;   // "up" reports
  std::string domain = std::string(makers_web_domain());
  CurlSetup curl;
};

// The blocking bodies.
std::expected<void, std::string> upload_segment_job(const UploadParts& parts,
                                                    const UploadSegmentArgs& args);
std::expected<void, std::string> upload_process_job(const UploadParts& parts,
                                                    const UploadProcessArgs& args);

// The compact JSON of the `takes` form field: [{"name":..,"recordedAt":..,"seconds":..},...].
std::string process_takes_field(const std::vector<ProcessTake>& takes);

// The bodies of the three commands: the jobs, where a job that ends without a result (it threw)
// answers its command's general failure text.
std::expected<PreparedSegment, std::string> prepare_segment_file(const SegmentPrepParts& parts,
                                                                 const std::string& path);
std::expected<void, std::string> upload_segment(const UploadParts& parts,
                                                const UploadSegmentArgs& args);
std::expected<void, std::string> upload_process(const UploadParts& parts,
                                                const UploadProcessArgs& args);

}  // namespace tavrin::sync
