#include "shell/startup.h"

#include <gio/gio.h>
#include <pthread.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <string_view>
#include <thread>
#include <vector>

#include "library/library.h"
#include "permissions/permissions.h"
#include "shell/commands.h"
#include "shell/context.h"
#include "shell/dispatch/dispatch.h"
#include "shell/json/page_json.h"
#include "shell/tray.h"
#include "shell/windows.h"
#include "tavrin/base/files.h"
#include "tavrin/base/xdg.h"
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

// One copy of the application per library. The lock is an advisory lock on an open file in the
// data folder, so the end of its holder, a crash included, frees it.
constexpr const char* kLockFile = "instance.lock";

struct LibraryLock {
  UniqueFd held;  // open while this copy holds the lock
  std::filesystem::path folder;
  bool held_elsewhere = false;
};

// How long a launch waits for a copy that is ending: its quit's bounds, and time to spare.
constexpr auto kEndingWait = std::chrono::seconds(40);

[[noreturn]] void refuse_lock_in_the_way(const std::string& what) {
  fatal("Tavrin cannot start: " + what +
        ". Tavrin keeps its lock file there, to run once on this library; remove it, then start "
        "Tavrin again.");
}

LibraryLock lock_library() {
  LibraryLock lock;
  auto data = app_data_dir();
  // Without a data folder there is nothing to lock; the folder's own check at start-up reports it.
  if (!data) return lock;
  lock.folder = *data;
  auto taken = try_lock_file(lock.folder / kLockFile);
  if (taken) {
    lock.held = std::move(*taken);
    // What a copy that ended in the middle of its quit left says nothing of this one.
    (void)!::ftruncate(lock.held.get(), 0);
  } else if (taken.error().kind == FileLockError::Kind::Held) {
    lock.held_elsewhere = true;
  } else if (taken.error().kind == FileLockError::Kind::NotAFile) {
    // A link would let another copy lock another file, and in a folder no copy locks anything.
    refuse_lock_in_the_way(taken.error().text);
  } else {
    // A file system without locks: the copy runs as it would without this check.
    std::string line = "tavrin-recorder: the library could not be locked (" + taken.error().text +
                       "); another copy on it would not be noticed\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());
  }
  return lock;
}

// When the process `pid` started, in clock ticks since the boot (the 22nd field of its stat);
// none once it has ended. With the process id it names one process, whatever id reuse brings.
std::optional<std::string> process_start(pid_t pid) {
  const auto stat = read_small_file("/proc/" + std::to_string(pid) + "/stat", 4096);
  if (!stat) return std::nullopt;
  // The fields after the name, which may hold anything, ")" included.
  const std::size_t name_end = stat->rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  std::istringstream fields(stat->substr(name_end + 1));
  std::string field;
  // The state is the 3rd field and the start time the 22nd.
  for (int i = 3; i <= 22; ++i) {
    if (!(fields >> field)) return std::nullopt;
  }
  return field;
}

// What the lock file holds while its holder is ending: "ending", its process id and its start
// time. A launch meanwhile waits for that process to end; content that names no live process
// (anything else's, or the mark of a copy that has ended, read before the next copy cleared it)
// holds no launch.
constexpr std::string_view kEndingWord = "ending";

std::string ending_mark() {
  return std::string(kEndingWord) + " " + std::to_string(::getpid()) + " " +
         process_start(::getpid()).value_or("0") + "\n";
}

// Whether `mark`, the lock file's content, is the ending mark of a process that still runs.
bool is_live_ending_mark(std::string_view mark) {
  std::istringstream words{std::string(mark)};
  std::string word, start, rest;
  long long pid = 0;
  if (!(words >> word >> pid >> start) || word != kEndingWord || pid <= 0 ||
      pid > std::numeric_limits<pid_t>::max() || (words >> rest) || !mark.ends_with('\n')) {
    return false;
  }
  return process_start(static_cast<pid_t>(pid)) == start;
}

// Whether a copy of the application owns its name on this session bus: one started from this
// session, which a launch hands over to (it shows its panel).
bool answers_on_this_bus(const std::string& identifier) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", identifier.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000,
      nullptr, &error);
  g_object_unref(bus);
  if (!reply) {
    g_clear_error(&error);
    return false;
  }
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

// Whether the copy that holds the library's lock has begun to end.
bool holder_is_ending(const std::filesystem::path& folder) {
  const auto mark = read_small_file(folder / kLockFile, 64);
  return mark && is_live_ending_mark(*mark);
}

// A launch while the copy that holds the library is ending: waits for that copy to end (its lock
// and its name on the bus go with it), so that this one starts afresh rather than handing over
// to a copy about to go. True once it has ended, or once the lock's holder is a copy that is not
// ending (another launch was first); false when it has not ended within kEndingWait.
bool wait_for_ending_copy(LibraryLock& lock, const std::string& identifier) {
  const std::string line = "tavrin-recorder: waiting for the Tavrin that is ending to end\n";
  (void)!::write(STDERR_FILENO, line.data(), line.size());
  const auto until = std::chrono::steady_clock::now() + kEndingWait;
  while (std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (lock.held_elsewhere) lock = lock_library();
    if (lock.held_elsewhere && !holder_is_ending(lock.folder)) return true;
    if (!lock.held_elsewhere && !answers_on_this_bus(identifier)) return true;
  }
  return false;
}

// The session bus a launch was given, unless the address says that there is none ("disabled:").
const char* given_bus() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address || !*address || std::string_view(address).starts_with("disabled:")) return nullptr;
  return address;
}

// Whether the bus at `address` answers. A connection of its own: the shared one may be a closed
// one, kept from before a wait.
bool bus_answers(const char* address) {
  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_clear_error(&error);
  if (!bus) return false;
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return true;
}

// A start on a session bus that does not answer (an environment kept from a session that has
// ended) would run where nothing shows it or can end it: no status item, no second launch reaching
// it. It says so and ends instead.
void refuse_without_the_given_bus() {
  if (const char* address = given_bus(); address && !bus_answers(address)) {
    fatal(std::string("Tavrin did not start: the session bus it was launched on (") + address +
          ") does not answer. Launch it again from a running session.");
  }
}

// A launch that waited for an ending copy starts afresh only where it can work: whatever ran that
// copy (tools/run, a desktop session) may have taken the display and the session bus it was
// launched on away with it.
void refuse_where_the_session_has_gone() {
  if (const char* name = std::getenv("DISPLAY"); name && *name) {
    xcb_connection_t* display = xcb_connect(name, nullptr);
    const bool gone = xcb_connection_has_error(display) != 0;
    xcb_disconnect(display);  // also for a connection that failed
    if (gone) {
      fatal(std::string("Tavrin did not start: the display it was launched on (") + name +
            ") ended with the Tavrin that was ending. Launch it again from a running session.");
    }
  }
  if (const char* address = given_bus(); address && !bus_answers(address)) {
    fatal(std::string("Tavrin did not start: the session bus it was launched on (") + address +
          ") ended with the Tavrin that was ending. Launch it again from a running session.");
  }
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

void mark_ending(int lock_fd) {
  if (lock_fd < 0) return;
  if (::ftruncate(lock_fd, 0) != 0) return;
  const std::string mark = ending_mark();
  (void)!::pwrite(lock_fd, mark.data(), mark.size(), 0);
}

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
  // First: an INT, a TERM or an HUP during the start-up ends Tavrin in order once its loop runs,
  // and USR1 does nothing.
  desktop::take_process_signals();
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
  // INT, TERM and HUP end Tavrin as "Quit Tavrin" does.
  builder.on_quit_signal([&state](App& app, int) { on_quit_signal(app, state); });
  builder.invoke_handler([&dispatcher](desktop::Invoke call) {
    return dispatcher && invoke_handler(*dispatcher, std::move(call));
  });
  builder.args(std::vector<std::string>(argv, argv + argc));

  desktop::Context context = build_context_on_thread();
  const std::string built_identifier = context.identifier;
  // Held until the process ends. Taken before anything of the web view exists: a second copy
  // must not load the page (and refresh the session it stores) beside the first. When another
  // copy holds it, only a copy that answers on this session bus may go on: this start then hands
  // over to it.
  LibraryLock lock = lock_library();
  const bool waited = lock.held_elsewhere && holder_is_ending(lock.folder);
  if (waited) {
    if (!wait_for_ending_copy(lock, context.identifier)) refuse_while_ending();
    refuse_where_the_session_has_gone();
  } else {
    refuse_without_the_given_bus();
  }
  if (lock.held_elsewhere && !answers_on_this_bus(context.identifier)) {
    refuse_second_copy(lock.folder);
  }
  auto built = builder.build(std::move(context));
  if (!built) fatal("the application could not be built: " + built.error());
  App& app = **built;
  // The bus may have gone between the look above and the application's registration there, which
  // then runs it without one.
  if (waited) {
    refuse_where_the_session_has_gone();
  } else {
    refuse_without_the_given_bus();
  }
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
  if (app.is_remote() && !lock.folder.empty() && holder_is_ending(lock.folder)) {
    // Handed over to a copy whose quit had begun, which shows nothing more: once it has ended,
    // this launch starts afresh.
    LibraryLock ending{{}, lock.folder, true};
    if (!wait_for_ending_copy(ending, built_identifier)) refuse_while_ending();
    refuse_where_the_session_has_gone();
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
