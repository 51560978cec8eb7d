// The command registry: every command the page can call, registered once by name with its mode,
// its argument reader and its body. The dispatcher looks a call up here by its exact name; the
// registry knows no command of its own.
//
//   CommandRegistry registry;
//   registry.add("glass_active", Mode::sync,
//                [](ArgReader& in) { return in.string("label"); },    // the argument reader
//                [&state](const std::string& label) -> Answer {       // the body
//                  return Json(glass_active(state, label));
//                });
//   registry.add("hide_window", Mode::sync, [&app] { ... });         // no arguments
//
// The reader reads the arguments in the order the page's contract gives them and returns them as
// one value (an aggregate for several); the first failing argument ends the reading and the body
// then never runs. The body answers an Answer or a RestartAnswer.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "shell/dispatch/args.h"
#include "tavrin/base/json.h"
#include "tavrin/desktop/invoke.h"

namespace tavrin::shell {

enum class Mode : std::uint8_t {
  // Runs inside the dispatcher on the calling (main) thread and has answered when it returns.
  sync,
  // A task of the async runtime: reads its arguments and runs its body there.
  task,
  // A task that reads its arguments, then hands its body (file, video or upload work) to the
  // blocking pool and is answered from a continuation, holding no worker while it waits.
  blocking,
};

// The mode's name in the command table: "sync", "task" or "blocking".
std::string_view mode_name(Mode mode);

// The framework's answer to a call that no command handles lives with the call itself.
using desktop::command_not_found;
// The answer of a command whose body this build does not provide.
std::string command_not_available(std::string_view name);
// The answer of a call whose task was dropped because the application is shutting down.
inline constexpr char kShuttingDown[] = "Tavrin is shutting down.";

// A body's answer: the result as JSON (null for a command without a result), or one error text
// that the page shows unchanged.
using Answer = std::expected<Json, std::string>;

// `relaunch` and `install_recorder_update` restart the application when they succeed and never
// answer: such a body returns Restarting (or does not return at all), and the call stays
// unanswered. A failure is an error text as usual.
struct Restarting {};
using RestartAnswer = std::expected<Restarting, std::string>;

// What a body came to: a value to answer, an error text, or nothing to answer (restarting).
using Outcome = std::expected<std::optional<Json>, std::string>;
// A body bound to its arguments, ready to run.
using BoundBody = std::move_only_function<Outcome()>;

inline Outcome outcome(Answer answer) {
  if (!answer) return std::unexpected(std::move(answer.error()));
  return std::optional<Json>(std::move(*answer));
}

inline Outcome outcome(RestartAnswer answer) {
  if (!answer) return std::unexpected(std::move(answer.error()));
  return std::optional<Json>();
}

template <class Body>
inline constexpr bool kMayBeEmpty = std::is_pointer_v<Body>;
template <class Signature>
inline constexpr bool kMayBeEmpty<std::function<Signature>> = true;

// One registered command.
struct Registration {
  std::string name;
  Mode mode = Mode::sync;
  // Reads the call's arguments and binds the body to them, or gives the first argument error.
  std::function<std::expected<BoundBody, std::string>(const desktop::Invoke& call)> prepare;
};

// Threads: bodies of sync commands run on the main thread; task and blocking bodies run on runtime
// threads, several at once (two calls of one command are not serialised), so they must reach
// shared data only through its locks. Register every command before the dispatcher is built; the
// dispatcher and its tasks share the registry and never change it.
class CommandRegistry {
 public:
  // Registers a command that reads arguments: `read(ArgReader&)` gives them as one value and
  // `body(const Args&)` answers. A std::function body that is empty answers
  // command_not_available(name), after the arguments have been read. Registering a name twice
  // is a broken invariant and ends the process.
  template <class Reader, class Body>
  void add(std::string name, Mode mode, Reader read, Body body) {
    using Args = std::decay_t<std::invoke_result_t<Reader&, ArgReader&>>;
    auto prepare = [name, read = std::move(read), body = std::move(body)](
                       const desktop::Invoke& call) -> std::expected<BoundBody, std::string> {
      ArgReader in(call.name, call.payload, call.window);
      Args args = read(in);
      if (in.failed()) return std::unexpected(in.failure());
      if (is_empty(body)) return unavailable(name);
      return BoundBody(
          [body, args = std::move(args)]() -> Outcome { return outcome(std::invoke(body, args)); });
    };
    insert(Registration{std::move(name), mode, std::move(prepare)});
  }

  // Registers a command without arguments: `body()` answers.
  template <class Body>
  void add(std::string name, Mode mode, Body body) {
    auto prepare = [name, body = std::move(body)](
                       const desktop::Invoke&) -> std::expected<BoundBody, std::string> {
      if (is_empty(body)) return unavailable(name);
      return BoundBody([body]() -> Outcome { return outcome(std::invoke(body)); });
    };
    insert(Registration{std::move(name), mode, std::move(prepare)});
  }

  // Exact, case-sensitive match of the whole name; no trimming, no prefixes. Null when none.
  const Registration* find(std::string_view name) const;

  // Every registered name, in byte order.
  std::vector<std::string> names() const;

  // The command table: every registered command in byte order of its name, with its mode, as
  // [{"name": "current_recording", "mode": "sync"}, ...]. The build writes it for the page's
  // tests, which compare it with the page's own command table.
  Json table() const;

 private:
  // True for a body that holds nothing to run (an empty std::function, a null pointer).
  template <class Body>
  static bool is_empty(const Body& body) {
    if constexpr (kMayBeEmpty<Body>) {
      return !body;
    } else {
      return false;
    }
  }

  static BoundBody unavailable(std::string_view name);
  void insert(Registration registration);

  std::map<std::string, Registration, std::less<>> commands_;
};

}  // namespace tavrin::shell
