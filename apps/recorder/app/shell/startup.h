// The executable's entry point and start-up: the command line, the application's assembly, the
// setup hook and the run-event handler.
#pragma once

#include <expected>
#include <string>

#include "shell/state.h"
#include "tavrin/desktop/app.h"

namespace tavrin::shell {

// The process entry. `--list-windows` as the first argument (exactly) prints the window list and
// ends with status 0 or 1; anything else starts the application and never returns.
int main_entry(int argc, char** argv);

// Starts the menu-bar application; the process ends when its event loop ends.
[[noreturn]] void run(int argc, char** argv);

// Once, on the main thread, when the event loop is ready: the glass and close handling of `main`,
// the global shortcuts, the accessory policy and the status item with its first menu.
std::expected<void, std::string> setup_app(desktop::App& app, AppState& state,
                                           const desktop::Shortcut& record,
                                           const desktop::Shortcut& pause);

// Every run event: launching the application again while it runs shows the panel.
void handle_run_event(desktop::App& app, desktop::RunEvent event);

// Writes the message and a line feed to standard error and ends the process at once.
[[noreturn]] void fatal(const std::string& message);

}  // namespace tavrin::shell
