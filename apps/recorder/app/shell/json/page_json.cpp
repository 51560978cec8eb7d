/*
 * Turns recording, library, sync, permission and update results into the JSON objects the page
 * reads, with camelCase keys. Empty optionals are written as null, so their keys are still
 * present. The one exception is the stopping fields of the TakeNow overload, which appear only
 * while a take stops. list_windows_cli prints the capture window list as one JSON line on an
 * output stream. It returns 0, or 1 after a message on the error stream when listing, serializing
 * or writing fails.
 */
#include "shell/json/page_json.h"

#include <string>
#include <utility>

#include "tavrin/base/text.h"
#include "tavrin/seal/seal.h"

namespace tavrin::shell {
namespace {

// For example, an empty optional gives null and one holding 5 gives 5.
template <class T>
Json or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace

// One object per window, in the given order. thumbnail is null when the window has none.
Json capture_windows_json(const std::vector<permissions::CaptureWindow>& windows) {
  Json list = Json::array();
  for (const permissions::CaptureWindow& window : windows) {
    list.push_back(Json{{"id", window.id},
                        {"app", window.app},
                        {"title", window.title},
                        {"width", window.width},
                        {"height", window.height},
                        {"thumbnail", or_null(window.thumbnail)}});
  }
  return list;
}

// On failure the writer's own error text is passed back unchanged.
std::expected<std::string, std::string> serialize_capture_windows(
    const std::vector<permissions::CaptureWindow>& windows) {
  return write_json(capture_windows_json(windows));
}

Json take_entry_json(const recording::TakeEntry& entry) {
  Json answer = Json::object();
  answer["artworkId"] = entry.artwork_id;
  answer["path"] = entry.path;
  answer["recordedAt"] = entry.recorded_at;
  answer["seconds"] = or_null(entry.seconds);
  answer["sealed"] = entry.sealed;
  // The integrity is sent as the name take_integrity_text gives it, not as a number.
  answer["integrity"] = std::string(recording::take_integrity_text(entry.integrity));
  answer["aiUse"] = or_null(entry.ai_use);
  return answer;
}

Json take_entries_json(const std::vector<recording::TakeEntry>& entries) {
  Json answer = Json::array();
  for (const recording::TakeEntry& entry : entries) answer.push_back(take_entry_json(entry));
  return answer;
}

Json current_recording_json(const recording::CurrentRecording& recording) {
  Json answer = Json::object();
  answer["artworkId"] = recording.artwork_id;
  answer["title"] = recording.title;
  answer["source"] = recording.source;
  answer["shot"] = or_null(recording.shot);
  answer["take"] = recording.take;
  answer["startedAt"] = recording.started_at;
  answer["pausedMs"] = recording.paused_ms;
  answer["pausedAt"] = or_null(recording.paused_at);
  return answer;
}

// warning is null unless the take's facts were lost, so the page always finds the key.
Json stopped_take_json(const recording::StoppedTake& stopped) {
  Json answer = Json::object();
  answer["path"] = stopped.path;
  answer["warning"] =
      stopped.facts_lost ? Json(std::string(recording::kFactsNotWrittenText)) : Json(nullptr);
  return answer;
}

// stopping and path are added only while the take is stopping. Otherwise both keys are absent
// rather than false or null.
Json current_recording_json(const recording::TakeNow& now) {
  Json answer = current_recording_json(now.recording);
  if (now.stopping) {
    answer["stopping"] = true;
    answer["path"] = path_to_text(now.recording.path);
  }
  return answer;
}

Json artwork_timelapse_json(const recording::ArtworkTimelapse& timelapse) {
  Json answer = Json::object();
  answer["path"] = timelapse.path;
  answer["takes"] = timelapse.takes;
  answer["bytes"] = timelapse.bytes;
  answer["seconds"] = timelapse.seconds;
  return answer;
}

Json prepared_segment_json(const sync::PreparedSegment& segment) {
  Json answer = Json::object();
  answer["captureHash"] = segment.capture_hash;
  answer["uploadPath"] = segment.upload_path;
  answer["uploadHash"] = segment.upload_hash;
  answer["aiUse"] = or_null(segment.ai_use);
  answer["seconds"] = segment.seconds;
  answer["bytes"] = segment.bytes;
  return answer;
}

// update is null when no update was found. Inside it, notes is null when it has no notes.
Json update_check_json(const updates::UpdateCheck& check) {
  Json answer = Json::object();
  answer["currentVersion"] = check.current_version;
  answer["configured"] = check.configured;
  Json update = nullptr;
  if (check.update) {
    update = Json::object();
    update["version"] = check.update->version;
    update["notes"] = or_null(check.update->notes);
  }
  answer["update"] = std::move(update);
  return answer;
}

// other, and any value the switch does not list, gives an empty view.
std::string_view recording_failure_kind(recording::RecordingFailure kind) {
  switch (kind) {
    case recording::RecordingFailure::window_gone:
      return "window_gone";
    case recording::RecordingFailure::not_sealed:
      return "not_sealed";
    case recording::RecordingFailure::empty_take:
      return "empty_take";
    case recording::RecordingFailure::other:
      break;
  }
  return {};
}

Json recorder_progress_json(const library::RecorderProgress& progress) {
  Json payload = Json::object();
  // The phase is sent as the name phase_name gives it.
  payload["phase"] = library::phase_name(progress.phase);
  payload["done"] = progress.done;
  payload["total"] = progress.total;
  payload["bytes"] = progress.bytes;
  payload["outputSeconds"] = progress.output_seconds;
  return payload;
}

Json update_progress_json(const updates::UpdateProgress& progress) {
  Json payload = Json::object();
  payload["phase"] = progress.phase;
  payload["downloaded"] = progress.downloaded;
  payload["total"] = or_null(progress.total);
  return payload;
}

int list_windows_cli(permissions::CaptureAccess& library, std::FILE* out, std::FILE* err) {
  // Writes the text with a newline and flushes, so the message is out before the caller exits with
  // the 1 it returns.
  auto fail = [err](const std::string& text) {
    std::fputs((text + "\n").c_str(), err);
    std::fflush(err);
    return 1;
  };
  const auto windows = permissions::list_capture_windows(library);
  if (!windows) return fail(windows.error());
  const auto text = serialize_capture_windows(*windows);
  // A serialization failure reports kWindowsNotListed, not the writer's text.
  if (!text) return fail(permissions::kWindowsNotListed);
  // The whole list goes out as a single line.
  const std::string line = *text + "\n";
  // A closed or full standard output is a list that was not given.
  if (std::fwrite(line.data(), 1, line.size(), out) != line.size() || std::fflush(out) != 0) {
    return fail(permissions::kWindowsNotListed);
  }
  return 0;
}

// Uses the platform's capture access with the process's standard output and error.
int list_windows_cli() {
  return list_windows_cli(permissions::capture_library_access(), stdout, stderr);
}

}  // namespace tavrin::shell
