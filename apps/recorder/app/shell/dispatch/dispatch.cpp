#include "shell/dispatch/dispatch.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <utility>

namespace tavrin::shell {
namespace {

// One handled call on its way to its answer. A call dropped before it settled (its task refused
// or discarded by a runtime that is shutting down) is answered kShuttingDown as it goes, so every
// call gets its one answer; the resolver ignores any answer after the first.
class PendingCall {
 public:
  explicit PendingCall(desktop::Invoke call) : call_(std::move(call)) {}
  PendingCall(PendingCall&& other) noexcept
      : call_(std::move(other.call_)), settled_(std::exchange(other.settled_, true)) {}
  PendingCall& operator=(PendingCall&&) = delete;
  ~PendingCall() {
    if (!settled_) call_.resolver.reject(kShuttingDown);
  }

  const desktop::Invoke& call() const { return call_; }

  void settle(Outcome outcome) {
    settled_ = true;
    if (!outcome) return call_.resolver.reject(outcome.error().text, outcome.error().kind);
    if (!outcome->has_value()) return;  // restarting: never answered
    auto text = write_json(**outcome);
    if (text) {
      call_.resolver.resolve_json(std::move(*text));
    } else {
      call_.resolver.reject(text.error());
    }
  }

 private:
  desktop::Invoke call_;
  bool settled_ = false;
};

// Reads the arguments and runs the body here, or (blocking commands) hands it to the blocking
// pool and settles from a continuation task.
void run(const Registration& command, desktop::Runtime& runtime, PendingCall pending) {
  auto body = command.prepare(pending.call());
  if (!body) return pending.settle(std::unexpected(std::move(body.error())));
  if (command.mode != Mode::blocking) return pending.settle((*body)());
  runtime.spawn_blocking(std::move(*body), [pending = std::move(pending)](Outcome done) mutable {
    pending.settle(std::move(done));
  });
}

}  // namespace

Dispatcher::Dispatcher(CommandRegistry registry, desktop::Runtime& runtime)
    : registry_(std::make_shared<const CommandRegistry>(std::move(registry))), runtime_(runtime) {}

bool invoke_handler(Dispatcher& dispatcher, desktop::Invoke&& call) {
  const Registration* command = dispatcher.registry_->find(call.name);
  if (!command) return false;
  PendingCall pending(std::move(call));
  if (command->mode == Mode::sync) {
    // A body that throws has broken an invariant of its own (failures of normal use are values);
    // end the process with one line rather than let the exception into the desktop layer.
    try {
      run(*command, dispatcher.runtime_, std::move(pending));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "tavrin: command %s failed: %s\n", command->name.c_str(), e.what());
      std::abort();
    }
    return true;
  }
  // Arguments are read in the task, not here: the main thread only hands the call over. A refused
  // spawn drops the task, and with it the call, which then answers kShuttingDown. The task holds
  // the registry, which holds the registration.
  dispatcher.runtime_.spawn(
      [command, registry = dispatcher.registry_, runtime = &dispatcher.runtime_,
       pending = std::move(pending)]() mutable { run(*command, *runtime, std::move(pending)); });
  return true;
}

}  // namespace tavrin::shell
