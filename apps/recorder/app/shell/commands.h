// The application's commands, each registered once by name with its mode, its argument reader and
// its body. The domain modules (recording, sync, updates, permissions) give typed values; the
// bodies here turn them into the page's JSON answers, and only here.
//
// A new command: its typed function goes in its domain module; its registration goes in the
// register_*_commands group of that module below (with a read_*_args function when it reads more
// than one key), its answer written by shell/json; its contract goes in the page's command table
// (bridge/commands.ts), which the page's tests compare with the registry's table as the build
// writes it (command_table.cpp).
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "permissions/permissions.h"
#include "recording/library_commands.h"
#include "recording/recording_commands.h"
#include "recording/timelapse.h"
#include "shell/dispatch/registry.h"
#include "shell/state.h"
#include "shell/tray.h"
#include "shell/windows.h"
#include "sync/device_key.h"
#include "sync/upload_commands.h"
#include "tavrin/desktop/app.h"
#include "updates/update_commands.h"

namespace tavrin::shell {

// ---- Argument readers of the commands with several or structured arguments -------------------

// Converters for ArgReader::composite: a status-item menu model, the takes of an upload, and the
// stopped clips.
Read<TrayModel> read_tray_model(const Json& value, const std::string& root);
Read<std::vector<sync::ProcessTake>> read_process_takes(const Json& value, const std::string& root);
Read<Json> read_stopped_clip_map(const Json& value, const std::string& root);

OpenChooserArgs read_open_chooser_args(ArgReader& in);
recording::StartRecordingArgs read_start_recording_args(ArgReader& in);
recording::SetRecordingPausedArgs read_set_recording_paused_args(ArgReader& in);
sync::UploadProcessArgs read_upload_process_args(ArgReader& in);
sync::UploadSegmentArgs read_upload_segment_args(ArgReader& in);

// ---- Bodies of the shell's own -----------------------------------------------------------------

// `relaunch`: with the update guard held (no install may start meanwhile) calls `restart`, which
// normally never returns. Refused with "Wait for the update to finish." while an install runs.
RestartAnswer relaunch(updates::UpdateState& updates, const std::function<void()>& restart);

// ---- Registrations, by module ------------------------------------------------------------------
//
// What a group is given (and what its bodies hold a reference to) must outlive the dispatcher and
// its tasks.

// The windows: showing and hiding the main window, the glass question, the chooser window and its
// session, the status item's menu and title, and the relaunch.
void register_window_commands(CommandRegistry& registry, desktop::App& app, AppState& state);

// The capture library's accesses (asked and requested), their settings pane, and the window list.
void register_permission_commands(CommandRegistry& registry, permissions::CaptureAccess& library);

// A take from start to stop (or discard), the running take, and the list of takes.
void register_recording_commands(CommandRegistry& registry, recording::RecordingCommands& commands);

// A take's file: opening, removing and revealing it, the recording preview, and the stopped clips
// that wait for their decision.
void register_library_commands(CommandRegistry& registry, const library::LibraryContext& library,
                               recording::SystemOpener opener, recording::PreviewApi preview);

// The time-lapse of an artwork's takes.
void register_timelapse_commands(CommandRegistry& registry, recording::TimelapseJobParts parts);

// Sending to the web service: a segment's file prepared and sent, and the process upload. A body
// that ends without a result (it threw) answers its command's general failure text.
void register_sync_commands(CommandRegistry& registry, sync::SegmentPrepParts prep,
                            sync::UploadParts upload);

// The device key: its public half and a signature.
void register_key_commands(CommandRegistry& registry, sync::DeviceKey& key);

// The update check and install; both get the calling window's label.
void register_update_commands(CommandRegistry& registry, updates::UpdateState& state,
                              std::shared_ptr<const updates::UpdateEnvironment> env);

// Every command of the application, over its real parts: makes the recording commands
// (`state.recording`), whose progress reports, like those of the uploads and time-lapses, go to
// every window; update progress goes to the window `main`.
void register_app_commands(CommandRegistry& registry, desktop::App& app, AppState& state);

}  // namespace tavrin::shell
