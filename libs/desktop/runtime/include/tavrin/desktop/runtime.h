// The async runtime that command tasks run on: a fixed pool of workers for short tasks and a
// blocking pool for work that waits on files, videos or the network.
//
// The blocking pool grows on demand: work that finds no idle blocking thread gets a new one, so an
// upload that holds its thread for minutes never keeps other blocking work waiting. A blocking
// thread that stays idle for `blocking_keep_alive` ends itself.
//
// A task waits for blocking work without holding a worker by splitting itself in two:
// `spawn_blocking(work, then)` runs `work` on the blocking pool and afterwards `then(result)` as a
// new task on the workers.
//
// Shutdown: nothing new starts once `shutdown()` has begun. Tasks and blocking work still queued,
// and everything spawned from then on, are dropped: their callables are destroyed unrun, outside
// every lock of the runtime, so an owner that must notice (a command call that must be answered)
// does so in its destructor. Work already running is finished, then every thread is joined.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace tavrin::desktop {

class Runtime {
 public:
  using Job = std::move_only_function<void()>;

  struct Options {
    // Threads that run tasks; 0 picks the number of cores, at least 2 and at most 8.
    std::size_t workers = 0;
    // How long an idle blocking thread waits for more work before it ends.
    std::chrono::milliseconds blocking_keep_alive{10'000};
    // A safety cap only: blocking work beyond it waits for a free blocking thread.
    std::size_t max_blocking_threads = 512;
  };

  Runtime();
  explicit Runtime(Options options);
  // Shuts down (see above) and joins every thread.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Queues a task for the workers. False once shutdown has begun: the task was dropped.
  bool spawn(Job task);

  // Queues blocking work for the blocking pool, starting a new blocking thread when none is idle.
  // False once shutdown has begun: the work was dropped.
  bool spawn_blocking(Job work);

  // Runs `work()` on the blocking pool, then `then(result)` (or `then()` when `work` returns
  // nothing) as a new task. When shutdown prevents either step, both callables (and the result)
  // are dropped. False when the work itself was dropped.
  template <class Work, class Then>
  bool spawn_blocking(Work work, Then then) {
    return spawn_blocking([this, work = std::move(work), then = std::move(then)]() mutable {
      if constexpr (std::is_void_v<std::invoke_result_t<Work&>>) {
        work();
        spawn(std::move(then));
      } else {
        spawn([then = std::move(then), result = work()]() mutable {
          std::move(then)(std::move(result));
        });
      }
    });
  }

  // Stops taking work, drops what is queued, waits for running work and joins every thread.
  // Idempotent. Must not be called from a thread of this runtime (it would wait for itself).
  void shutdown();

  // True on a worker or blocking thread of this runtime.
  bool on_runtime_thread() const;
  // Blocking threads alive now (working or idle).
  std::size_t blocking_threads() const;

 private:
  void worker_loop();
  void blocking_loop(std::list<std::thread>::iterator self);
  std::vector<std::thread> take_retired_locked();

  const Options options_;

  mutable std::mutex mutex_;
  std::condition_variable task_ready_;
  std::condition_variable blocking_ready_;
  bool stopping_ = false;
  std::deque<Job> tasks_;
  std::deque<Job> blocking_work_;
  std::vector<std::thread> workers_;
  // Live blocking threads. A thread that retires moves its own std::thread into retired_, and the
  // next spawn_blocking or shutdown joins it (a thread cannot join itself).
  std::list<std::thread> blocking_threads_;
  std::vector<std::thread> retired_;
  std::size_t idle_blocking_ = 0;

  std::mutex shutdown_mutex_;
};

}  // namespace tavrin::desktop
