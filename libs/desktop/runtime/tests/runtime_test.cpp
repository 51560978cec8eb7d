#include "tavrin/desktop/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "tavrin/test_support/gate.h"

namespace tavrin::desktop {
namespace {

using namespace std::chrono_literals;

// Generous: the suite runs on loaded CI machines. A wait only hits it when the runtime is broken.
constexpr auto kPatience = 60s;

// A count that threads raise and the test waits on.
class Counter {
 public:
  void add() {
    std::lock_guard lock(mutex_);
    ++value_;
    changed_.notify_all();
  }
  bool wait_for_at_least(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return value_ >= n; });
  }
  int value() {
    std::lock_guard lock(mutex_);
    return value_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int value_ = 0;
};

using tavrin::testing::Gate;

// Counts its own destruction, so a test sees a callable dropped unrun.
struct DropProbe {
  explicit DropProbe(Counter& c) : counter(&c) {}
  DropProbe(DropProbe&& other) noexcept : counter(std::exchange(other.counter, nullptr)) {}
  ~DropProbe() {
    if (counter) counter->add();
  }
  Counter* counter;
};

TEST(Runtime, RunsEverySpawnedTask) {
  Runtime runtime({.workers = 3});
  Counter done;
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(runtime.spawn([&] {
      EXPECT_TRUE(runtime.on_runtime_thread());
      done.add();
    }));
  }
  EXPECT_TRUE(done.wait_for_at_least(200));
  EXPECT_FALSE(runtime.on_runtime_thread());
}

TEST(Runtime, ContinuationGetsTheResultAsANewTaskOffTheBlockingThread) {
  Runtime runtime({.workers = 2});
  std::mutex mutex;
  std::condition_variable done;
  std::optional<int> result;
  std::thread::id work_thread, then_thread;
  runtime.spawn_blocking(
      [&] {
        work_thread = std::this_thread::get_id();
        return 41;
      },
      [&](int value) {
        std::lock_guard lock(mutex);
        then_thread = std::this_thread::get_id();
        result = value + 1;
        done.notify_all();
      });
  std::unique_lock lock(mutex);
  ASSERT_TRUE(done.wait_for(lock, kPatience, [&] { return result.has_value(); }));
  EXPECT_EQ(*result, 42);
  EXPECT_NE(work_thread, then_thread);
}

TEST(Runtime, BlockingWorkDoesNotHoldTheOnlyWorker) {
  // With one worker, a task waiting on blocking work through a continuation must leave the worker
  // free: the blocking work below only ends once a later task has run on that worker.
  Runtime runtime({.workers = 1});
  Gate later_task_ran;
  Counter finished;
  runtime.spawn([&] {
    runtime.spawn_blocking([&] { return later_task_ran.pass(); },
                           [&](bool passed) {
                             EXPECT_TRUE(passed);
                             finished.add();
                           });
  });
  runtime.spawn([&] { later_task_ran.open(); });
  EXPECT_TRUE(finished.wait_for_at_least(1));
}

TEST(Runtime, BlockingPoolGrowsSoLongWorkNeverStarvesOtherWork) {
  // Every job waits until all of them have started: only a pool that starts a thread per busy
  // job gets there.
  Runtime runtime({.workers = 1});
  constexpr int kJobs = 12;
  Counter started;
  Gate all_started;
  Counter finished;
  for (int i = 0; i < kJobs; ++i) {
    runtime.spawn_blocking([&] {
      started.add();
      all_started.pass();
      finished.add();
    });
  }
  EXPECT_TRUE(started.wait_for_at_least(kJobs));
  EXPECT_GE(runtime.blocking_threads(), static_cast<std::size_t>(kJobs));
  all_started.open();
  EXPECT_TRUE(finished.wait_for_at_least(kJobs));
}

TEST(Runtime, IdleBlockingThreadsRetireAndNewOnesStartLater) {
  Runtime runtime({.workers = 1, .blocking_keep_alive = 5ms});
  Counter done;
  runtime.spawn_blocking([&] { done.add(); });
  ASSERT_TRUE(done.wait_for_at_least(1));

  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (runtime.blocking_threads() != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_EQ(runtime.blocking_threads(), 0u);

  runtime.spawn_blocking([&] { done.add(); });
  EXPECT_TRUE(done.wait_for_at_least(2));
}

TEST(Runtime, ShutdownDropsQueuedWorkFinishesRunningWorkAndRefusesNewWork) {
  Runtime runtime({.workers = 1});
  Gate release;
  Counter running_started, running_finished, dropped, ran_anyway;

  // Occupies the only worker until released.
  runtime.spawn([&] {
    running_started.add();
    release.pass();
    running_finished.add();
  });
  // Running blocking work whose continuation can only be spawned after shutdown began.
  Counter blocking_started;
  Gate release_blocking;
  runtime.spawn_blocking(
      [&, probe = DropProbe(dropped)] {
        blocking_started.add();
        release_blocking.pass();
        return 1;
      },
      [&, probe = DropProbe(dropped)](int) { ran_anyway.add(); });
  ASSERT_TRUE(running_started.wait_for_at_least(1));
  ASSERT_TRUE(blocking_started.wait_for_at_least(1));

  // Queued behind the busy worker: dropped by shutdown, never run.
  runtime.spawn([&, probe = DropProbe(dropped)] { ran_anyway.add(); });

  std::thread stopper([&] { runtime.shutdown(); });
  // The queued task is dropped at once, while the running ones still run.
  ASSERT_TRUE(dropped.wait_for_at_least(1));
  EXPECT_EQ(running_finished.value(), 0);

  EXPECT_FALSE(runtime.spawn([&, probe = DropProbe(dropped)] { ran_anyway.add(); }));
  EXPECT_FALSE(runtime.spawn_blocking([&, probe = DropProbe(dropped)] { ran_anyway.add(); }));
  EXPECT_TRUE(dropped.wait_for_at_least(3));

  release.open();
  release_blocking.open();
  stopper.join();

  EXPECT_EQ(running_finished.value(), 1);
  // The blocking work finished; its continuation was refused and dropped with the work's
  // callable (two probes).
  EXPECT_EQ(dropped.value(), 5);
  EXPECT_EQ(ran_anyway.value(), 0);
  EXPECT_EQ(runtime.blocking_threads(), 0u);

  runtime.shutdown();  // idempotent
}

}  // namespace
}  // namespace tavrin::desktop
