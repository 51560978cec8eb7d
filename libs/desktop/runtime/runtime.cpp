#include "tavrin/desktop/runtime.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <system_error>

namespace tavrin::desktop {
namespace {

// The runtime whose thread this is, so shutdown can refuse to wait for itself.
thread_local const Runtime* current_runtime = nullptr;

[[noreturn]] void fatal(const std::string& message) {
  std::fputs(("tavrin: " + message + "\n").c_str(), stderr);
  std::abort();
}

// A task or blocking job that throws has broken an invariant of its own: no failure of normal use
// travels as an exception. End the process with one line rather than run on in an unknown state.
void run_job(Runtime::Job& job) {
  try {
    job();
  } catch (const std::exception& e) {
    fatal(std::string("a background task failed: ") + e.what());
  } catch (...) {
    fatal("a background task failed");
  }
}

std::size_t default_workers() {
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8);
}

}  // namespace

Runtime::Runtime() : Runtime(Options{}) {}

Runtime::Runtime(Options options) : options_(std::move(options)) {
  const std::size_t count = options_.workers ? options_.workers : default_workers();
  workers_.reserve(count);
  try {
    for (std::size_t i = 0; i < count; ++i) workers_.emplace_back([this] { worker_loop(); });
  } catch (const std::system_error& e) {
    fatal(std::string("unable to start the task threads: ") + e.what());
  }
}

Runtime::~Runtime() {
  shutdown();
}

bool Runtime::spawn(Job task) {
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      tasks_.push_back(std::move(task));
      task_ready_.notify_one();
      return true;
    }
  }
  task = nullptr;  // dropped here, outside the lock
  return false;
}

bool Runtime::spawn_blocking(Job work) {
  std::vector<std::thread> retired;
  bool accepted = false;
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      accepted = true;
      retired = take_retired_locked();
      blocking_work_.push_back(std::move(work));
      // Every queued job has an idle thread counted for it; otherwise start one more.
      if (blocking_work_.size() <= idle_blocking_ ||
          blocking_threads_.size() >= options_.max_blocking_threads) {
        blocking_ready_.notify_one();
      } else {
        auto self = blocking_threads_.emplace(blocking_threads_.end());
        try {
          *self = std::thread([this, self] { blocking_loop(self); });
        } catch (const std::system_error& e) {
          blocking_threads_.erase(self);
          // The job stays queued for a thread that exists; with none it would wait forever.
          if (blocking_threads_.empty()) {
            fatal(std::string("unable to start a blocking thread: ") + e.what());
          }
          blocking_ready_.notify_one();
        }
      }
    }
  }
  for (auto& thread : retired) thread.join();
  if (!accepted) work = nullptr;  // refused: dropped here, outside the lock
  return accepted;
}

std::vector<std::thread> Runtime::take_retired_locked() {
  std::vector<std::thread> retired;
  retired.swap(retired_);
  return retired;
}

void Runtime::worker_loop() {
  current_runtime = this;
  for (;;) {
    Job task;
    {
      std::unique_lock lock(mutex_);
      task_ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      if (stopping_) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    run_job(task);
  }
}

void Runtime::blocking_loop(std::list<std::thread>::iterator self) {
  current_runtime = this;
  std::unique_lock lock(mutex_);
  for (;;) {
    // Once stopping, shutdown owns the thread list and joins this thread from it.
    if (stopping_) return;
    if (!blocking_work_.empty()) {
      Job work = std::move(blocking_work_.front());
      blocking_work_.pop_front();
      lock.unlock();
      run_job(work);
      work = nullptr;
      lock.lock();
      continue;
    }
    ++idle_blocking_;
    const bool woken = blocking_ready_.wait_for(lock, options_.blocking_keep_alive, [this] {
      return stopping_ || !blocking_work_.empty();
    });
    --idle_blocking_;
    if (!woken) {
      // Idle for the whole keep-alive: retire. The next spawn_blocking or shutdown joins us.
      retired_.push_back(std::move(*self));
      blocking_threads_.erase(self);
      return;
    }
  }
}

void Runtime::shutdown() {
  std::lock_guard serial(shutdown_mutex_);
  if (on_runtime_thread()) fatal("the task runtime was shut down from one of its own threads");

  std::deque<Job> dropped_tasks;
  std::deque<Job> dropped_work;
  std::vector<std::thread> workers;
  std::list<std::thread> blocking;
  std::vector<std::thread> retired;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped_tasks.swap(tasks_);
    dropped_work.swap(blocking_work_);
    workers.swap(workers_);
    blocking.swap(blocking_threads_);
    retired = take_retired_locked();
  }
  task_ready_.notify_all();
  blocking_ready_.notify_all();

  // Destroy the dropped callables before waiting, so their owners learn of it at once.
  dropped_tasks.clear();
  dropped_work.clear();

  for (auto& thread : workers) thread.join();
  for (auto& thread : blocking) thread.join();
  for (auto& thread : retired) thread.join();
}

bool Runtime::on_runtime_thread() const {
  return current_runtime == this;
}

std::size_t Runtime::blocking_threads() const {
  std::lock_guard lock(mutex_);
  return blocking_threads_.size();
}

}  // namespace tavrin::desktop
