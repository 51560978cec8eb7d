// The commands that send files to the makers' web service, and the wiring of the three sync
// commands (prepare_segment_file, upload_segment, upload_process) into the dispatcher.
//
// Both upload commands refuse everything that does not look like their own kind of request before
// anything is sent: the token, the sizes and forms of the texts, the file's place in the library
// and its name, the address (endpoint_rule.h) and the file's size. Then the upload runner sends
// it. No state is kept; several uploads may run at once.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "recording/library.h"
#include "recording/progress.h"
#include "shell/dispatch/commands.h"
#include "sync/endpoint_rule.h"
#include "sync/segment_prep.h"
#include "sync/upload_runner.h"

namespace tavrin::sync {

inline constexpr std::string_view kSignInText = "Sign in required.";
inline constexpr std::string_view kSegmentUploadFailureText =
    "This segment could not be uploaded. The full recording stays on this Mac.";
inline constexpr std::string_view kSegmentWaitingText =
    "The website is not running, so this segment is waiting on this Mac.";
inline constexpr std::string_view kLapseRefusalText = "The time-lapse could not be uploaded.";
inline constexpr std::string_view kLapseSizeText =
    "That time-lapse could not be uploaded. The full recording stays on this Mac.";
inline constexpr std::string_view kLapseWaitingText =
    "The website is not running, so the time-lapse is waiting on this Mac.";
inline constexpr std::string_view kLapseFailureText =
    "The time-lapse could not be uploaded. The full recording stays on this Mac.";

struct UploadParts {
  recording::LibraryContext library;  // the roots and the take being recorded
  recording::ProgressSink progress;   // "up" reports
  std::string domain = std::string(makers_web_domain());
  CurlSetup curl;
};

// The blocking bodies.
std::expected<void, std::string> upload_segment_job(const UploadParts& parts,
                                                    const shell::UploadSegmentArgs& args);
std::expected<void, std::string> upload_process_job(const UploadParts& parts,
                                                    const shell::UploadProcessArgs& args);

// The compact JSON of the `takes` form field: [{"name":..,"recordedAt":..,"seconds":..},...].
std::string process_takes_field(const std::vector<shell::ProcessTake>& takes);

// Fills the slots of prepare_segment_file, upload_segment and upload_process. A body that ends
// without a result (it threw) answers its command's general failure text.
void bind_sync_commands(shell::CommandBodies& bodies, SegmentPrepParts prep, UploadParts upload);

}  // namespace tavrin::sync
