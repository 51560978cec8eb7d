// Blocking calls: the work runs on a helper thread; the thread that turns GLib's default main
// context keeps turning it meanwhile, any other thread just waits.
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "blocking.h"

namespace tavrin::capture {
namespace {

// Sets the flag from a GLib timeout on the default context: only a turning main context can.
struct ContextFlag {
  std::atomic<bool> set{false};
  guint source = 0;
  ContextFlag() {
    source = g_timeout_add(
        10,
        [](gpointer data) -> gboolean {
          static_cast<ContextFlag*>(data)->set = true;
          return G_SOURCE_REMOVE;
        },
        this);
  }
  ~ContextFlag() {
    if (!set) g_source_remove(source);
  }
};

bool wait_for(const std::atomic<bool>& flag, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!flag) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(RunBlocking, MainThreadKeepsTheMainContextTurning) {
  // The work can only end after a timeout of the main context has fired: without the context
  // turning during the wait, this call would hang (and report false after 30 s).
  ContextFlag flag;
  const bool seen =
      run_blocking<bool>(false, [&] { return wait_for(flag.set, std::chrono::seconds(30)); });
  EXPECT_TRUE(seen);
}

TEST(RunBlocking, OtherThreadsDoNotTurnTheMainContext) {
  ContextFlag flag;
  std::atomic<bool> seen{true};
  std::thread caller([&] {
    seen = run_blocking<bool>(false, [&] { return wait_for(flag.set, std::chrono::seconds(1)); });
  });
  caller.join();
  EXPECT_FALSE(seen) << "a call from another thread must not run the main context's sources";
  EXPECT_FALSE(flag.set);
  // The timeout still fires once the main context turns again.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!flag.set && std::chrono::steady_clock::now() < end)
    g_main_context_iteration(nullptr, TRUE);
  EXPECT_TRUE(flag.set);
}

TEST(RunBlocking, WorkRunsOffTheCallersThread) {
  const std::thread::id caller = std::this_thread::get_id();
  const std::thread::id worker =
      run_blocking<std::thread::id>(caller, [] { return std::this_thread::get_id(); });
  EXPECT_NE(worker, caller);
}

TEST(RunBlocking, AnExceptionLeavesTheInitialValue) {
  EXPECT_EQ(run_blocking<int>(4, []() -> int { throw std::runtime_error("boom"); }), 4);
  EXPECT_EQ(run_blocking<int>(4, [] { return 0; }), 0);
}

TEST(RunBlocking, QuickWorkNeedsNoSlice) {
  for (int i = 0; i < 50; ++i) EXPECT_EQ(run_blocking<int>(-1, [i] { return i; }), i);
}

}  // namespace
}  // namespace tavrin::capture
