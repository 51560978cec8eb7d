// What the input watch observes, and the interface of the platform backend that observes it: the
// platform's is started through platform.h, tests script their own.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "stroke_tracker.h"

namespace tavrin::capture {

// One observation of the input backend, in the order the X server saw it.
struct InputEvent {
  enum class Type {
    synthetic_key,      // a key event that a client asked the server to fake
    synthetic_pointer,  // a pointer event (button, motion, wheel) that a client faked
    move,               // the pointer moved (plain or dragging), whatever its origin
    press,              // a pointer button went down (not the wheel), whatever its origin
  };
  Type type = Type::move;
  // synthetic_*: the process that asked, none when it cannot be known (a remote client, or one
  // that has already left).
  std::optional<pid_t> source;
  // move and press: where, in root-window pixels; move: when, in nanoseconds.
  Point location;
  std::uint64_t time = 0;
  // A tablet pen's event.
  bool pen = false;
};

// A running watch of the display's input. The watch thread calls wait() in a loop.
class InputSource {
 public:
  virtual ~InputSource() = default;
  // Waits at most `timeout` for input, handing every event that arrived to `sink`; returns early
  // when `wake_fd` becomes readable. False when the source broke and watches nothing any more.
  virtual bool wait(std::chrono::milliseconds timeout, int wake_fd,
                    const std::function<void(const InputEvent&)>& sink) = 0;
};

// Starts watching the input; nullptr when it cannot be watched.
using InputSourceFactory = std::function<std::unique_ptr<InputSource>()>;

}  // namespace tavrin::capture
