#include "shell/startup.h"

#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "recording/timelapse.h"
#include "shell/context.h"
#include "shell/dispatch/dispatch.h"
#include "shell/library_commands.h"
#include "shell/permissions/permissions.h"
#include "shell/tray.h"
#include "shell/windows.h"
#include "sync/seal_check.h"
#include "sync/upload_commands.h"
#include "updates/update_commands.h"

extern const tavrin::desktop::AssetTable tavrin_page_assets;

namespace tavrin::shell {

using desktop::App;

void fatal(const std::string& message) {
  std::string line = message + "\n";
  (void)!::write(STDERR_FILENO, line.data(), line.size());
  _exit(1);
}

desktop::Context generate_context_closure() {
  return build_app_context(tavrin_page_assets);
}

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

// The context is built on a thread of its own with a large stack while this thread waits.
desktop::Context build_context_on_thread() {
  struct Job {
    desktop::Context context;
  } job;
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, kContextStack) != 0 ||
      pthread_create(
          &thread, &attr,
          [](void* p) -> void* {
            static_cast<Job*>(p)->context = generate_context_closure();
            return nullptr;
          },
          &job) != 0) {
    fatal("unable to create thread with 8MiB stack");
  }
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  return std::move(job.context);
}

}  // namespace

CommandBodies shell_command_bodies(App& app, AppState& state) {
  CommandBodies bodies;
  bodies.open_window = [&app] { return open_window(app); };
  bodies.hide_window = [&app] { return hide_window(app); };
  bodies.glass_active = [&state](const std::string& label) { return glass_active(state, label); };
  bodies.chooser_session = [&state] { return chooser_session(state); };
  bodies.open_chooser = [&app, &state](const OpenChooserArgs& args) {
    return open_chooser(app, state, args);
  };
  // The permission commands and the window list.
  wire_permission_commands(bodies);
  // The status item's menu and title.
  bodies.set_tray_menu = [&app](const TrayModel& model) { return set_tray_menu(app, model); };
  bodies.set_tray_label = [&app](const std::string& label) { return set_tray_label(app, label); };

  // The recording commands; their progress reports go to every window.
  state.recording =
      std::make_unique<recording::RecordingCommands>(recording::RecordingCommands::Parts{
          .state = state.recorder,
          .updates = state.update,
          .library = {},
          .capture = {},
          .key = nullptr,
          .progress =
              [&app](const recording::RecorderProgress& progress) {
                auto payload = parse_json(recording::recorder_progress_json(progress));
                if (payload)
                  app.emit(std::string(recording::kRecorderProgressEvent), std::move(*payload));
              },
          .clock_ms = {}});
  recording::bind_recording_commands(bodies, *state.recording);

  // Preparing a take for upload and the two uploads; their progress goes to every window too.
  const recording::ProgressSink sync_progress =
      [&app](const recording::RecorderProgress& progress) {
        auto payload = parse_json(recording::recorder_progress_json(progress));
        if (payload) app.emit(std::string(recording::kRecorderProgressEvent), std::move(*payload));
      };
  // Upload copies are time-lapses of single takes, made by the time-lapse module.
  const sync::UploadCopyMaker upload_copies{
      .is_current = recording::lapse_is_current,
      .prepare = [](const std::filesystem::path& take, const std::filesystem::path& copy,
                    const recording::ProgressSink& progress) {
        return recording::prepare_recording_timelapse(take, copy, progress);
      }};
  sync::bind_sync_commands(
      bodies,
      sync::SegmentPrepParts{.library = state.recording->library(),
                             .key = nullptr,
                             .copy = upload_copies,
                             .progress = sync_progress},
      sync::UploadParts{.library = state.recording->library(), .progress = sync_progress});
  // The library's file commands, the live preview and relaunch.
  wire_library_commands(bodies, app, state);
  // The time-lapse of an artwork's takes (a blocking command: it runs as a task).
  bodies.prepare_timelapse = [&state, sync_progress](const std::string& artwork_id) -> Answer {
    return recording::prepare_timelapse_job({.library = state.recording->library(),
                                             .progress = sync_progress,
                                             .api = {},
                                             .verify_seal = {}},
                                            artwork_id);
  };

  // The device key.
  bodies.recorder_public_key = []() -> Answer {
    auto key = sync::recorder_public_key();
    if (!key) return std::unexpected(key.error());
    return Json(std::move(*key));
  };
  bodies.sign_message = [](const std::string& message) -> Answer {
    auto signature = sync::sign_message(message);
    if (!signature) return std::unexpected(signature.error());
    return Json(std::move(*signature));
  };

  // The update commands: settings and version from the context, progress to the window `main`,
  // the restart on the main thread (the install runs as a task).
  auto update_env = std::make_shared<updates::UpdateEnvironment>();
  update_env->plugins = app.context().plugins;
  update_env->current_version = app.context().version;
  update_env->has_recording = [&state] { return state.recorder.has_recording(); };
  update_env->emit_progress = [&app](const Json& payload) {
    app.emit_to("main", updates::kUpdateProgressEvent, payload);
  };
  update_env->restart = [&app] { (void)app.run_on_main_sync([&app] { app.restart(); }); };
  bodies.check_recorder_update = [&state, update_env](const std::string& window) -> Answer {
    return updates::check_recorder_update(state.update, *update_env, window);
  };
  bodies.install_recorder_update = [&state,
                                    update_env](const std::string& window) -> RestartAnswer {
    auto installed = updates::install_recorder_update(state.update, *update_env, window);
    if (!installed) return std::unexpected(installed.error());
    return Restarting{};
  };
  return bodies;
}

int main_entry(int argc, char** argv) {
  // A closed pipe on standard output ends a write with an error, not the process.
  std::signal(SIGPIPE, SIG_IGN);
  // Exactly this first argument; the arguments after it are not read.
  if (argc > 1 && std::string_view(argv[1]) == "--list-windows") return list_windows_cli();
  run(argc, argv);
}

void run(int argc, char** argv) {
  sync::remove_stale_upload_files();  // a killed instance's upload files, its token included
  const desktop::Shortcut record = record_shortcut();
  const desktop::Shortcut pause = pause_shortcut();
  AppState state;  // the update state, the recorder's slot and the chooser state, all empty
  std::unique_ptr<Dispatcher> dispatcher;

  desktop::Builder builder;
  // The page's URL opener, then its HTTP service; the updater reads its settings from the
  // context's plugin settings.
  builder.opener().http();
  builder.global_shortcuts(
      [record, pause](App& app, const desktop::Shortcut& fired, desktop::ShortcutState pressed) {
        on_global_shortcut(app, fired, pressed, record, pause);
      });
  builder.setup([&state, record, pause](App& app) { return setup_app(app, state, record, pause); });
  builder.invoke_handler([&dispatcher](desktop::Invoke call) {
    return dispatcher && invoke_handler(*dispatcher, std::move(call));
  });
  builder.args(std::vector<std::string>(argv, argv + argc));

  desktop::Context context = build_context_on_thread();
  auto built = builder.build(std::move(context));
  if (!built) fatal("the application could not be built: " + built.error());
  App& app = **built;
  if (!app.is_remote()) {
    dispatcher = std::make_unique<Dispatcher>(shell_command_bodies(app, state), app.runtime());
  }
  int status = app.run(handle_run_event);
  // Nothing is waited for: the process ends with the loop, as a quit from the menu must.
  std::fflush(nullptr);
  _exit(status);
}

std::expected<void, std::string> setup_app(App& app, AppState& state,
                                           const desktop::Shortcut& record,
                                           const desktop::Shortcut& pause) {
  desktop::Window* main = app.window("main");
  if (!main) fatal("main window");
  state.glass = std::make_shared<GlassState>();
  set_window_glass_flag(state, "main", main->apply_glass().has_value());
  main->set_event_listener(
      [&app](desktop::WindowEvent& event) { main_window_event_handler(app, event); });
  // A combination that another program holds is simply not available.
  (void)app.register_shortcut(record);
  (void)app.register_shortcut(pause);
  app.set_activation_policy(desktop::ActivationPolicy::Accessory);

  auto menu = build_tray_menu(TrayModel{});
  if (!menu) return std::unexpected(menu.error());
  desktop::TraySpec tray;
  tray.id = kTrayId;
  tray.tooltip = kTrayTooltip;
  tray.icon_png = tray_icon_png();
  tray.icon_is_template = true;
  tray.menu = std::move(*menu);
  tray.menu_on_left_click = true;
  tray.on_menu_event = [&state](App& a, const std::string& id) {
    handle_tray_menu_event(a, state, id);
  };
  if (auto created = app.create_tray(std::move(tray)); !created) {
    return std::unexpected(created.error());
  }
  return {};
}

void handle_run_event(App& app, desktop::RunEvent event) {
  if (event == desktop::RunEvent::Reopen) show_main_window(app);
}

}  // namespace tavrin::shell
