#include "shell/windows.h"

#include "shell/context.h"

namespace tavrin::shell {

using desktop::ActivationPolicy;
using desktop::App;
using desktop::Window;
using desktop::WindowEvent;

Json chooser_session_json(const ChooserSession& s) {
  Json out = Json::object();
  out["artworkId"] = s.artwork_id;
  out["title"] = s.title;
  out["rememberedApp"] = s.remembered_app ? Json(*s.remembered_app) : Json(nullptr);
  out["rememberedTitle"] = s.remembered_title ? Json(*s.remembered_title) : Json(nullptr);
  out["select"] = s.select;
  return out;
}

void show_main_window(App& app) {
  // Once the quit has begun the panel stays hidden: whatever asks for it (the page after a Stop,
  // a second launch, the menu) would show a window about to go.
  if (app.exiting()) return;
  Window* main = app.window("main");
  if (!main) return;
  app.set_activation_policy(ActivationPolicy::Regular);
  main->show();
  main->unminimize();
  main->focus();
}

bool window_is_visible(App& app, std::string_view label) {
  Window* w = app.window(label);
  return w && w->is_visible();
}

void apply_accessory_rule(App& app) {
  if (!window_is_visible(app, "main") && !window_is_visible(app, "chooser")) {
    app.set_activation_policy(ActivationPolicy::Accessory);
  }
}

void hide_main_window(App& app) {
  if (Window* main = app.window("main")) main->hide();
  apply_accessory_rule(app);
}

void set_window_glass_flag(AppState& state, const std::string& label, bool applied) {
  if (!state.glass) return;
  std::lock_guard lock(state.glass->mutex);
  state.glass->flags[label] = applied;
}

ChooserState* chooser_state(AppState& state) {
  return &state.chooser;
}

void main_window_event_handler(App& app, WindowEvent& event) {
  if (event.kind != WindowEvent::Kind::CloseRequested) return;
  // The panel lives as long as the application: closing it only hides it.
  event.prevent_close = true;
  hide_main_window(app);
}

void chooser_window_event_handler(App& app, WindowEvent& event) {
  if (event.kind != WindowEvent::Kind::Destroyed) return;
  app.emit_to("main", "chooser-closed", nullptr);
  apply_accessory_rule(app);
}

Answer open_window(App& app) {
  show_main_window(app);
  return Json(nullptr);
}

Answer hide_window(App& app) {
  hide_main_window(app);
  return Json(nullptr);
}

Answer glass_active(AppState& state, const std::string& label) {
  if (!state.glass) return Json(false);
  std::lock_guard lock(state.glass->mutex);
  auto it = state.glass->flags.find(label);
  return Json(it != state.glass->flags.end() && it->second);
}

Answer chooser_session(AppState& state) {
  std::optional<ChooserSession> copy;
  {
    ChooserState* chooser = chooser_state(state);
    std::lock_guard lock(chooser->mutex);
    copy = chooser->session;
  }
  return copy ? chooser_session_json(*copy) : Json(nullptr);
}

Answer open_chooser(App& app, AppState& state, const OpenChooserArgs& args) {
  {
    ChooserState* chooser = chooser_state(state);
    std::lock_guard lock(chooser->mutex);
    chooser->session = ChooserSession{args.artwork_id, args.title, args.remembered_app,
                                      args.remembered_title, args.select.value_or(false)};
  }
  // One job on the main thread: the window is built, given its glass and its glass flag before
  // the main loop turns again, so its page can never ask for the flag before it is recorded.
  auto done = app.run_on_main_sync([&app, &state]() -> Answer {
    if (app.exiting()) return std::unexpected(std::string(kChooserNotOpened));
    app.set_activation_policy(ActivationPolicy::Regular);
    if (Window* existing = app.window("chooser")) {
      existing->show();
      existing->unminimize();
      existing->focus();
      app.emit_to("chooser", "chooser-refresh", nullptr);
      return Json(nullptr);
    }
    desktop::WindowSpec spec = chooser_window_spec();
    spec.visible = false;  // shown after the glass, which must come first
    auto built = app.create_window(spec);
    if (!built) return std::unexpected(std::string(kChooserNotOpened));
    Window* chooser = *built;
    set_window_glass_flag(state, "chooser", chooser->apply_glass().has_value());
    chooser->set_event_listener(
        [&app](WindowEvent& event) { chooser_window_event_handler(app, event); });
    chooser->show();
    chooser->focus();
    return Json(nullptr);
  });
  if (!done) return std::unexpected(std::string(kChooserNotOpened));
  return *done;
}

}  // namespace tavrin::shell
