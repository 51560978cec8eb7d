#include "shell/startup.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "library/library.h"
#include "permissions/permissions.h"
#include "shell/commands.h"
#include "shell/context.h"
#include "shell/dispatch/dispatch.h"
#include "shell/instance.h"
#include "shell/json/page_json.h"
#include "shell/session_bus.h"
#include "shell/tray.h"
#include "shell/windows.h"
#include "updates/install.h"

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

// How long a launch waits for a copy that is ending: its quit's bounds, and time to spare.
constexpr auto kEndingWait = std::chrono::seconds(40);

// What answers of the session the launch was given; the bus only when `with_bus`.
SessionFound find_session(const SessionNames& names, bool with_bus) {
  SessionFound found;
  if (!names.display.empty()) found.display_answers = display_answers(names.display);
  if (with_bus && !names.bus.empty()) {
    found.bus_answers = check_bus(names.bus).answer == BusAnswer::answers;
  }
  return found;
}

void refuse_where_the_session_fails(const SessionNames& names, SessionFound at_launch,
                                    std::optional<SessionFound> after_wait = std::nullopt) {
  if (auto refusal = session_refusal(names, at_launch, after_wait)) fatal(*refusal);
}

// Whether a copy of the application owns its name on this session bus: one started from this
// session, which a launch hands over to (it shows its panel).
bool answers_on_this_bus(const SessionNames& names, const std::string& identifier) {
  return !names.bus.empty() && check_bus(names.bus, identifier).name_owned;
}

// A launch while the copy that holds the library is ending: waits for that copy to end (its lock
// and its name on the bus go with it), so that this one starts afresh rather than handing over
// to a copy about to go. True once it has ended, or once the lock's holder is a copy that is not
// ending (another launch was first); false when it has not ended within kEndingWait. A quit
// signal meanwhile ends the process.
bool wait_for_ending_copy(LibraryLock& lock, const SessionNames& names,
                          const std::string& identifier) {
  const std::string line = "tavrin-recorder: waiting for the Tavrin that is ending to end\n";
  (void)!::write(STDERR_FILENO, line.data(), line.size());
  const auto until = std::chrono::steady_clock::now() + kEndingWait;
  while (std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    end_at_quit_signal();
    if (lock.held_elsewhere) lock = lock_library();
    if (lock.held_elsewhere && !holder_is_ending(lock.folder)) return true;
    if (!lock.held_elsewhere && !answers_on_this_bus(names, identifier)) return true;
  }
  return false;
}

[[noreturn]] void refuse_while_ending() {
  fatal(
      "Tavrin is still ending (it keeps the take it was recording). Start it again once it has "
      "ended.");
}

[[noreturn]] void refuse_second_copy(const std::filesystem::path& folder) {
  fatal("Tavrin is already running for this user in another session, on the library in " +
        folder.string() + ". Quit it there, then start Tavrin again.");
}

}  // namespace

int main_entry(int argc, char** argv) {
  // A closed pipe on standard output ends a write with an error, not the process.
  std::signal(SIGPIPE, SIG_IGN);
  // Exactly this first argument; the arguments after it are not read.
  if (argc > 1 && std::string_view(argv[1]) == "--list-windows") {
    return list_windows_cli();
  }
  run(argc, argv);
}

void run(int argc, char** argv) {
  // First: an INT, a TERM or an HUP during the start-up ends Tavrin in order once its loop runs
  // (at once while the start waits on the session bus), and USR1 does nothing.
  desktop::take_process_signals();
  sync::remove_stale_upload_files();  // a killed instance's upload files, its token included
  const desktop::Shortcut record = record_shortcut();
  const desktop::Shortcut pause = pause_shortcut();
  AppState state;  // the update state, the recorder's slot and the chooser state, all empty
  std::unique_ptr<Dispatcher> dispatcher;
  std::unique_ptr<StartWatch> watch;

  desktop::Builder builder;
  // The page's URL opener, then its HTTP service; the updater reads its settings from the
  // context's plugin settings.
  builder.opener().http();
  builder.global_shortcuts(
      [record, pause](App& app, const desktop::Shortcut& fired, desktop::ShortcutState pressed) {
        on_global_shortcut(app, fired, pressed, record, pause);
      });
  builder.setup([&state, &watch, record, pause](App& app) {
    auto set_up = setup_app(app, state, record, pause);
    if (set_up) watch->set_up();
    return set_up;
  });
  // INT, TERM and HUP end Tavrin as "Quit Tavrin" does.
  builder.on_quit_signal([&state](App& app, int) { on_quit_signal(app, state); });
  builder.invoke_handler([&dispatcher](desktop::Invoke call) {
    return dispatcher && invoke_handler(*dispatcher, std::move(call));
  });
  builder.args(std::vector<std::string>(argv, argv + argc));

  desktop::Context context = build_context_on_thread();
  const std::string built_identifier = context.identifier;
  const SessionNames session = given_session();
  // Held until the process ends. Taken before anything of the web view exists: a second copy
  // must not load the page (and refresh the session it stores) beside the first. When another
  // copy holds it, only a copy that answers on this session bus may go on: this start then hands
  // over to it.
  LibraryLock lock = lock_library();
  const bool waited = lock.held_elsewhere && holder_is_ending(lock.folder);
  // A launch that waits looks at its session first: what does not answer now was not taken away
  // by the copy it waits for. Any other finds its bus through the shared connection below.
  const SessionFound at_launch = find_session(session, waited);
  refuse_where_the_session_fails(session, at_launch);
  if (waited) {
    if (!wait_for_ending_copy(lock, session, context.identifier)) refuse_while_ending();
    refuse_where_the_session_fails(session, at_launch, find_session(session, true));
  }
  if (lock.held_elsewhere && !answers_on_this_bus(session, context.identifier)) {
    refuse_second_copy(lock.folder);
  }
  // Every wait of the start on the bus from here on is bounded: the registration of the
  // application and of its status item, the web view's and the accessibility bridge's.
  watch = std::make_unique<StartWatch>(session.bus);
  auto built = builder.build(std::move(context));
  if (!built) fatal("the application could not be built: " + built.error());
  App& app = **built;
  if (!app.is_remote() && lock.held_elsewhere) {
    // The copy on this bus ended meanwhile: this one runs, if the lock is free by now.
    lock = lock_library();
    if (lock.held_elsewhere) refuse_second_copy(lock.folder);
  }
  if (!app.is_remote()) {
    // Only the instance that runs: another one's install may be filling its folder, or its
    // build an upload copy, right now.
    updates::remove_stale_staging_of_running_install();
    library::remove_stale_lapse_files(library::LibraryContext{});
    CommandRegistry registry;
    register_app_commands(registry, app, state);
    dispatcher = std::make_unique<Dispatcher>(std::move(registry), app.runtime());
  }
  if (!app.is_remote()) state.quit_begun = [fd = lock.held.get()] { mark_ending(fd); };
  int status = app.run(handle_run_event);
  watch->stop();
  if (app.is_remote() && !lock.folder.empty() && holder_is_ending(lock.folder)) {
    // Handed over to a copy whose quit had begun, which shows nothing more: once it has ended,
    // this launch starts afresh.
    LibraryLock ending{{}, lock.folder, true};
    if (!wait_for_ending_copy(ending, session, built_identifier)) refuse_while_ending();
    refuse_where_the_session_fails(session, at_launch, find_session(session, true));
    ending.held.reset();
    std::fflush(nullptr);
    ::execv("/proc/self/exe", argv);
    fatal("Tavrin could not start again: " + std::string(std::strerror(errno)));
  }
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
