// The desktop layer: one GTK application with WebKitGTK windows that load the embedded page, the
// page bridge (commands, events, framework services), the status item, global shortcuts and
// restart.
//
// Threads: everything here runs on the main thread (GTK's loop on GLib's default context) unless
// it says "any thread". Work from other threads reaches the main thread through one ordered queue
// (post_to_main).
//
// Re-entrancy: a synchronous command may wait inside a call that turns the main context (the
// capture library does so in short slices). Command calls, menu clicks and shortcut presses that
// arrive meanwhile are queued and handled, in order, after the running one returns; drawing,
// timers, window events and answers go on. So a handler never runs inside another handler.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "tavrin/base/json.h"
#include "tavrin/desktop/context.h"
#include "tavrin/desktop/invoke.h"
#include "tavrin/desktop/runtime.h"

typedef struct _GtkWindow GtkWindow;

namespace tavrin::desktop {

class App;

// Run events: Ready once the event loop is ready and setup has run; Reopen when the application is
// launched again while it runs.
enum class RunEvent { Ready, Reopen };

struct WindowEvent {
  enum class Kind { CloseRequested, Destroyed };
  Kind kind;
  // CloseRequested only: set by a listener to keep the window open.
  bool prevent_close = false;
};

// Accessory: no taskbar entry for the application's windows; Regular: the usual entries.
enum class ActivationPolicy { Regular, Accessory };

class Window {
 public:
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& label() const;

  // Requests whose failures are ignored.
  void show();
  void hide();
  void unminimize();
  void focus();
  void set_theme(Theme theme);
  void start_dragging();
  // A close request, as when the user closes the window: the listener may prevent it; otherwise
  // the window is destroyed.
  void request_close();

  // True when the window is shown (a minimised window counts as shown).
  bool is_visible() const;

  // The glass effect: a translucent window behind a transparent web view. Only on the main thread
  // and only before the window is first shown, on a composited screen with an alpha visual.
  std::expected<void, std::string> apply_glass();

  // The window-event listener (one; a new one replaces the previous).
  void set_event_listener(std::function<void(WindowEvent&)> listener);

  // Loads the window's page again from the start (create_window loads it once already).
  void load();

  // Runs `body` as the body of an async function in the page's main world and hands its result,
  // as JSON text, to `done` on the main thread ("null" for undefined); a thrown error or rejection
  // arrives as its message.
  void evaluate(std::string body,
                std::function<void(std::expected<std::string, std::string>)> done);

  GtkWindow* native() const;

  struct Impl;

 private:
  friend class App;
  explicit Window(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A key combination for a global shortcut.
struct Shortcut {
  enum Modifier : unsigned { Control = 1, Alt = 2, Shift = 4, Super = 8 };
  unsigned modifiers = 0;
  std::string key;  // a key name: "R", "P", "F5"
  // GTK accelerator text, for example "<Control><Alt>R".
  std::string accelerator() const;
  bool operator==(const Shortcut&) const = default;
};
enum class ShortcutState { Pressed, Released };

// A status-item menu, as a tree of plain data.
struct MenuItem {
  enum class Kind { Item, Check, Submenu, Separator };
  Kind kind = Kind::Item;
  std::string id;
  std::string text;
  bool enabled = true;
  bool checked = false;         // Check only
  std::string accelerator;      // shown beside the text: "Ctrl+Alt+R", "Ctrl+Q"
  std::vector<MenuItem> items;  // Submenu only
  static MenuItem separator() { return MenuItem{.kind = Kind::Separator}; }
};
using Menu = std::vector<MenuItem>;

using MenuEventHandler = std::function<void(App&, const std::string& id)>;

struct TraySpec {
  std::string id;
  std::string tooltip;
  std::string title;              // text beside the icon; empty for none
  std::string icon_png;           // PNG bytes; empty for no icon
  bool icon_is_template = false;  // a glyph the panel may tint
  Menu menu;
  bool menu_on_left_click = true;
  MenuEventHandler on_menu_event;
};

class TrayIcon {
 public:
  ~TrayIcon();
  const std::string& id() const;
  // Replaces the whole menu. On failure the previous menu stays.
  std::expected<void, std::string> set_menu(const Menu& menu);
  void set_title(const std::string& title);
  const std::string& title() const;
  // True while a status-notifier host shows the item.
  bool connected() const;
  // Asks the hosts to stop showing the item (the application is ending); its menu no longer opens.
  void hide();

  struct Impl;

 private:
  friend class App;
  explicit TrayIcon(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

using InvokeHandler = std::function<bool(Invoke)>;
using SetupHook = std::function<std::expected<void, std::string>(App&)>;
using RunEventHandler = std::function<void(App&, RunEvent)>;
using ShortcutHandler = std::function<void(App&, const Shortcut&, ShortcutState)>;
// A request to end the application that came as INT, TERM or HUP (the signal's number).
using QuitSignalHandler = std::function<void(App&, int signal)>;

// Takes INT, TERM and HUP for the application's quit handler (Builder::on_quit_signal) from now
// until the process ends: one that comes before run() reaches the handler once the loop runs. And
// USR1 does nothing: the web engine's threads use another signal. Called first thing in main, of
// the one application of the process, before other threads or anything of the web engine exist;
// run() takes them itself otherwise. Once is enough.
void take_process_signals();

// The signal (INT, TERM or HUP) of the quit asked for and not refused, 0 while none. Callable from
// any thread: a start-up that waits on something other than its loop reads it to end at once.
int quit_signal_received();

// The line (with its line break) that an INT ending the process at once (a second one, a second
// or more after the first) writes on standard error before the process ends: what that end
// leaves undone. Empty: nothing is written. Callable from any thread at any time; each text given
// is kept until the process ends, since the handler may be reading the one before.
void set_signal_end_note(std::string line);

class Builder {
 public:
  Builder();
  ~Builder();
  // The page's URL opener and HTTP services. Without them the page's calls are refused.
  Builder& opener();
  Builder& http();
  // The global-shortcut service and its handler. Shortcuts are registered with
  // App::register_shortcut.
  Builder& global_shortcuts(ShortcutHandler handler);
  // Runs once on the main thread when the event loop is ready; an error ends start-up.
  Builder& setup(SetupHook hook);
  // INT, TERM and HUP (see take_process_signals): the handler runs on the main thread once run()
  // runs, gated like a menu click, and ends the application (exit) or leaves it running. Without
  // one, the loop ends with status 0. From that signal on, and after any exit, until the process
  // has ended, TERM, HUP and an INT within the second of the first (the same press forwarded
  // again: a terminal's Ctrl+C reaches the whole group) do nothing; an INT a second or more after
  // the first ends the process at once by that signal.
  Builder& on_quit_signal(QuitSignalHandler handler);
  // Receives every command call of the page. False: no such command; the call is answered
  // "Command <name> not found".
  Builder& invoke_handler(InvokeHandler handler);
  // The process arguments, kept for restart. `--automation` among them (after the program name)
  // lets a WebDriver session drive the windows (WebKitWebDriver starts the program so); a build
  // configured without TAVRIN_AUTOMATION refuses it: a line on standard error and exit status 2.
  Builder& args(std::vector<std::string> args);
  // Off: no single instance and nothing on the session bus (tests run many applications at once).
  Builder& single_instance(bool on);
  // Where the web views keep their data (local storage). Defaults to
  // <data home>/<identifier>/webkit and <cache home>/<identifier>/webkit.
  Builder& data_dirs(std::filesystem::path data, std::filesystem::path cache);

  // Builds the application: registers it on the session bus and, unless another instance is
  // running, creates the configured windows (hidden unless configured visible).
  std::expected<std::unique_ptr<App>, std::string> build(Context context);

  struct Options;

 private:
  std::unique_ptr<Options> options_;
};

class App {
 public:
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const Context& context() const;

  // True when another instance of the application is running: run() then asks it to reopen and
  // returns 0 at once.
  bool is_remote() const;

  // Runs setup and the event loop; returns the exit status.
  int run(RunEventHandler on_run_event);

  // For tests: runs setup without entering the loop; then iterate_until() turns the loop.
  std::expected<void, std::string> start(RunEventHandler on_run_event = {});
  bool iterate_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);

  // Windows by label.
  Window* window(std::string_view label);
  std::vector<std::string> window_labels() const;
  std::expected<Window*, std::string> create_window(const WindowSpec& spec);

  // Events to every window, or to the window with `label`. Any thread; delivered in order.
  void emit(std::string event, Json payload);
  void emit_to(std::string label, std::string event, Json payload);

  // Any thread: runs `job` on the main thread, after the jobs posted before it.
  void post_to_main(std::move_only_function<void()> job);
  // Any thread: runs `fn` on the main thread and waits for its result (inline on the main thread).
  // Fails only when the application goes away before the job could run.
  template <class F, class R = std::invoke_result_t<F&>>
  std::expected<R, std::string> run_on_main_sync(F fn) {
    if (is_main_thread()) {
      if constexpr (std::is_void_v<R>) {
        fn();
        return {};
      } else {
        return fn();
      }
    }
    auto done = std::make_shared<std::promise<R>>();
    auto result = done->get_future();
    post_to_main([fn = std::move(fn), done]() mutable {
      if constexpr (std::is_void_v<R>) {
        fn();
        done->set_value();
      } else {
        done->set_value(fn());
      }
    });
    try {
      if constexpr (std::is_void_v<R>) {
        result.get();
        return {};
      } else {
        return result.get();
      }
    } catch (const std::future_error&) {
      // The job was dropped unrun: the application is shutting down.
      return std::unexpected(std::string("the application is shutting down"));
    }
  }
  bool is_main_thread() const;

  void set_activation_policy(ActivationPolicy policy);
  ActivationPolicy activation_policy() const;

  // Registers a global shortcut with the service of Builder::global_shortcuts.
  std::expected<void, std::string> register_shortcut(const Shortcut& shortcut);

  // The status item. It stays registered under its id for the application's lifetime.
  std::expected<TrayIcon*, std::string> create_tray(TraySpec spec);
  TrayIcon* tray(std::string_view id);

  // The address under which the asset service serves a local file to the page, given the text
  // form of its path that the page reads (tavrin::path_to_text; the page's convertFileSrc gives
  // the same).
  std::string convert_file_src(std::string_view path) const;
  // Base address of the asset service: http://127.0.0.1:<port>/<secret>/
  const std::string& asset_base() const;

  // The async runtime that commands and the HTTP service run on.
  Runtime& runtime();

  // Ends the event loop; run() returns `code`. Main thread.
  void exit(int code);
  // Main thread: the application has begun to end and calls exit() once its last work is done
  // (from another thread, through post_to_main); a quit signal from now on asks for nothing more.
  void begin_exit();
  bool exiting() const;
  // Starts the application again in place of this process. Never returns.
  [[noreturn]] void restart();

  struct Impl;

 private:
  friend class Builder;
  explicit App(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavrin::desktop
