/*
 * Turns the page's JSON arguments into typed command arguments, runs each command, and turns its
 * result into an Answer (a Json value or an error). The readers build argument structs with
 * MemberReader or ArgReader, and small adapters (done, text, take_path) shape the answers. The
 * register_* functions add each command by name with its Mode to the CommandRegistry.
 * register_app_commands wires everything: it creates the RecordingCommands kept in AppState, then
 * hands that object's library context and one progress sink to the library, time-lapse and sync
 * registrations. Handlers capture the app, the state and that library context by reference, so all
 * three must outlive the registry.
 */
#include "shell/commands.h"

#include <utility>

#include "library/progress.h"
#include "recording/stopped_clips.h"
#include "shell/json/page_json.h"
#include "sync/seal_check.h"
#include "tavrin/base/text.h"

namespace tavrin::shell {
namespace {

Read<TrayArtwork> read_tray_artwork(const Json& value, const std::string& path) {
  if (!value.is_object()) return std::unexpected(mismatch("an object", value, path));
  MemberReader in(value, path);
  // Both members go through the same reader, and finish answers the artwork only after every
  // member has been read.
  TrayArtwork artwork{.id = in.required("id", read_string),
                      .title = in.required("title", read_string)};
  return in.finish(std::move(artwork));
}

Read<TrayRecording> read_tray_recording(const Json& value, const std::string& path) {
  if (!value.is_object()) return std::unexpected(mismatch("an object", value, path));
  MemberReader in(value, path);
  // paused is read with read_bool, so a JSON boolean is required; a 0 or 1 does not take its
  // place.
  TrayRecording recording{.title = in.required("title", read_string),
                          .detail = in.required("detail", read_string),
                          .paused = in.required("paused", read_bool)};
  return in.finish(std::move(recording));
}

// A take of an upload: an object {name, recordedAt, seconds}, or an array of exactly these three
// values in this order.
Read<sync::ProcessTake> read_process_take(const Json& value, const std::string& path) {
  // The size is checked before indexing, so value[0] to value[2] stay in range; for example
  // ["a.mp4", 12, 30] gives name "a.mp4", recorded_at 12 and seconds 30, while a two-element array
  // is refused with "found 2 values".
  if (value.is_array()) {
    if (value.size() != 3) {
      return std::unexpected("expected an array of 3 values [name, recordedAt, seconds] at " +
                             path + ", found " + format_uint(value.size()) + " values");
    }
    // Each element's error carries its index in the path, such as "takes[1][2]", and the first
    // element that fails ends the read.
    auto name = read_string(value[0], path + "[0]");
    if (!name) return std::unexpected(std::move(name.error()));
    auto recorded_at = read_integer<std::uint64_t>(value[1], path + "[1]");
    if (!recorded_at) return std::unexpected(std::move(recorded_at.error()));
    auto seconds = read_integer<std::uint64_t>(value[2], path + "[2]");
    if (!seconds) return std::unexpected(std::move(seconds.error()));
    return sync::ProcessTake{
        .name = std::move(*name), .recorded_at = *recorded_at, .seconds = *seconds};
  }
  // A string, number, boolean or null is refused here, and the mismatch names both accepted
  // shapes.
  if (!value.is_object()) return std::unexpected(mismatch("an object or an array", value, path));
  MemberReader in(value, path);
  sync::ProcessTake take{.name = in.required("name", read_string),
                         .recorded_at = in.required("recordedAt", read_integer<std::uint64_t>),
                         .seconds = in.required("seconds", read_integer<std::uint64_t>)};
  return in.finish(std::move(take));
}

// The argument "path": the bytes of the path whose text the page was given (path_text).
std::string page_path(ArgReader& in) {
  // Each command with a "path" argument reads it through this helper, so the text the page holds
  // is always turned back into the path's bytes before use.
  return path_from_text(in.string("path"));
}

// The answer of a command without a result.
Answer done(const std::expected<void, std::string>& result) {
  if (!result) return std::unexpected(result.error());
  // A null Json is the page's success value when the command has nothing to return.
  return Json(nullptr);
}

// The answer of a command whose result is one text.
Answer text(std::expected<std::string, std::string> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return Json(std::move(*result));
}

// The answer of a start or a stop: the take's path, or the failure with its kind for the page.
Answer take_path(std::expected<std::string, recording::RecordingError> result) {
  // The RecordingError is split into its text and a kind name from recording_failure_kind, so the
  // page can branch on the kind and not parse the message.
  if (!result) {
    return std::unexpected(CommandError(std::move(result.error().text),
                                        std::string(recording_failure_kind(result.error().kind))));
  }
  return Json(std::move(*result));
}

// Reports of the recording, upload and time-lapse work, as "recorder-progress" to every window.
library::ProgressSink progress_to_every_window(desktop::App& app) {
  // The sink captures the App by reference, so it must not be called after the App is gone; every
  // report is converted by recorder_progress_json and emitted under one event name.
  return [&app](const library::RecorderProgress& progress) {
    app.emit(std::string(library::kRecorderProgressEvent), recorder_progress_json(progress));
  };
}

}  // namespace

// ---- Argument readers -----------------------------------------------------------------------

// `root` names the argument, so members read as "model.recording.title".
Read<TrayModel> read_tray_model(const Json& value, const std::string& root) {
  if (!value.is_object()) return std::unexpected(mismatch("an object", value, ""));
  MemberReader in(value, root);
  // recording, resume and selectedId may be absent, while artworks, notes and retry are read as
  // lists with the same element readers as the single members.
  TrayModel model{.recording = in.optional("recording", read_tray_recording),
                  .resume = in.optional("resume", read_tray_artwork),
                  .selected_id = in.optional("selectedId", read_string),
                  .artworks = in.list("artworks", read_tray_artwork),
                  .notes = in.list("notes", read_string),
                  .retry = in.list("retry", read_tray_artwork)};
  return in.finish(std::move(model));
}

Read<Json> read_stopped_clip_map(const Json& value, const std::string& root) {
  // The map is only checked here; on success the same Json is passed on unchanged.
  if (!recording::is_stopped_clip_map(value)) {
    return std::unexpected(mismatch("an object of lists of clips", value, root));
  }
  return value;
}

Read<std::vector<sync::ProcessTake>> read_process_takes(const Json& value,
                                                        const std::string& root) {
  if (!value.is_array()) return std::unexpected(mismatch("an array", value, ""));
  // Each element goes through read_process_take, so one list may mix object and array takes.
  return MemberReader::read_list<sync::ProcessTake>(value, root, read_process_take);
}

OpenChooserArgs read_open_chooser_args(ArgReader& in) {
  // artworkId and title are required; the remembered app, the remembered title and select are
  // optional.
  return OpenChooserArgs{.artwork_id = in.string("artworkId"),
                         .title = in.string("title"),
                         .remembered_app = in.optional_string("rememberedApp"),
                         .remembered_title = in.optional_string("rememberedTitle"),
                         .select = in.optional_bool("select")};
}

recording::StartRecordingArgs read_start_recording_args(ArgReader& in) {
  // Every member except shot is required; windowId and take are read as u32 and startedAt as i64.
  return recording::StartRecordingArgs{.artwork_id = in.string("artworkId"),
                                       .window_id = in.u32("windowId"),
                                       .microphone = in.boolean("microphone"),
                                       .system_audio = in.boolean("systemAudio"),
                                       .shows_cursor = in.boolean("showsCursor"),
                                       .quality = in.string("quality"),
                                       .title = in.string("title"),
                                       .source = in.string("source"),
                                       .shot = in.optional_string("shot"),
                                       .take = in.u32("take"),
                                       .started_at = in.i64("startedAt")};
}

recording::SetRecordingPausedArgs read_set_recording_paused_args(ArgReader& in) {
  // pausedAt is optional, while paused and pausedMs must always be sent.
  return recording::SetRecordingPausedArgs{.paused = in.boolean("paused"),
                                           .paused_ms = in.i64("pausedMs"),
                                           .paused_at = in.optional_i64("pausedAt")};
}

sync::UploadProcessArgs read_upload_process_args(ArgReader& in) {
  // path is converted by page_path, and takes is a composite value read with read_process_takes.
  return sync::UploadProcessArgs{
      .path = page_path(in),
      .url = in.string("url"),
      .token = in.string("token"),
      .minutes = in.i64("minutes"),
      .takes = in.composite<std::vector<sync::ProcessTake>>("takes", read_process_takes)};
}

sync::UploadSegmentArgs read_upload_segment_args(ArgReader& in) {
  return sync::UploadSegmentArgs{.path = page_path(in),
                                 .url = in.string("url"),
                                 .token = in.string("token"),
                                 .manifest = in.string("manifest"),
                                 .signature = in.string("signature")};
}

// ---- Bodies of the shell's own --------------------------------------------------------------

RestartAnswer relaunch(updates::UpdateState& updates, const std::function<void()>& restart) {
  auto guard = updates::ensure_updater_idle(updates);
  // When the guard cannot be taken, its error is answered and restart is never called.
  if (!guard) return std::unexpected(guard.error());
  // The guard stays held until the process is replaced: no install may begin in between.
  restart();
  // This answer reaches the page only if restart returns.
  return Restarting{};
}

// ---- Registrations ---------------------------------------------------------------------------

namespace {

// Readers of the commands with one argument.
std::string read_label(ArgReader& in) {
  return in.string("label");
}
std::string read_artwork_id(ArgReader& in) {
  return in.string("artworkId");
}
std::string read_window(ArgReader& in) {
  return in.window();
}

}  // namespace

void register_window_commands(CommandRegistry& registry, desktop::App& app, AppState& state) {
  registry.add("open_window", Mode::sync, [&app] { return open_window(app); });
  registry.add("hide_window", Mode::sync, [&app] { return hide_window(app); });
  // glass_active reads one "label" argument and only consults AppState.
  registry.add("glass_active", Mode::sync, read_label,
               [&state](const std::string& label) { return glass_active(state, label); });
  registry.add("chooser_session", Mode::sync, [&state] { return chooser_session(state); });
  // open_chooser is the one window command registered as a task.
  registry.add(
      "open_chooser", Mode::task, read_open_chooser_args,
      [&app, &state](const OpenChooserArgs& args) { return open_chooser(app, state, args); });
  registry.add(
      "set_tray_menu", Mode::sync,
      [](ArgReader& in) { return in.composite<TrayModel>("model", read_tray_model); },
      [&app, &state](const TrayModel& model) { return set_tray_menu(app, state, model); });
  registry.add("set_tray_label", Mode::sync, read_label,
               [&app](const std::string& label) { return set_tray_label(app, label); });
  registry.add("relaunch", Mode::sync,
               [&app, &state] { return relaunch(state.update, [&app] { app.restart(); }); });
}

void register_permission_commands(CommandRegistry& registry, permissions::CaptureAccess& library) {
  // The two access checks answer plain Json booleans and cannot fail.
  registry.add("screen_access_granted", Mode::sync, [&library]() -> Answer {
    return Json(permissions::screen_access_granted(library));
  });
  registry.add("input_access_granted", Mode::sync,
               [&library]() -> Answer { return Json(permissions::input_access_granted(library)); });
  registry.add("request_screen_access", Mode::sync, [&library]() -> Answer {
    // A failed request answers its error text; otherwise the page gets whether access was granted.
    auto granted = permissions::request_screen_access(library);
    if (!granted) return std::unexpected(granted.error());
    return Json(*granted);
  });
  registry.add("request_input_access", Mode::sync, [&library]() -> Answer {
    auto granted = permissions::request_input_access(library);
    if (!granted) return std::unexpected(granted.error());
    return Json(*granted);
  });
  registry.add("open_screen_settings", Mode::sync,
               [] { return done(permissions::open_screen_recording_settings()); });
  // A listing with pictures takes a good part of a second on a busy desktop and the artwork page
  // asks for one every 1.5 s: it runs on the blocking pool so the main loop keeps drawing.
  registry.add("list_windows", Mode::blocking, [&library]() -> Answer {
    auto windows = permissions::list_capture_windows(library);
    // A failed listing answers its error; a successful one is converted by capture_windows_json.
    if (!windows) return std::unexpected(windows.error());
    return capture_windows_json(*windows);
  });
}

void register_recording_commands(CommandRegistry& registry,
                                 recording::RecordingCommands& commands) {
  registry.add("start_recording", Mode::sync, read_start_recording_args,
               [&commands](const recording::StartRecordingArgs& args) {
                 // A failed start is reported through take_path, so the page sees the failure
                 // kind.
                 return take_path(commands.start_recording(args));
               });
  registry.add("set_recording_paused", Mode::sync, read_set_recording_paused_args,
               [&commands](const recording::SetRecordingPausedArgs& args) {
                 return done(commands.set_recording_paused(args));
               });
  registry.add("current_recording", Mode::sync, [&commands]() -> Answer {
    const auto now = commands.current_take();
    // Without a current take the page receives null, not an error.
    return now ? current_recording_json(*now) : Json(nullptr);
  });
  registry.add("discard_recording", Mode::sync,
               [&commands] { return done(commands.discard_recording()); });
  registry.add(
      "stop_recording", Mode::blocking, [](ArgReader& in) { return in.u64("seconds"); },
      [&commands](std::uint64_t seconds) -> Answer {
        // A stop failure is rewrapped through take_path, so the page gets the same kind-bearing
        // error as a start failure; a success is answered with stopped_take_json.
        auto stopped = commands.stop_recording(seconds);
        if (!stopped) return take_path(std::unexpected(std::move(stopped.error())));
        return stopped_take_json(*stopped);
      });
  registry.add(
      "list_takes", Mode::blocking, [](ArgReader& in) { return in.optional_string("artworkId"); },
      [&commands](const std::optional<std::string>& artwork_id) -> Answer {
        // Without artworkId, nullopt is passed on to list_takes.
        auto entries = commands.list_takes(artwork_id);
        if (!entries) return std::unexpected(std::move(entries.error()));
        return take_entries_json(*entries);
      });
}

void register_library_commands(CommandRegistry& registry, const library::LibraryContext& library,
                               recording::SystemOpener opener, recording::PreviewApi preview) {
  // The opener is captured by value and the library context by reference, so the context must
  // outlive these handlers.
  registry.add("open_take", Mode::sync, page_path, [&library, opener](const std::string& path) {
    return done(recording::open_take(library, opener, path));
  });
  registry.add("remove_take", Mode::sync, page_path, [&library](const std::string& path) {
    return done(recording::remove_take(library, path));
  });
  registry.add("reveal_recording", Mode::sync, page_path,
               [&library, opener](const std::string& path) {
                 return done(recording::reveal_recording(library, opener, path));
               });
  registry.add("recording_preview", Mode::sync, [preview]() -> Answer {
    // A missing picture answers null, not an error.
    auto picture = recording::recording_preview(preview);
    return picture ? Json(std::move(*picture)) : Json(nullptr);
  });
  // On the main thread, one after another: the file takes the page's writes in their order.
  registry.add("read_stopped_clips", Mode::sync,
               [&library]() -> Answer { return recording::read_stopped_clips(library); });
  registry.add(
      "write_stopped_clips", Mode::sync,
      [](ArgReader& in) { return in.composite<Json>("clips", read_stopped_clip_map); },
      [&library](const Json& clips) {
        return done(recording::write_stopped_clips(library, clips));
      });
}

void register_timelapse_commands(CommandRegistry& registry, recording::TimelapseJobParts parts) {
  // The parts are moved into one shared const object, so every copy of the handler uses the same
  // parts without copying them.
  auto shared = std::make_shared<const recording::TimelapseJobParts>(std::move(parts));
  registry.add("prepare_timelapse", Mode::blocking, read_artwork_id,
               [shared](const std::string& artwork_id) -> Answer {
                 // A failure answers its text; a time-lapse is converted by
                 // artwork_timelapse_json.
                 auto timelapse = recording::prepare_timelapse_job(*shared, artwork_id);
                 if (!timelapse) return std::unexpected(std::move(timelapse.error()));
                 return artwork_timelapse_json(*timelapse);
               });
}

void register_sync_commands(CommandRegistry& registry, sync::SegmentPrepParts prep,
                            sync::UploadParts upload) {
  // Preparation and upload parts are shared the same way; upload_segment and upload_process share
  // one UploadParts.
  auto prep_parts = std::make_shared<const sync::SegmentPrepParts>(std::move(prep));
  auto upload_parts = std::make_shared<const sync::UploadParts>(std::move(upload));
  registry.add("prepare_segment_file", Mode::blocking, page_path,
               [prep_parts](const std::string& path) -> Answer {
                 // A prepared segment is answered through prepared_segment_json, and its failure
                 // as the error text.
                 auto segment = sync::prepare_segment_file(*prep_parts, path);
                 if (!segment) return std::unexpected(std::move(segment.error()));
                 return prepared_segment_json(*segment);
               });
  registry.add("upload_segment", Mode::blocking, read_upload_segment_args,
               [upload_parts](const sync::UploadSegmentArgs& args) {
                 return done(sync::upload_segment(*upload_parts, args));
               });
  registry.add("upload_process", Mode::blocking, read_upload_process_args,
               [upload_parts](const sync::UploadProcessArgs& args) {
                 return done(sync::upload_process(*upload_parts, args));
               });
}

void register_key_commands(CommandRegistry& registry, sync::DeviceKey& key) {
  // The device key is captured by reference and must outlive the registry; both commands answer
  // one text or its error.
  registry.add("recorder_public_key", Mode::sync,
               [&key] { return text(sync::recorder_public_key(key)); });
  registry.add(
      "sign_message", Mode::sync, [](ArgReader& in) { return in.string("message"); },
      [&key](const std::string& message) { return text(sync::sign_message(message, key)); });
}

void register_update_commands(CommandRegistry& registry, updates::UpdateState& state,
                              std::shared_ptr<const updates::UpdateEnvironment> env) {
  // Both update commands run as tasks and take the window name read by read_window.
  registry.add("check_recorder_update", Mode::task, read_window,
               [&state, env](const std::string& window) -> Answer {
                 auto check = updates::check_recorder_update(state, *env, window);
                 if (!check) return std::unexpected(std::move(check.error()));
                 return update_check_json(*check);
               });
  registry.add("install_recorder_update", Mode::task, read_window,
               [&state, env](const std::string& window) -> RestartAnswer {
                 // On success the page gets Restarting{}; the restart itself comes from the
                 // environment's restart closure.
                 auto installed = updates::install_recorder_update(state, *env, window);
                 if (!installed) return std::unexpected(installed.error());
                 return Restarting{};
               });
}

void register_app_commands(CommandRegistry& registry, desktop::App& app, AppState& state) {
  register_window_commands(registry, app, state);
  // The permission commands get the capture library's access object, which they capture by
  // reference.
  register_permission_commands(registry, permissions::capture_library_access());

  // One sink serves recording, time-lapse and sync work, so all their reports reach every window
  // under the same event.
  const library::ProgressSink progress = progress_to_every_window(app);
  // Only the shared state, the update state and the progress sink are supplied here; library,
  // capture and clock_ms are left empty and key is null.
  state.recording = std::make_unique<recording::RecordingCommands>(
      recording::RecordingCommands::Parts{.state = state.recorder,
                                          .updates = state.update,
                                          .library = {},
                                          .capture = {},
                                          .key = nullptr,
                                          .progress = progress,
                                          .clock_ms = {}});
  // This reference points into the RecordingCommands owned by state.recording; the handlers below
  // capture it, so state.recording must stay set while they can run.
  const library::LibraryContext& library = state.recording->library();
  register_recording_commands(registry, *state.recording);
  register_library_commands(registry, library, recording::SystemOpener::system(),
                            recording::PreviewApi::capture_library());
  register_timelapse_commands(
      registry, {.library = library, .progress = progress, .api = {}, .verify_seal = {}});

  // Upload copies are time-lapses of single takes, made by the time-lapse module.
  const sync::UploadCopyMaker upload_copies{
      .is_current = recording::lapse_is_current,
      .prepare = [](const std::filesystem::path& take, const std::filesystem::path& copy,
                    const library::ProgressSink& sink) {
        // The copy maker passes only the sink, so upload copies also use the default LapseApi.
        return recording::prepare_recording_timelapse(take, copy, sink);
      }};
  register_sync_commands(
      registry,
      sync::SegmentPrepParts{
          .library = library, .key = nullptr, .copy = upload_copies, .progress = progress},
      sync::UploadParts{.library = library, .progress = progress});
  // The key commands are registered last and get the capture library's device key.
  register_key_commands(registry, sync::capture_device_key());

  // Settings and version from the context, progress to the window `main`, the restart on the
  // main thread (the install runs as a task).
  auto update_env = std::make_shared<updates::UpdateEnvironment>();
  update_env->plugins = app.context().plugins;
  update_env->current_version = app.context().version;
  // The closure reads state.recorder when it is called, not when it is registered.
  update_env->has_recording = [&state] { return state.recorder.has_recording(); };
  update_env->emit_progress = [&app](const updates::UpdateProgress& progress) {
    app.emit_to("main", updates::kUpdateProgressEvent, update_progress_json(progress));
  };
  // The result of run_on_main_sync is discarded; the call only routes app.restart onto the main
  // thread.
  update_env->restart = [&app] { (void)app.run_on_main_sync([&app] { app.restart(); }); };
  register_update_commands(registry, state.update, std::move(update_env));
}

}  // namespace tavrin::shell
