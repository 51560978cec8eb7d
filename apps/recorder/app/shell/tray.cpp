#include "shell/tray.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "library/library.h"
#include "shell/windows.h"
#include "tavrin/base/text.h"
#include "tavrin/desktop/assets.h"

extern const tavrin::desktop::AssetTable tavrin_shell_icons;

namespace tavrin::shell {

using desktop::MenuItem;

desktop::Shortcut record_shortcut() {
  return {desktop::Shortcut::Control | desktop::Shortcut::Alt, "R"};
}
desktop::Shortcut pause_shortcut() {
  return {desktop::Shortcut::Control | desktop::Shortcut::Alt, "P"};
}

namespace {

MenuItem item(std::string id, std::string text, bool enabled = true, std::string accel = {}) {
  MenuItem m;
  m.kind = MenuItem::Kind::Item;
  m.id = std::move(id);
  m.text = std::move(text);
  m.enabled = enabled;
  m.accelerator = std::move(accel);
  return m;
}

bool valid(const TrayArtwork& artwork) {
  return library::is_uuid_like(artwork.id);
}

// The id filters: an artwork whose id is not an artwork id gets no menu item.
const TrayArtwork* artwork_if_valid_id(const std::optional<TrayArtwork>& artwork) {
  return artwork && valid(*artwork) ? &*artwork : nullptr;
}

std::vector<const TrayArtwork*> collect_valid_artworks(const std::vector<TrayArtwork>& artworks) {
  std::vector<const TrayArtwork*> out;
  for (const auto& artwork : artworks) {
    if (valid(artwork)) out.push_back(&artwork);
  }
  return out;
}

// The first artwork from `it` on with a valid id, or `end`.
std::vector<TrayArtwork>::const_iterator next_valid_artwork(
    std::vector<TrayArtwork>::const_iterator it, std::vector<TrayArtwork>::const_iterator end) {
  while (it != end && !valid(*it)) ++it;
  return it;
}

}  // namespace

std::expected<desktop::Menu, std::string> build_tray_menu(const TrayModel& model) {
  desktop::Menu menu;
  const std::string dot = " \u00b7 ";
  if (model.recording) {
    const TrayRecording& r = *model.recording;
    menu.push_back(item("info", (r.paused ? "Paused" : "Recording") + dot + r.title, false));
    if (!r.detail.empty()) menu.push_back(item("info-detail", r.detail, false));
    menu.push_back(MenuItem::separator());
  }
  menu.push_back(item("open", "Open Tavrin"));
  menu.push_back(MenuItem::separator());
  if (model.recording) {
    menu.push_back(item("pause", model.recording->paused ? "Resume" : "Pause", true, "Ctrl+Alt+P"));
    menu.push_back(item("stop", "Stop", true, "Ctrl+Alt+R"));
    menu.push_back(item("discard", "Discard segment\u2026"));
  } else {
    if (const TrayArtwork* resume = artwork_if_valid_id(model.resume)) {
      menu.push_back(item("resume:" + resume->id, "Resume " + resume->title, true, "Ctrl+Alt+R"));
    }
    MenuItem record;
    record.kind = MenuItem::Kind::Submenu;
    record.id = "record";
    record.text = "Record";
    record.items.push_back(item("new", "New artwork\u2026"));
    const std::vector<const TrayArtwork*> artworks = collect_valid_artworks(model.artworks);
    if (!artworks.empty()) record.items.push_back(MenuItem::separator());
    for (const TrayArtwork* artwork : artworks) {
      MenuItem check = item("record:" + artwork->id, artwork->title);
      check.kind = MenuItem::Kind::Check;
      check.checked = model.selected_id && *model.selected_id == artwork->id;
      record.items.push_back(std::move(check));
    }
    menu.push_back(std::move(record));
    if (model.selected_id && library::is_uuid_like(*model.selected_id)) {
      menu.push_back(item("screen", "Change screen"));
    }
  }
  if (!model.notes.empty() || !model.retry.empty()) {
    menu.push_back(MenuItem::separator());
    for (std::size_t i = 0; i < model.notes.size(); ++i) {
      menu.push_back(item("note:" + format_uint(i), model.notes[i], false));
    }
    for (auto it = next_valid_artwork(model.retry.begin(), model.retry.end());
         it != model.retry.end(); it = next_valid_artwork(std::next(it), model.retry.end())) {
      menu.push_back(item("retry:" + it->id, "Retry " + it->title));
    }
  }
  menu.push_back(MenuItem::separator());
  menu.push_back(item("web", "Manage library"));
  menu.push_back(MenuItem::separator());
  // Shown without a key: none is bound to it, and a key shown beside it that does nothing
  // misleads.
  menu.push_back(item("quit", "Quit Tavrin"));
  return menu;
}

std::string tray_icon_png() {
  const desktop::Asset* asset = tavrin_shell_icons.find("/tray.png");
  if (!asset) return {};
  auto bytes = desktop::inflate_asset(*asset);
  return bytes ? *bytes : std::string();
}

desktop::TrayIcon* main_tray_icon(desktop::App& app) {
  return app.tray(kTrayId);
}

Answer set_tray_menu(desktop::App& app, const TrayModel& model) {
  desktop::TrayIcon* tray = main_tray_icon(app);
  if (!tray) return Json(nullptr);
  auto menu = build_tray_menu(model);
  if (!menu || !tray->set_menu(*menu)) return std::unexpected(kTrayUpdateFailed);
  return Json(nullptr);
}

Answer set_tray_menu(desktop::App& app, AppState& state, const TrayModel& model) {
  Answer answer = set_tray_menu(app, model);
  page_listens(state.tray, [&app](const std::string& event, Json payload) {
    app.emit(event, std::move(payload));
  });
  return answer;
}

EmitFn hold_until_page_listens(TrayClicks& clicks, EmitFn emit) {
  return [&clicks, emit = std::move(emit)](const std::string& event, Json payload) {
    if (event == "tray-action" && !clicks.page_listens && payload.is_string()) {
      clicks.held.push_back(payload.get<std::string>());
      return;
    }
    emit(event, std::move(payload));
  };
}

void page_listens(TrayClicks& clicks, const EmitFn& emit) {
  if (clicks.page_listens) return;
  clicks.page_listens = true;
  for (std::string& id : std::exchange(clicks.held, {})) emit("tray-action", std::move(id));
}

Answer set_tray_label(desktop::App& app, const std::string& label) {
  desktop::TrayIcon* tray = main_tray_icon(app);
  if (!tray) return Json(nullptr);
  // Commands run on the main thread already, where this runs inline.
  if (!app.run_on_main_sync([tray, &label] { tray->set_title(label); })) {
    return std::unexpected(kTrayUpdateFailed);
  }
  return Json(nullptr);
}

namespace {

void quit_stop_and_seal_thread(const TrayMenuActions& actions) {
  try {
    actions.stop_and_seal_take();
  } catch (...) {
    // Nothing of a failed stop keeps the application from ending.
  }
}

}  // namespace

// The page may already be gone, so the take is kept by the executable alone: it counts the time
// recorded and collects the verdict itself. The seal is bounded (a long take's digest could hold
// the end up for minutes); past the bound the take stays unsealed, and standard error says so.
// The take is kept on a helper thread that the main loop does not wait for, so the windows and
// the status item go away at once; the helper takes the update guard itself (a guard is let go
// on the thread that took it) and asks for the exit when the take is kept.
bool quit_application(const TrayMenuActions& actions, updates::UpdateState& updates) {
  auto taken = std::make_shared<std::promise<bool>>();
  std::future<bool> guarded = taken->get_future();
  try {
    std::thread([actions, &updates, taken] {
      auto guard = updates::ensure_updater_idle(updates);
      taken->set_value(guard.has_value());
      // An update is being installed and must not be cut off.
      if (!guard) return;
      quit_stop_and_seal_thread(actions);
      actions.exit(0);
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the take is kept here, with the loop waiting.
    auto guard = updates::ensure_updater_idle(updates);
    if (!guard) return false;
    actions.hide_all();
    quit_stop_and_seal_thread(actions);
    actions.exit(0);
    return true;
  }
  if (!guarded.get()) return false;
  actions.hide_all();
  return true;
}

bool on_quit_signal(const TrayMenuActions& actions, updates::UpdateState& updates) {
  if (quit_application(actions, updates)) return true;
  std::string line = std::string(kQuitSignalRefused) + "\n";
  (void)!::write(STDERR_FILENO, line.data(), line.size());
  return false;
}

void handle_tray_menu_event(const TrayMenuActions& actions, updates::UpdateState& updates,
                            const std::string& id) {
  if (id == "open") {
    actions.show_main_window();
    return;
  }
  if (id == "quit") {
    if (!quit_application(actions, updates)) {
      // Tavrin stays, and the panel says why.
      actions.show_main_window();
      actions.emit("tray-action", "quit");
    }
    return;
  }
  if (id == "discard" || id == "new") actions.show_main_window();
  actions.emit("tray-action", id);
}

namespace {

// How long the quit waited, in seconds to the tenth below: "10 s", "0.4 s".
std::string waited_text(std::chrono::milliseconds waited) {
  const std::int64_t tenths = std::max<std::int64_t>(waited.count(), 0) / 100;
  std::string text = format_int(tenths / 10);
  if (tenths % 10 != 0) text += "." + format_int(tenths % 10);
  return text + " s";
}

// The line the quit path writes on standard error about a take it could not keep whole (without
// its line break); nullopt when there is nothing to say.
std::optional<std::string> quit_stop_note(const recording::QuitStop& stop) {
  const std::string take = "tavrin-recorder: the take " + stop.path;
  const std::string with_facts = stop.lost_facts ? "" : " with its facts";
  const std::string bound = format_int(recording::kQuitSealBound.count()) + " s";
  const std::string waited = waited_text(stop.waited);
  switch (stop.kind) {
    case recording::QuitStopKind::unsealed_late:
      return take + " is kept" + with_facts +
             " but not sealed: sealing it would take longer than " + bound + ".";
    case recording::QuitStopKind::unsealed:
      return take + " is kept" + with_facts + " but could not be sealed.";
    case recording::QuitStopKind::stop_late:
      return take + " was still being sealed by its Stop after " + waited +
             "; Tavrin ends without waiting longer, and the take stays as it is (perhaps "
             "unsealed).";
    case recording::QuitStopKind::not_stopped:
      return take + " could not be stopped and may not play.";
    case recording::QuitStopKind::capture_late:
      return take + " was still being finished by the recorder after " + waited +
             "; Tavrin ends without waiting longer, and the take stays as it is, without its "
             "facts and seal (it may not play).";
    case recording::QuitStopKind::none:
    case recording::QuitStopKind::kept:
    case recording::QuitStopKind::removed:
      break;
  }
  return std::nullopt;
}

// What the facts that could not be written held: the take's length and the input watch's
// verdict.
std::string lost_facts_text(const library::TakeFacts& facts) {
  return format_int(facts.seconds) + " s recorded, AI check " +
         (facts.ai_use ? "\"" + *facts.ai_use + "\"" : std::string("none"));
}

}  // namespace

std::vector<std::string> quit_stop_notes(const recording::QuitStop& stop) {
  std::vector<std::string> lines;
  if (stop.lost_facts) {
    lines.push_back(
        "tavrin-recorder: the take " + stop.path + " lost its facts (" +
        lost_facts_text(*stop.lost_facts) + "): they could not be written beside it" +
        (stop.kind == recording::QuitStopKind::kept ? "; its seal keeps its length." : "."));
  }
  if (auto note = quit_stop_note(stop)) lines.push_back(std::move(*note));
  return lines;
}

std::string second_signal_note(const std::string& path, recording::StopStage stage) {
  const std::string take = "tavrin-recorder: the take " + path + " was not finished: ";
  switch (stage) {
    case recording::StopStage::capturing:
      return take +
             "a second interrupt ended Tavrin while the recorder was still finishing it, and the "
             "take stays as it is, without its facts and seal (it may not play).\n";
    case recording::StopStage::keeping:
      return take +
             "a second interrupt ended Tavrin while its facts and seal were being written, and "
             "the take stays as it is (perhaps without its facts, unsealed).\n";
    case recording::StopStage::gone:
    case recording::StopStage::recording:
      break;
  }
  return {};
}

namespace {

TrayMenuActions app_actions(desktop::App& app, AppState& state) {
  return TrayMenuActions{
      .show_main_window = [&app] { show_main_window(app); },
      .emit = [&app](const std::string& event,
                     Json payload) { app.emit(event, std::move(payload)); },
      .hide_all =
          [&app, &state] {
            if (state.quit_begun) state.quit_begun();
            for (const char* label : {"main", "chooser"}) {
              if (desktop::Window* window = app.window(label)) window->hide();
            }
            if (desktop::TrayIcon* tray = main_tray_icon(app)) tray->hide();
          },
      .stop_and_seal_take =
          [&state] {
            // The application ends: a start that comes meanwhile (the page lives on until the
            // exit) must not begin a take that the exit would cut off.
            state.recorder.refuse_new_takes();
            if (!state.recording) {
              // No command has run, so no take is stored; should the library record all the
              // same, it has the quit's bound to end.
              (void)recording::stop_capture_library_within(recording::CaptureApi{},
                                                           recording::kQuitCaptureBound);
              return;
            }
            // A second interrupt meanwhile ends Tavrin at once: it says how that leaves the take.
            const auto said_at_once = [](const std::string& path, recording::StopStage stage) {
              desktop::set_signal_end_note(second_signal_note(path, stage));
            };
            for (const std::string& note :
                 quit_stop_notes(state.recording->stop_for_quit(said_at_once))) {
              const std::string line = note + "\n";
              (void)!::write(STDERR_FILENO, line.data(), line.size());
            }
          },
      // From the quit's helper thread: the loop ends on the main thread.
      .exit = [&app](int code) { app.post_to_main([&app, code] { app.exit(code); }); },
  };
}

}  // namespace

void handle_tray_menu_event(desktop::App& app, AppState& state, const std::string& id) {
  // The quit under way ends the application; the menu may still be open on a host for a moment.
  if (app.exiting()) return;
  TrayMenuActions actions = app_actions(app, state);
  actions.emit = hold_until_page_listens(state.tray, std::move(actions.emit));
  if (id == "quit") {
    if (quit_application(actions, state.update)) {
      app.begin_exit();
    } else {
      // Tavrin stays, and the panel says why.
      actions.show_main_window();
      actions.emit("tray-action", "quit");
    }
    return;
  }
  handle_tray_menu_event(actions, state.update, id);
}

void on_quit_signal(desktop::App& app, AppState& state) {
  if (app.exiting()) return;
  if (on_quit_signal(app_actions(app, state), state.update)) app.begin_exit();
}

void on_global_shortcut(const EmitFn& emit, const desktop::Shortcut& fired,
                        desktop::ShortcutState state, const desktop::Shortcut& record,
                        const desktop::Shortcut& pause) {
  if (state != desktop::ShortcutState::Pressed) return;
  if (fired == record) {
    emit("shortcut", "record");
  } else if (fired == pause) {
    emit("shortcut", "pause");
  }
}

void on_global_shortcut(desktop::App& app, const desktop::Shortcut& fired,
                        desktop::ShortcutState state, const desktop::Shortcut& record,
                        const desktop::Shortcut& pause) {
  on_global_shortcut(
      [&app](const std::string& event, Json payload) { app.emit(event, std::move(payload)); },
      fired, state, record, pause);
}

}  // namespace tavrin::shell
