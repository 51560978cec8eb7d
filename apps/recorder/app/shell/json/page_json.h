// The page's JSON: every domain value that a command answers or an event carries becomes JSON
// here, and nowhere else. The domain modules answer typed values and report progress as typed
// values; the shell's command bodies and event sinks hand them to these functions, and the
// dispatcher writes the result once, compactly. The `--list-windows` command line prints the
// window list with the same writer.
//
// Keys are camelCase in the order the page reads them; a value that is absent is written as null
// (never left out), so the page sees one shape for each answer.
#pragma once

#include <cstdio>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "library/progress.h"
#include "permissions/permissions.h"
#include "recording/recorder_state.h"
#include "recording/recording_commands.h"
#include "recording/takes.h"
#include "recording/timelapse.h"
#include "sync/segment_prep.h"
#include "tavrin/base/json.h"
#include "updates/update_commands.h"

namespace tavrin::shell {

// ---- Answers -------------------------------------------------------------------------------

// `list_windows`: [{"id","app","title","width","height","thumbnail"|null}, ...].
Json capture_windows_json(const std::vector<permissions::CaptureWindow>& windows);
// The same as one compact JSON text ("[]" for none).
std::expected<std::string, std::string> serialize_capture_windows(
    const std::vector<permissions::CaptureWindow>& windows);

// `list_takes`: [{"artworkId","path","recordedAt","seconds"|null,"sealed","integrity",
// "aiUse"|null}, ...].
Json take_entry_json(const recording::TakeEntry& entry);
Json take_entries_json(const std::vector<recording::TakeEntry>& entries);

// `current_recording` (the path is not part of it): {"artworkId","title","source","shot"|null,
// "take","startedAt","pausedMs","pausedAt"|null}.
Json current_recording_json(const recording::CurrentRecording& recording);
// While the take's stop is under way the same object follows with "stopping":true and the take's
// "path", under which its clip is saved once the stop has ended.
Json current_recording_json(const recording::TakeNow& now);

// `stop_recording`: {"path","warning"}: warning is null, or the text that says the take was kept
// and sealed without its facts.
Json stopped_take_json(const recording::StoppedTake& stopped);

// `prepare_timelapse`: {"path","takes","bytes","seconds"}.
Json artwork_timelapse_json(const recording::ArtworkTimelapse& timelapse);

// `prepare_segment_file`: {"captureHash","uploadPath","uploadHash","aiUse"|null,"seconds",
// "bytes"}.
Json prepared_segment_json(const sync::PreparedSegment& segment);

// `check_recorder_update`: {"currentVersion","configured","update":null|{"version","notes"|null}}.
Json update_check_json(const updates::UpdateCheck& check);

// ---- Failure kinds ---------------------------------------------------------------------------

// The `kind` that crosses the bridge beside the error text of a failure the page tells apart:
// "window_gone", "not_sealed", "empty_take"; empty for every other failure.
std::string_view recording_failure_kind(recording::RecordingFailure kind);

// ---- Event payloads --------------------------------------------------------------------------

// "recorder-progress": {"phase","done","total","bytes","outputSeconds"}.
Json recorder_progress_json(const library::RecorderProgress& progress);

// "update-progress": {"phase","downloaded","total"|null}.
Json update_progress_json(const updates::UpdateProgress& progress);

// ---- The command line ------------------------------------------------------------------------

// `--list-windows`: the list as one line of JSON on `out` and 0, or an error text and a line feed
// on `err` and 1 (also when the list cannot be written).
int list_windows_cli(permissions::CaptureAccess& library, std::FILE* out, std::FILE* err);
int list_windows_cli();  // the capture library, standard output and standard error

}  // namespace tavrin::shell
