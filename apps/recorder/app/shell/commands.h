// The application's commands, each registered once by name with its mode, its argument reader and
// its body. The domain modules (recording, sync, updates, permissions) give typed values; the
// bodies here turn them into the page's JSON answers, and only here.
//
// A new command: its typed function goes in its domain module; its registration goes in the
// register_*_commands group of that module below (with a read_*_args function when it reads more
// than one key), its answer written by shell/json; its name and types go in the page's command
// table, which windows_test compares with the registered names.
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

// Converters for ArgReader::composite: a status-item menu model, and the takes of an upload.
Read<TrayModel> read_tray_model(const Json& value, const std::string& root);
Read<std::vector<sync::ProcessTake>> read_process_takes(const Json& value, const std::string& root);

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

// open_window, hide_window, glass_active, chooser_session, open_chooser, set_tray_menu,
// set_tray_label and relaunch.
void register_window_commands(CommandRegistry& registry, desktop::App& app, AppState& state);

// screen_access_granted, request_screen_access, input_access_granted, request_input_access,
// open_screen_settings and list_windows.
void register_permission_commands(CommandRegistry& registry, permissions::CaptureAccess& library);

// start_recording, set_recording_paused, current_recording, discard_recording, stop_recording
// and list_takes.
void register_recording_commands(CommandRegistry& registry, recording::RecordingCommands& commands);

// open_take, remove_take, reveal_recording and recording_preview.
void register_library_commands(CommandRegistry& registry, const library::LibraryContext& library,
                               recording::SystemOpener opener, recording::PreviewApi preview);

// prepare_timelapse.
void register_timelapse_commands(CommandRegistry& registry, recording::TimelapseJobParts parts);

// prepare_segment_file, upload_segment and upload_process. A body that ends without a result (it
// threw) answers its command's general failure text.
void register_sync_commands(CommandRegistry& registry, sync::SegmentPrepParts prep,
                            sync::UploadParts upload);

// recorder_public_key and sign_message.
void register_key_commands(CommandRegistry& registry, sync::DeviceKey& key);

// check_recorder_update and install_recorder_update; both get the calling window's label.
void register_update_commands(CommandRegistry& registry, updates::UpdateState& state,
                              std::shared_ptr<const updates::UpdateEnvironment> env);

// Every command of the application, over its real parts: makes the recording commands
// (`state.recording`), whose progress reports, like those of the uploads and time-lapses, go to
// every window; update progress goes to the window `main`.
void register_app_commands(CommandRegistry& registry, desktop::App& app, AppState& state);

}  // namespace tavrin::shell
