// The two windows (`main`, the panel, and `chooser`, the window picker), the glass state, the
// chooser session and the activation policy: the application shows a taskbar entry only while one
// of its windows is shown.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/dispatch/registry.h"
#include "shell/state.h"
#include "tavrin/desktop/app.h"

namespace tavrin::shell {

// Main thread. Brings `main` to the front (regular policy, show, unminimise, focus); nothing at
// all when `main` does not exist.
void show_main_window(desktop::App& app);
// Main thread. Hides `main`, then applies the accessory rule.
void hide_main_window(desktop::App& app);
// Main thread. True when a window with this label exists and is shown.
bool window_is_visible(desktop::App& app, std::string_view label);
// Main thread. The accessory policy when neither `main` nor `chooser` is shown.
void apply_accessory_rule(desktop::App& app);

// Stores the flag under the label; nothing when the glass state is not registered yet.
void set_window_glass_flag(AppState& state, const std::string& label, bool applied);
// The chooser state (always registered here: it is part of the application's state).
ChooserState* chooser_state(AppState& state);

// Window-event listeners. `main` hides instead of closing; the chooser's destruction tells `main`
// (chooser-closed) and applies the accessory rule.
void main_window_event_handler(desktop::App& app, desktop::WindowEvent& event);
void chooser_window_event_handler(desktop::App& app, desktop::WindowEvent& event);

// The arguments of `open_chooser`.
struct OpenChooserArgs {
  std::string artwork_id;
  std::string title;
  std::optional<std::string> remembered_app;
  std::optional<std::string> remembered_title;
  std::optional<bool> select;
};

// Command bodies.
Answer open_window(desktop::App& app);
Answer hide_window(desktop::App& app);
Answer glass_active(AppState& state, const std::string& label);
Answer chooser_session(AppState& state);
// Runs on a runtime thread: window work is carried out on the main thread and awaited.
Answer open_chooser(desktop::App& app, AppState& state, const OpenChooserArgs& args);

inline constexpr char kChooserNotOpened[] = "The window list could not be opened.";

}  // namespace tavrin::shell
