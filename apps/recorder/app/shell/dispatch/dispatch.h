// The command dispatcher: one entry point for every call the page makes.
//
// `invoke_handler` finds the command in the registry by its exact name and either runs it at once
// on the calling (main) thread or moves the whole call into a task of the async runtime and returns
// at once; the task reads the arguments and runs the body, or hands the body to the blocking pool.
// Every call it handles is answered exactly once: with the body's result written as compact JSON,
// or with one error text (an argument error, the body's error, the JSON writer's error). The
// exceptions are `relaunch` and `install_recorder_update` when they succeed: the application
// restarts and the call stays unanswered. A task that a shutting-down runtime drops is answered
// kShuttingDown.
//
// The dispatcher keeps nothing between calls, and nothing in it serialises two calls.
//
// Wiring it in, at start-up:
//
//   shell::CommandRegistry registry;
//   register_app_commands(registry, app, state);   // every command before the dispatcher is built
//   shell::Dispatcher dispatcher(std::move(registry), app.runtime());
//
//   // The desktop layer's invoke handler, on the main thread:
//   [&dispatcher](desktop::Invoke call) {
//     return shell::invoke_handler(dispatcher, std::move(call));
//   }
//   // false: `call` was left untouched and the desktop layer answers it with
//   // command_not_found(call.name).
//
// The runtime's shutdown (after the event loop) answers the calls still queued with kShuttingDown.
#pragma once

#include <memory>

#include "shell/dispatch/registry.h"
#include "tavrin/desktop/invoke.h"
#include "tavrin/desktop/runtime.h"

namespace tavrin::shell {

class Dispatcher {
 public:
  // Tasks keep their own share of the registry, so the dispatcher may go before its tasks end;
  // the runtime must outlive both (its shutdown ends every task).
  Dispatcher(CommandRegistry registry, desktop::Runtime& runtime);

 private:
  friend bool invoke_handler(Dispatcher& dispatcher, desktop::Invoke&& call);
  std::shared_ptr<const CommandRegistry> registry_;
  desktop::Runtime& runtime_;
};

// Handles one call on the main thread. True: the call is taken (a sync command has already been
// answered, an async one will be). False: no command has that name; `call` is left untouched and
// the caller answers it with command_not_found(call.name).
bool invoke_handler(Dispatcher& dispatcher, desktop::Invoke&& call);

}  // namespace tavrin::shell
