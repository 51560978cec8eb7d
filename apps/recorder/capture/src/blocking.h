// How a blocking C call waits for its work: the work runs on a helper thread of its own; the
// caller waits for it, and when the caller is the thread that turns GLib's default main context
// (GTK's main loop), it keeps turning that context in slices of at most 50 ms meanwhile, so the
// user interface stays alive during a long call. No work of this library ever waits for the main
// thread, so a caller that does not turn the context cannot deadlock either.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace tavrin::capture {

// Runs `work` on a new helper thread and returns once it has ended. `work` must not throw (the
// typed wrapper below guarantees it). Returns false when no helper thread could be started; the
// work has then not run.
bool run_on_helper_and_wait(std::function<void()> work);

// The result box shared by the caller and its helper: the helper may still hold it for a moment
// after the caller has returned, hence the shared ownership.
template <typename T>
class Locked {
 public:
  explicit Locked(T initial) : stored_(std::move(initial)) {}
  void store(T value) {
    std::lock_guard lock(mutex_);
    stored_ = std::move(value);
  }
  T load() {
    std::lock_guard lock(mutex_);
    return stored_;
  }

 private:
  std::mutex mutex_;
  T stored_;
};

// The blocking call: the box starts at `initial`; the work's value replaces it when the work
// returns normally. An exception in the work leaves `initial` in place, so no exception ever
// reaches a C caller.
template <typename T, typename Work>
T run_blocking(T initial, Work&& work) {
  auto box = std::make_shared<Locked<T>>(initial);
  const bool ran =
      run_on_helper_and_wait([box, work = std::forward<Work>(work)]() mutable noexcept {
        try {
          box->store(work());
        } catch (...) {
          // The box keeps its initial value: the caller sees the failure code.
        }
      });
  if (!ran) return initial;
  return box->load();
}

}  // namespace tavrin::capture
