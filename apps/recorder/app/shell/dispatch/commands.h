// The 32 commands the page can call: their names and modes, their typed arguments, and the slots
// where the application wires in what each command does.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavrin/base/json.h"
#include "tavrin/desktop/invoke.h"

namespace tavrin::shell {

enum class Command : std::uint8_t {
  relaunch,
  open_take,
  list_takes,
  remove_take,
  open_window,
  hide_window,
  list_windows,
  sign_message,
  open_chooser,
  glass_active,
  set_tray_menu,
  stop_recording,
  upload_process,
  upload_segment,
  set_tray_label,
  start_recording,
  chooser_session,
  reveal_recording,
  recording_preview,
  current_recording,
  discard_recording,
  prepare_timelapse,
  recorder_public_key,
  set_recording_paused,
  prepare_segment_file,
  open_screen_settings,
  screen_access_granted,
  request_screen_access,
  input_access_granted,
  request_input_access,
  check_recorder_update,
  install_recorder_update,
};
inline constexpr std::size_t kCommandCount = 32;

enum class Mode : std::uint8_t {
  // Runs inside the dispatcher on the calling (main) thread and has answered when it returns.
  sync,
  // A task of the async runtime: reads its arguments and runs its body there.
  task,
  // A task that reads its arguments, then hands its body (file, video or upload work) to the
  // blocking pool and is answered from a continuation, holding no worker while it waits.
  blocking,
};

std::string_view command_name(Command command);
Mode command_mode(Command command);
// Exact, case-sensitive match of the whole name; no trimming, no prefixes.
std::optional<Command> find_command(std::string_view name);

// The framework's answer to a call that no command handles lives with the call itself.
using desktop::command_not_found;
// The answer of a command whose body this build does not wire in.
std::string command_not_available(std::string_view name);
// The answer of a call whose task was dropped because the application is shutting down.
inline constexpr char kShuttingDown[] = "Tavrin is shutting down.";

// ---- Typed arguments ------------------------------------------------------------------------

// One artwork in the status-item menu.
struct TrayArtwork {
  std::string id;
  std::string title;
  bool operator==(const TrayArtwork&) const = default;
};

// The take in progress, as the status-item menu shows it.
struct TrayRecording {
  std::string title;
  std::string detail;  // may be empty
  bool paused = false;
  bool operator==(const TrayRecording&) const = default;
};

// The status-item menu model the page computes. Absent or null optional members are none; absent
// lists are empty.
struct TrayModel {
  std::optional<TrayRecording> recording;
  std::optional<TrayArtwork> resume;
  std::optional<std::string> selected_id;
  std::vector<TrayArtwork> artworks;
  std::vector<std::string> notes;
  std::vector<TrayArtwork> retry;
  bool operator==(const TrayModel&) const = default;
};

// One take of an artwork's upload.
struct ProcessTake {
  std::string name;
  std::uint64_t recorded_at = 0;
  std::uint64_t seconds = 0;
  bool operator==(const ProcessTake&) const = default;
};

struct OpenChooserArgs {
  std::string artwork_id;
  std::string title;
  std::optional<std::string> remembered_app;
  std::optional<std::string> remembered_title;
  std::optional<bool> select;
};

struct UploadProcessArgs {
  std::string path;
  std::string url;
  std::string token;
  std::int64_t minutes = 0;
  std::vector<ProcessTake> takes;
};

struct UploadSegmentArgs {
  std::string path;
  std::string url;
  std::string token;
  std::string manifest;
  std::string signature;
};

struct StartRecordingArgs {
  std::string artwork_id;
  std::uint32_t window_id = 0;
  bool microphone = false;
  bool system_audio = false;
  bool shows_cursor = false;
  std::string quality;
  std::string title;
  std::string source;
  std::optional<std::string> shot;
  std::uint32_t take = 0;
  std::int64_t started_at = 0;
};

struct SetRecordingPausedArgs {
  bool paused = false;
  std::int64_t paused_ms = 0;
  std::optional<std::int64_t> paused_at;
};

// ---- Bodies -----------------------------------------------------------------------------------

// A body's answer: the result as JSON (null for a command without a result), or one error text
// that the page shows unchanged.
using Answer = std::expected<Json, std::string>;

// `relaunch` and `install_recorder_update` restart the application when they succeed and never
// answer: such a body returns Restarting (or does not return at all), and the call stays
// unanswered. A failure is an error text as usual.
struct Restarting {};
using RestartAnswer = std::expected<Restarting, std::string>;

// What each command does, with its arguments already read and typed. The dispatcher stays free of
// the application's state: a body that needs `RecorderState`, `ChooserState`, `UpdateState` or the
// desktop layer captures a reference to it when the application wires it in. `window` is the
// label of the calling window.
//
// Threads: sync bodies run on the main thread. Task and blocking bodies run on runtime threads,
// several at once (two calls of one command are not serialised): they must reach shared data only
// through its locks. The slots are copied into each call, so wire them before building the
// Dispatcher and do not change them afterwards.
//
// An empty slot answers command_not_available(name), after the arguments have been read.
struct CommandBodies {
  std::function<RestartAnswer()> relaunch;
  std::function<Answer(const std::string& path)> open_take;
  std::function<Answer(const std::optional<std::string>& artwork_id)> list_takes;  // blocking
  std::function<Answer(const std::string& path)> remove_take;
  std::function<Answer()> open_window;
  std::function<Answer()> hide_window;
  std::function<Answer()> list_windows;
  std::function<Answer(const std::string& message)> sign_message;
  std::function<Answer(const OpenChooserArgs&)> open_chooser;  // task
  std::function<Answer(const std::string& label)> glass_active;
  std::function<Answer(const TrayModel& model)> set_tray_menu;
  std::function<Answer(std::uint64_t seconds)> stop_recording;     // blocking
  std::function<Answer(const UploadProcessArgs&)> upload_process;  // blocking
  std::function<Answer(const UploadSegmentArgs&)> upload_segment;  // blocking
  std::function<Answer(const std::string& label)> set_tray_label;
  std::function<Answer(const StartRecordingArgs&)> start_recording;
  std::function<Answer()> chooser_session;
  std::function<Answer(const std::string& path)> reveal_recording;
  std::function<Answer()> recording_preview;
  std::function<Answer()> current_recording;
  std::function<Answer()> discard_recording;
  std::function<Answer(const std::string& artwork_id)> prepare_timelapse;  // blocking
  std::function<Answer()> recorder_public_key;
  std::function<Answer(const SetRecordingPausedArgs&)> set_recording_paused;
  std::function<Answer(const std::string& path)> prepare_segment_file;  // blocking
  std::function<Answer()> open_screen_settings;
  std::function<Answer()> screen_access_granted;
  std::function<Answer()> request_screen_access;
  std::function<Answer()> input_access_granted;
  std::function<Answer()> request_input_access;
  std::function<Answer(const std::string& window)> check_recorder_update;           // task
  std::function<RestartAnswer(const std::string& window)> install_recorder_update;  // task
};

}  // namespace tavrin::shell
