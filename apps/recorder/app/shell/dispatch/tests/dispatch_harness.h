// Calls through a real dispatcher and what they are answered, for the dispatcher's tests and the
// tests of the application's commands.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "shell/dispatch/dispatch.h"
#include "tavrin/test_support/gate.h"

namespace tavrin::shell::testing {

inline constexpr auto kPatience = std::chrono::seconds(60);

using tavrin::testing::Gate;

struct Reply {
  bool ok;
  std::string json;
  std::string kind = {};  // of a failure the page tells apart
  bool operator==(const Reply&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const Reply& a) {
  return out << (a.ok ? "ok " : "error ") << a.json << (a.kind.empty() ? "" : " kind ") << a.kind;
}
inline Reply value(std::string json) {
  return {true, std::move(json)};
}
inline Reply error(const std::string& text) {
  return {false, Json(text).dump()};
}

// Records every answer a call gets; shared with the resolver, which may outlive the test's scope.
class Probe {
 public:
  desktop::Resolver resolver() {
    return desktop::Resolver([state = state_](bool ok, std::string json, std::string kind) {
      std::lock_guard lock(state->mutex);
      state->answers.push_back({ok, std::move(json), std::move(kind)});
      state->changed.notify_all();
    });
  }
  // The first answer, waiting for it.
  std::optional<Reply> wait() {
    std::unique_lock lock(state_->mutex);
    if (!state_->changed.wait_for(lock, kPatience, [&] { return !state_->answers.empty(); })) {
      return std::nullopt;
    }
    return state_->answers.front();
  }
  std::size_t count() {
    std::lock_guard lock(state_->mutex);
    return state_->answers.size();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Reply> answers;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

inline desktop::Payload payload(std::string_view text) {
  if (text == "<bytes>") return desktop::RawBody{"raw"};
  auto json = parse_json(text);
  EXPECT_TRUE(json.has_value()) << text;
  return json.value_or(Json());
}

// A fresh dispatcher over registry() for each call, on a runtime with one worker.
class DispatchFixture : public ::testing::Test {
 protected:
  // The commands a call can reach.
  virtual CommandRegistry registry() = 0;

  // One call; returns whether it was handled.
  bool invoke(Probe& probe, std::string name, std::string_view args = "{}",
              std::string window = "main") {
    Dispatcher dispatcher(registry(), runtime);
    desktop::Invoke call{std::move(name), payload(args), std::move(window), probe.resolver()};
    return invoke_handler(dispatcher, std::move(call));
  }
  // Calls and waits for the one answer.
  Reply answer(std::string name, std::string_view args = "{}", std::string window = "main") {
    Probe probe;
    EXPECT_TRUE(invoke(probe, std::move(name), args, std::move(window)));
    auto got = probe.wait();
    EXPECT_TRUE(got.has_value()) << "no answer";
    return got.value_or(Reply{false, "<none>"});
  }
  // Blocks the runtime's only worker until the returned gate opens.
  std::shared_ptr<Gate> occupy_worker() {
    auto gate = std::make_shared<Gate>();
    auto started = std::make_shared<Gate>();
    runtime.spawn([gate, started] {
      started->open();
      gate->pass();
    });
    started->pass();
    return gate;
  }

  desktop::Runtime runtime{{.workers = 1}};
};

}  // namespace tavrin::shell::testing
