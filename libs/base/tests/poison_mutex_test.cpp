/*
 * Tests PoisonMutex. A holder that leaves by an exception marks the mutex poisoned for later
 * lockers, who still see the partly changed value. Locking it twice on one thread ends the process
 * with a message naming what it guards.
 */
#include "tavrin/base/poison_mutex.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tavrin {
namespace {

TEST(PoisonMutex, AHolderThatUnwindsPoisonsItForLaterHolders) {
  PoisonMutex<int> guarded("test value", 1);
  // That first guard is released at the end of the statement, with no poison.
  EXPECT_FALSE(guarded.lock().poisoned());
  try {
    auto held = guarded.lock();
    *held = 2;
    throw std::runtime_error("half-way");
  } catch (const std::runtime_error&) {
  }
  const auto later = guarded.lock();
  EXPECT_TRUE(later.poisoned());
  EXPECT_EQ(*later, 2);
}

TEST(PoisonMutexDeathTest, TakingItTwiceOnOneThreadNamesWhatItGuards) {
  // The threadsafe style re-runs the test binary for the death check.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  PoisonMutex<int> guarded("recorder state");
  EXPECT_DEATH(
      {
        auto first = guarded.lock();
        auto second = guarded.lock();
      },
      "tavrin: a lock of the recorder state was taken twice by one thread");
}

}  // namespace
}  // namespace tavrin
