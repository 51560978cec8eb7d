// A gate that blocked threads wait at until the test opens it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tavrin::testing {

class Gate {
 public:
  // Generous: the suites run on loaded machines. A wait only reaches it when something is broken.
  static constexpr std::chrono::seconds kPatience{60};

  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Waits until the gate is open; false when it stayed shut for kPatience.
  bool pass() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

}  // namespace tavrin::testing
