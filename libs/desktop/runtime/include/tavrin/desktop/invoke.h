// One command call from a page, as the desktop layer hands it to the application's dispatcher.
// Pure C++: no GTK here, so the dispatcher and its tests need none.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "tavrin/base/json.h"

namespace tavrin::desktop {

// Where the one answer of a call goes. Copies share one slot: the first resolve() or reject()
// wins, every later one is ignored, so a call is answered exactly once whoever answers it.
// Callable from any thread; the sink decides how the answer reaches the page.
class Resolver {
 public:
  // ok == true: `json` is the answer value as JSON text. ok == false: `json` is the error value,
  // the error text written as one JSON string, and `kind` names the failure where the page must
  // tell it apart from the rest ("window_gone"); empty otherwise.
  using Sink = std::function<void(bool ok, std::string json, std::string kind)>;

  Resolver() = default;
  explicit Resolver(Sink sink) : slot_(std::make_shared<Slot>(std::move(sink))) {}

  // Answers with a JSON value (already written as compact JSON text).
  void resolve_json(std::string json_text) { answer(true, std::move(json_text), {}); }
  // Answers with an error text, which the page receives exactly, and the failure's kind when it
  // has one.
  void reject(const std::string& error_text, std::string kind = {}) {
    answer(false, Json(error_text).dump(-1, ' ', false, Json::error_handler_t::replace),
           std::move(kind));
  }
  // True once someone answered.
  bool answered() const { return slot_ && slot_->done.load(); }
  explicit operator bool() const { return static_cast<bool>(slot_); }

 private:
  struct Slot {
    explicit Slot(Sink s) : sink(std::move(s)) {}
    Sink sink;
    std::atomic<bool> done{false};
  };
  void answer(bool ok, std::string json, std::string kind) {
    if (!slot_ || slot_->done.exchange(true)) return;
    auto sink = std::move(slot_->sink);
    if (sink) sink(ok, std::move(json), std::move(kind));
  }
  std::shared_ptr<Slot> slot_;
};

// The arguments of a call: a JSON value, or a raw byte body.
struct RawBody {
  std::string bytes;
};
using Payload = std::variant<Json, RawBody>;

// The answer to a call that no command handles.
inline std::string command_not_found(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

struct Invoke {
  std::string name;    // the command name as received
  Payload payload;     // arguments
  std::string window;  // label of the calling window ("main", "chooser")
  Resolver resolver;   // the one answer
};

}  // namespace tavrin::desktop
