#include "shell/dispatch/dispatch.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <utility>

#include "shell/dispatch/args.h"

namespace tavrin::shell {
namespace {

// What a body came to: a value to answer, an error text, or nothing to answer (restarting).
using Outcome = std::expected<std::optional<Json>, std::string>;
// A body bound to its arguments, ready to run.
using BoundBody = std::move_only_function<Outcome()>;

Outcome outcome(Answer answer) {
  if (!answer) return std::unexpected(std::move(answer.error()));
  return std::optional<Json>(std::move(*answer));
}

Outcome outcome(RestartAnswer answer) {
  if (!answer) return std::unexpected(std::move(answer.error()));
  return std::optional<Json>();
}

// Binds a wired body to its arguments; an empty slot answers that the command is not available.
template <class Body, class... Args>
BoundBody bind(Command command, const Body& body, Args... args) {
  if (!body) {
    return [text = command_not_available(command_name(command))]() -> Outcome {
      return std::unexpected(text);
    };
  }
  return [body, ... args = std::move(args)]() -> Outcome { return outcome(body(args...)); };
}

// Reads the command's arguments in the order the page's contract gives them and binds the body.
// The first failing argument ends the reading; the body then never runs.
std::expected<BoundBody, std::string> prepare(Command command, const CommandBodies& b,
                                              const desktop::Invoke& call) {
  ArgReader in(call.name, call.payload);
  BoundBody body;
  using enum Command;
  switch (command) {
    case relaunch:
      body = bind(command, b.relaunch);
      break;
    case open_take:
      body = bind(command, b.open_take, in.string("path"));
      break;
    case list_takes:
      body = bind(command, b.list_takes, in.optional_string("artworkId"));
      break;
    case remove_take:
      body = bind(command, b.remove_take, in.string("path"));
      break;
    case open_window:
      body = bind(command, b.open_window);
      break;
    case hide_window:
      body = bind(command, b.hide_window);
      break;
    case list_windows:
      body = bind(command, b.list_windows);
      break;
    case sign_message:
      body = bind(command, b.sign_message, in.string("message"));
      break;
    case open_chooser:
      body = bind(command, b.open_chooser,
                  OpenChooserArgs{.artwork_id = in.string("artworkId"),
                                  .title = in.string("title"),
                                  .remembered_app = in.optional_string("rememberedApp"),
                                  .remembered_title = in.optional_string("rememberedTitle"),
                                  .select = in.optional_bool("select")});
      break;
    case glass_active:
      body = bind(command, b.glass_active, in.string("label"));
      break;
    case set_tray_menu:
      body = bind(command, b.set_tray_menu, in.tray_model("model"));
      break;
    case stop_recording:
      body = bind(command, b.stop_recording, in.u64("seconds"));
      break;
    case upload_process:
      body = bind(command, b.upload_process,
                  UploadProcessArgs{.path = in.string("path"),
                                    .url = in.string("url"),
                                    .token = in.string("token"),
                                    .minutes = in.i64("minutes"),
                                    .takes = in.process_takes("takes")});
      break;
    case upload_segment:
      body = bind(command, b.upload_segment,
                  UploadSegmentArgs{.path = in.string("path"),
                                    .url = in.string("url"),
                                    .token = in.string("token"),
                                    .manifest = in.string("manifest"),
                                    .signature = in.string("signature")});
      break;
    case set_tray_label:
      body = bind(command, b.set_tray_label, in.string("label"));
      break;
    case start_recording:
      body = bind(command, b.start_recording,
                  StartRecordingArgs{.artwork_id = in.string("artworkId"),
                                     .window_id = in.u32("windowId"),
                                     .microphone = in.boolean("microphone"),
                                     .system_audio = in.boolean("systemAudio"),
                                     .shows_cursor = in.boolean("showsCursor"),
                                     .quality = in.string("quality"),
                                     .title = in.string("title"),
                                     .source = in.string("source"),
                                     .shot = in.optional_string("shot"),
                                     .take = in.u32("take"),
                                     .started_at = in.i64("startedAt")});
      break;
    case chooser_session:
      body = bind(command, b.chooser_session);
      break;
    case reveal_recording:
      body = bind(command, b.reveal_recording, in.string("path"));
      break;
    case recording_preview:
      body = bind(command, b.recording_preview);
      break;
    case current_recording:
      body = bind(command, b.current_recording);
      break;
    case discard_recording:
      body = bind(command, b.discard_recording);
      break;
    case prepare_timelapse:
      body = bind(command, b.prepare_timelapse, in.string("artworkId"));
      break;
    case recorder_public_key:
      body = bind(command, b.recorder_public_key);
      break;
    case set_recording_paused:
      body = bind(command, b.set_recording_paused,
                  SetRecordingPausedArgs{.paused = in.boolean("paused"),
                                         .paused_ms = in.i64("pausedMs"),
                                         .paused_at = in.optional_i64("pausedAt")});
      break;
    case prepare_segment_file:
      body = bind(command, b.prepare_segment_file, in.string("path"));
      break;
    case open_screen_settings:
      body = bind(command, b.open_screen_settings);
      break;
    case screen_access_granted:
      body = bind(command, b.screen_access_granted);
      break;
    case request_screen_access:
      body = bind(command, b.request_screen_access);
      break;
    case input_access_granted:
      body = bind(command, b.input_access_granted);
      break;
    case request_input_access:
      body = bind(command, b.request_input_access);
      break;
    case check_recorder_update:
      body = bind(command, b.check_recorder_update, call.window);
      break;
    case install_recorder_update:
      body = bind(command, b.install_recorder_update, call.window);
      break;
  }
  if (in.failed()) return std::unexpected(in.failure());
  return body;
}

// One handled call on its way to its answer. A call dropped before it settled (its task refused
// or discarded by a runtime that is shutting down) is answered kShuttingDown as it goes, so every
// call gets its one answer; the resolver ignores any answer after the first.
class PendingCall {
 public:
  explicit PendingCall(desktop::Invoke call) : call_(std::move(call)) {}
  PendingCall(PendingCall&& other) noexcept
      : call_(std::move(other.call_)), settled_(std::exchange(other.settled_, true)) {}
  PendingCall& operator=(PendingCall&&) = delete;
  ~PendingCall() {
    if (!settled_) call_.resolver.reject(kShuttingDown);
  }

  const desktop::Invoke& call() const { return call_; }

  void settle(Outcome outcome) {
    settled_ = true;
    if (!outcome) return call_.resolver.reject(outcome.error());
    if (!outcome->has_value()) return;  // restarting: never answered
    auto text = write_json(**outcome);
    if (text) {
      call_.resolver.resolve_json(std::move(*text));
    } else {
      call_.resolver.reject(text.error());
    }
  }

 private:
  desktop::Invoke call_;
  bool settled_ = false;
};

// Reads the arguments and runs the body here, or (blocking commands) hands it to the blocking
// pool and settles from a continuation task.
void run(Command command, const CommandBodies& bodies, desktop::Runtime& runtime,
         PendingCall pending) {
  auto body = prepare(command, bodies, pending.call());
  if (!body) return pending.settle(std::unexpected(std::move(body.error())));
  if (command_mode(command) != Mode::blocking) return pending.settle((*body)());
  runtime.spawn_blocking(std::move(*body), [pending = std::move(pending)](Outcome done) mutable {
    pending.settle(std::move(done));
  });
}

}  // namespace

Dispatcher::Dispatcher(CommandBodies bodies, desktop::Runtime& runtime)
    : bodies_(std::make_shared<const CommandBodies>(std::move(bodies))), runtime_(runtime) {}

bool invoke_handler(Dispatcher& dispatcher, desktop::Invoke&& call) {
  const auto command = find_command(call.name);
  if (!command) return false;
  PendingCall pending(std::move(call));
  if (command_mode(*command) == Mode::sync) {
    // A body that throws has broken an invariant of its own (failures of normal use are values);
    // end the process with one line rather than let the exception into the desktop layer.
    try {
      run(*command, *dispatcher.bodies_, dispatcher.runtime_, std::move(pending));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "tavrin: command %s failed: %s\n", command_name(*command).data(),
                   e.what());
      std::abort();
    }
    return true;
  }
  // Arguments are read in the task, not here: the main thread only hands the call over. A refused
  // spawn drops the task, and with it the call, which then answers kShuttingDown.
  dispatcher.runtime_.spawn([command = *command, bodies = dispatcher.bodies_,
                             runtime = &dispatcher.runtime_,
                             pending = std::move(pending)]() mutable {
    run(command, *bodies, *runtime, std::move(pending));
  });
  return true;
}

}  // namespace tavrin::shell
