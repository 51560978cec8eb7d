// Internals shared by the desktop layer's source files.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "asset_rules.h"
#include "tavrin/desktop/app.h"

namespace tavrin::desktop::detail {

// The origin of the embedded page: the only documents that may call the application.
inline constexpr std::string_view kPageOrigin = "tavrin://localhost";

// Writes one line to standard error and ends the process at once, without unwinding.
[[noreturn]] void fatal(std::string_view message);

// Owns one GObject reference.
struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
template <class T>
using GObj = std::unique_ptr<T, GObjectUnref>;

// The thread that runs GTK's loop, set as an application is built, before any thread of ours
// exists. WebKit's and JavaScriptCore's objects are not thread-safe: every call into them is made
// on this thread.
inline std::thread::id main_thread_id;
inline bool on_main_thread() {
  return std::this_thread::get_id() == main_thread_id;
}
// REQUIRES: the main thread; checked in debug builds.
inline void assert_main_thread() {
  assert(on_main_thread() && "WebKit is called from the main thread only");
}

// Owns one reference of a script-message reply. A reply let go on another thread is one whose
// answer could no longer be posted to the main thread (its queue closed as the application ends):
// it is left to the process's end rather than touched off the main thread.
struct ReplyUnref {
  void operator()(WebKitScriptMessageReply* reply) const {
    if (reply && on_main_thread()) webkit_script_message_reply_unref(reply);
  }
};
using ReplyRef = std::unique_ptr<WebKitScriptMessageReply, ReplyUnref>;

// Hides the GL vendors from this process while it lives. The web context opens this process's GL
// display as it is made; without a GPU render node that display is Mesa's software rasteriser,
// with its compiler and threads, kept for nothing (this process paints the page from shared
// memory). With no vendor to load, no display is opened. Made before any other thread exists: the
// environment may grow then. Its end puts the variable back in place (an existing entry rewritten
// or removed, the array never moved), before the first web process starts and opens its own
// display as before.
class GlVendorsHidden {
 public:
  GlVendorsHidden();
  ~GlVendorsHidden();
  GlVendorsHidden(const GlVendorsHidden&) = delete;
  GlVendorsHidden& operator=(const GlVendorsHidden&) = delete;

 private:
  std::optional<std::string> saved_;
};

// This process's web engine suspends its threads with another signal than USR1 (unless the
// environment chose one), and USR1 does nothing. Before anything of the engine exists; once is
// enough.
void move_engine_signal();

// The quit signals taken by take_process_signals: the pipe's end the main loop watches, the
// signals read from it, and the application's refusal to end, after which the next signal is a
// request again.
int quit_signal_fd();
std::vector<int> read_quit_signals();
void quit_refused();

// The ordered queue of jobs for the main thread. Shared, so that answers and events posted late
// (after the application began to go away) are dropped instead of touching freed memory.
class MainQueue : public std::enable_shared_from_this<MainQueue> {
 public:
  using Job = std::move_only_function<void()>;
  MainQueue();  // the calling thread is the main thread
  // False (and the job destroyed unrun) once closed.
  bool post(Job job);
  bool on_main() const { return std::this_thread::get_id() == main_; }
  // Drops the jobs not run yet; later posts are dropped.
  void close();

 private:
  static gboolean drain(gpointer self);
  std::thread::id main_;
  std::mutex mutex_;
  std::deque<Job> jobs_;
  bool scheduled_ = false;
  bool closed_ = false;
};

// The in-process loopback file server that plays local takes to the page (WebKitGTK's media
// player plays only http(s), not custom schemes). It runs on a thread of its own, so playback
// goes on while the main thread is busy.
class AssetServer {
 public:
  using ScopeFolders = std::function<std::vector<std::filesystem::path>()>;
  static std::expected<std::unique_ptr<AssetServer>, std::string> start(ScopeFolders folders,
                                                                        std::string page_origin);
  ~AssetServer();
  // http://127.0.0.1:<port>/<secret>
  const std::string& base() const { return base_; }

  // Connections wait for their request head (request line and headers) apart from those being
  // answered: at most kMaxWaiting of them, each closed when its head has not arrived within
  // kRequestHeadTimeout. A whole head waits for one of kMaxConnections slots (or of kSpareSlots
  // more, for a take that holds none) at most kSlotWaitTimeout from its arrival, then is answered
  // 503. In its slot a connection is closed when its request has not been read within
  // kRequestTimeout, and when its client has taken none of the answer for kAnswerStallTimeout.
  // While requests wait, answers whose clients take them slower than kFloorRate (over the last
  // kRecentWindow, or their answer's life while shorter, once kFreshAnswerGrace long) give their
  // slots up. A request that names no take in scope keeps no record; of the takes served lately
  // that no request asks for now, at most kRememberedTakes are remembered. The rules themselves
  // are in asset_rules.h; the top of asset_server.cpp sums them up.
  static constexpr std::size_t kMaxWaiting = asset_rules::kMaxWaiting;
  static constexpr std::size_t kMaxConnections = asset_rules::kMaxConnections;
  static constexpr std::size_t kSpareSlots = asset_rules::kSpareSlots;
  static constexpr std::chrono::milliseconds kRequestHeadTimeout{1000};
  static constexpr std::chrono::milliseconds kRequestTimeout{5000};
  static constexpr std::chrono::milliseconds kSlotWaitTimeout{5000};
  static constexpr std::chrono::milliseconds kAnswerStallTimeout{3000};
  static constexpr std::chrono::milliseconds kFreshAnswerGrace{asset_rules::kFreshAnswerGraceUs /
                                                               1000};
  static constexpr std::chrono::milliseconds kRecentWindow{asset_rules::kRecentWindowUs / 1000};
  static constexpr double kFloorRate = asset_rules::kFloorRate;
  static constexpr std::size_t kRememberedTakes = asset_rules::kRememberedTakes;

  // How many takes the service keeps a record of now: those that waiting requests and answers ask
  // for, and those remembered. For tests.
  std::size_t takes_kept() const;

  struct State;

 private:
  AssetServer() = default;
  std::string base_;
  std::shared_ptr<State> state_;
  std::thread thread_;
};

// How the asset service reads what a waiting connection has sent so far: the request head as the
// HTTP server will read it (nullopt until it has arrived whole; empty when the server reads only
// empty lines, which it answers 400), and whether a head announces a body, which the service
// refuses.
std::optional<std::string_view> request_head(std::string_view bytes);
bool announces_body(std::string_view head);

// The bridge script with its placeholders filled in.
std::string bridge_script(std::string_view label, std::string_view token,
                          std::string_view asset_base, std::string_view event_fn);

// `s` as a JSON (and JavaScript) string literal; invalid UTF-8 is replaced.
std::string json_string(std::string_view s);

// Whether a window's page may use `name` under a grant table (Context::window_commands,
// Context::window_events): a window without an entry may use everything.
inline bool granted(const std::map<std::string, std::vector<std::string>, std::less<>>& grants,
                    std::string_view label, std::string_view name) {
  auto entry = grants.find(label);
  return entry == grants.end() ||
         std::find(entry->second.begin(), entry->second.end(), name) != entry->second.end();
}

// The string member `key` of a JSON object, or null when it is missing or not a string.
const std::string* string_member(const Json& object, const char* key);

// Returns a page call's answer envelope (JSON text) to the page (window.cpp).
// REQUIRES: the main thread.
void send_reply(WebKitScriptMessageReply* reply, const std::string& envelope);

// Random bytes as lowercase hexadecimal (for secrets and tokens).
std::string random_hex(std::size_t bytes);

// A menu accelerator such as "Ctrl+Alt+P" as a key and modifiers (tray.cpp); false when it names
// no key, or a modifier other than Ctrl, Control, Alt, Option, Shift, Super, Cmd or Command.
bool parse_accelerator(const std::string& text, guint& key, GdkModifierType& mods);

// Resolves the folders of the asset scope for the current user.
std::vector<std::filesystem::path> resolve_scope(const std::vector<ScopeFolder>& scope,
                                                 const std::string& identifier);

}  // namespace tavrin::desktop::detail

namespace tavrin::desktop {

// What the builder collects; the application keeps it. The data folders are filled in at build
// when the builder left them empty.
struct Builder::Options {
  bool opener = false;
  bool http = false;
  ShortcutHandler shortcut_handler;
  SetupHook setup;
  QuitSignalHandler quit_signal;
  InvokeHandler invoke;
  std::vector<std::string> args;
  bool single_instance = true;
  std::filesystem::path data_dir, cache_dir;
  // The application's own folders that hold them (each the folder itself, or the application's
  // folder above it): made private with everything between them and the data folders.
  std::filesystem::path data_root, cache_root;
};

struct Window::Impl {
  App::Impl* app = nullptr;
  Window* self = nullptr;
  WindowSpec spec;
  std::string token;            // this view's secret: calls without it are refused
  std::string event_fn;         // the page function that receives events
  GtkWidget* window = nullptr;  // a reference of ours, released on destruction
  WebKitWebView* view = nullptr;
  detail::GObj<WebKitUserContentManager> content;
  std::function<void(WindowEvent&)> listener;
  bool glass = false;
  bool loaded = false;
  bool destroyed = false;
  // Bringing the page back after its process ended (window.cpp).
  std::chrono::steady_clock::time_point last_reload;
  int quick_ends = 0;       // ends in a row, each soon after the reload before it
  guint reload_source = 0;  // a reload waiting for its pause
  void reload();
};

struct TrayIcon::Impl {
  App::Impl* app = nullptr;
  TraySpec spec;
  std::string title;
  GObject* indicator = nullptr;  // AppIndicator
  GtkWidget* menu = nullptr;     // the current GtkMenu (a reference of ours)
  std::filesystem::path icon_file;
  bool connected = false;
};

struct App::Impl {
  App* self = nullptr;
  Context context;
  std::shared_ptr<detail::MainQueue> queue;
  std::thread::id main_thread;

  Builder::Options options;
  // The program's own path, resolved at start: an installed update replaces the install folder, so
  // a restart must run what now stands at this path, not the image this process was started from.
  std::filesystem::path program;

  GApplication* gapp = nullptr;
  bool remote = false;
  WebKitWebContext* web_context = nullptr;
  std::unique_ptr<detail::GlVendorsHidden> gl_vendors_hidden;  // until the context exists
  std::unique_ptr<detail::AssetServer> asset_server;
  std::string asset_base;
  std::vector<std::filesystem::path> scope_cache;

  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows;
  std::vector<std::unique_ptr<TrayIcon>> trays;
  ActivationPolicy policy = ActivationPolicy::Regular;
  std::optional<gboolean> initial_prefer_dark;

  // One handler at a time: calls, menu clicks and shortcuts arriving while one runs are queued.
  bool in_handler = false;
  std::deque<std::move_only_function<void()>> deferred;

  // HTTP requests in flight, by window token and request id, for cancellation.
  std::mutex http_mutex;
  std::map<std::string, std::shared_ptr<std::atomic<bool>>> http_requests;

  std::vector<std::string> shortcuts;  // accelerators registered by this application
  RunEventHandler on_run_event;
  bool activated = false;
  bool running = false;
  bool ran = false;      // run() entered the loop
  bool closing = false;  // being destroyed
  bool quit_requested = false;
  int exit_code = 0;

  Runtime runtime;

  // Runs `job` now, or after the handler that is running.
  void gated(std::move_only_function<void()> job);

  // INT, TERM or HUP came: the quit handler's turn, on the main thread.
  void quit_signal(int signal);

  // Called from the startup of the GTK application.
  void startup();
  void activate();

  // Windows.
  std::expected<Window*, std::string> create_window(const WindowSpec& spec, bool load);
  void window_destroyed(Window::Impl* w);
  void dispatch_event(Window::Impl* w, const std::string& event, const std::string& payload);

  // A message from the page shown at `uri` in `w` (bridge.cpp); `reply` is ours to answer.
  void handle_message(Window::Impl* w, std::string_view uri, const std::string& text,
                      detail::ReplyRef reply);

  Resolver make_resolver(detail::ReplyRef reply);

  // WebDriver automation (automation.cpp): `--automation` among the arguments turns it on, or ends
  // a build without it with exit status 2; views are then created controlled by automation. A
  // build without it also drops the WEBKIT_INSPECTOR_* variables, before the web context exists.
  bool automation = false;
  void check_automation_flag();
  void allow_automation();
  WebKitWebView* hand_main_to_automation();

  // Start-up probe (automation.cpp), for the start-up benchmark: with TAVRIN_STARTUP_PROBE naming a
  // file, the moment the first page message arrives is written there once, as CLOCK_MONOTONIC
  // nanoseconds. Builds without automation ignore the variable.
  std::string startup_probe;
  void check_startup_probe();
  void note_first_message();

  // Start-up frees much of what it allocated (the context, the inflated page files, the first
  // answers); glibc keeps those pages until asked. Once the page has settled after its first
  // message, the free pages go back to the system once (bridge.cpp).
  bool heap_trim_scheduled = false;
  void schedule_heap_trim();
};

}  // namespace tavrin::desktop

namespace tavrin::desktop::detail {

// One call of a framework service from a page (services.cpp). The service answers through
// `resolver`, now or later from any thread.
struct ServiceCall {
  App::Impl& app;
  Window::Impl& window;  // the caller's window
  std::string_view op;
  const Json& args;  // an object
  Resolver resolver;

  // Rejects the call for a missing or mistyped argument `key`.
  void missing(const char* key);
};
using Service = void (*)(ServiceCall& call);

// The service named `op`, or null when there is none.
Service find_service(std::string_view op);

// Whether the machine has a GPU render node (window.cpp).
bool has_render_node();

// The room windows may take on `monitor`, in GDK's pixels: the window manager's work area or,
// where it publishes none, the monitor less the strips its docks reserve (work_area.cpp).
// REQUIRES: the main thread.
GdkRectangle work_area(GdkMonitor* monitor);

// Opens `url` with the desktop's default handler (xdg-open, without a shell); false when it could
// not be started.
bool open_with_system(App::Impl& app, const std::string& url);

}  // namespace tavrin::desktop::detail
