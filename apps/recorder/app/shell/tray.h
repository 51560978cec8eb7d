// The status item's menu, its click handler and the global shortcuts' handler.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/dispatch/registry.h"
#include "shell/state.h"
#include "tavrin/desktop/app.h"

namespace tavrin::shell {

inline constexpr char kTrayId[] = "tavrin";
inline constexpr char kTrayTooltip[] = "Tavrin";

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

// Control+Alt+R (record) and Control+Alt+P (pause).
desktop::Shortcut record_shortcut();
desktop::Shortcut pause_shortcut();

// The menu for a model, as the page describes it (artworks without a valid id get no item).
std::expected<desktop::Menu, std::string> build_tray_menu(const TrayModel& model);

inline constexpr char kTrayUpdateFailed[] = "The menu bar could not be updated.";

// The status item, or nullptr before it exists.
desktop::TrayIcon* main_tray_icon(desktop::App& app);

// `set_tray_menu`: replaces the status item's menu whole with the one for `model`; on failure the
// previous menu stays. Without a status item nothing changes.
Answer set_tray_menu(desktop::App& app, const TrayModel& model);
// The command as the page calls it: the page listens to the status item from its first menu on,
// and the clicks held until then go to it.
Answer set_tray_menu(desktop::App& app, AppState& state, const TrayModel& model);

// `set_tray_label`: the text beside the icon (empty: the icon alone), set on the main thread.
Answer set_tray_label(desktop::App& app, const std::string& label);

// Sends an event to every window.
using EmitFn = std::function<void(const std::string& event, Json payload)>;

// The status item's icon: a 144 x 144 PNG glyph, black on transparent.
std::string tray_icon_png();

// A click on a menu item: "open" shows the panel, "quit" ends the application (unless an update
// is being installed), "discard" and "new" show the panel first; every click but "open" and
// "quit" goes to every window as "tray-action".
void handle_tray_menu_event(desktop::App& app, AppState& state, const std::string& id);

// `emit` for the click handler: a "tray-action" is held in `clicks` until the page listens.
EmitFn hold_until_page_listens(TrayClicks& clicks, EmitFn emit);
// The page listens: the held clicks go to it through `emit`, in the order clicked.
void page_listens(TrayClicks& clicks, const EmitFn& emit);

// What the click handler does to the application, apart so that its rules can be tested alone.
// The quit path's helper thread holds the update guard from before `stop_and_seal_take` until
// after `exit`.
struct TrayMenuActions {
  std::function<void()> show_main_window;
  EmitFn emit;
  // The quit has begun (main thread): the windows and the status item go away at once, while the
  // take is still being kept.
  std::function<void()> hide_all;
  // Ends the take in progress as the quit path does (RecordingCommands::stop_for_quit): stops it,
  // writes its facts and seals it; nothing it meets keeps the application from ending. Runs on
  // the quit's helper thread.
  std::function<void()> stop_and_seal_take;
  // Asks the application to end; called on the quit's helper thread.
  std::function<void(int code)> exit;
};
void handle_tray_menu_event(const TrayMenuActions& actions, updates::UpdateState& updates,
                            const std::string& id);

// The one quit path, of "Quit Tavrin" and of INT, TERM and HUP: on a helper thread that holds
// the update guard, ends the take in progress as a Stop would (the take keeps its facts, with the
// time it recorded and the input watch's verdict, and its seal when that takes at most
// recording::kQuitSealBound) and asks the application to end with status 0. The caller does not
// wait for the take: it hides the windows and the status item and goes back to its loop. False,
// with nothing done, while an update is being installed.
bool quit_application(const TrayMenuActions& actions, updates::UpdateState& updates);

// The lines (without their line breaks) that the quit path writes on standard error about the
// take it ended: what it lost (facts that could not be written, a seal), or nothing.
std::vector<std::string> quit_stop_notes(const recording::QuitStop& stop);

// The line (with its line break) that an INT ending Tavrin at once, while the quit still waits on
// the take `path` at `stage`, writes on standard error: that the take was not finished, and how it
// is left. Empty when the quit waits on nothing.
std::string second_signal_note(const std::string& path, recording::StopStage stage);

inline constexpr char kQuitSignalRefused[] =
    "tavrin-recorder: an update is being installed, so Tavrin does not end now; send the signal "
    "again once it is done.";

// INT, TERM or HUP (run on the main thread by the framework): the quit path. While an update is
// being installed Tavrin stays, as for the menu, and says so on standard error.
void on_quit_signal(desktop::App& app, AppState& state);
// True when the quit goes ahead.
bool on_quit_signal(const TrayMenuActions& actions, updates::UpdateState& updates);

// A global shortcut: "record" or "pause" to every window as "shortcut" when `record` or `pause`
// is pressed; releases and other shortcuts send nothing.
void on_global_shortcut(desktop::App& app, const desktop::Shortcut& fired,
                        desktop::ShortcutState state, const desktop::Shortcut& record,
                        const desktop::Shortcut& pause);
void on_global_shortcut(const EmitFn& emit, const desktop::Shortcut& fired,
                        desktop::ShortcutState state, const desktop::Shortcut& record,
                        const desktop::Shortcut& pause);

}  // namespace tavrin::shell
