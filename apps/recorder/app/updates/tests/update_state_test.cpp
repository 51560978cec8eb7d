#include "updates/update_state.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace tavrin::updates {
namespace {

using namespace std::chrono_literals;

constexpr auto kPatience = 60s;

std::string refusal(UpdateState& state) {
  auto guard = ensure_updater_idle(state);
  return guard ? std::string("granted") : guard.error();
}

// What the install command does under the guard: refuse while a recording exists or without a
// pending update, else copy the update and mark the install as running. `recording` stands for the
// recorder state and is read only under the guard.
std::expected<PendingUpdate, std::string> begin_install(UpdateState& state, const bool& recording) {
  auto guard = ensure_updater_idle(state);
  if (!guard) return std::unexpected(guard.error());
  if (recording) return std::unexpected(stop_recording_before_updating());
  std::optional<PendingUpdate> copy;
  {
    auto slot = update_state_busy(state.pending_update.lock());
    if (!slot) return std::unexpected(slot.error());
    copy = **slot;
  }
  auto update = take_pending_update(std::move(copy));
  if (!update) return update;
  guard->mark_install_running();
  return update;
}

// What the update check does once the network answered: replace or empty the slot, under the guard.
std::expected<void, std::string> store_check(UpdateState& state,
                                             std::optional<PendingUpdate> offer) {
  auto guard = ensure_updater_idle(state);
  if (!guard) return std::unexpected(guard.error());
  auto slot = update_state_busy(state.pending_update.lock());
  if (!slot) return std::unexpected(slot.error());
  **slot = std::move(offer);
  return {};
}

TEST(UpdateGuard, IdleStateGrantsTheGuardAndReleasesItOnDrop) {
  UpdateState state;
  {
    auto guard = ensure_updater_idle(state);
    ASSERT_TRUE(guard.has_value());
  }
  EXPECT_EQ(refusal(state), "granted");
}

TEST(UpdateGuard, SecondTakerWaitsUntilTheFirstDropsAndThenSeesItsWork) {
  // A recording start holds the guard; an install asked for meanwhile waits, then finds the new
  // recording. The order is forced by the guard, whatever the timing.
  UpdateState state;
  bool recording = false;  // stands for the recorder state, written under the guard
  std::promise<void> start_holds_guard;
  std::promise<void> finish_start;
  std::thread start([&] {
    auto guard = ensure_updater_idle(state);
    ASSERT_TRUE(guard.has_value());
    start_holds_guard.set_value();
    finish_start.get_future().wait();
    recording = true;
  });
  start_holds_guard.get_future().wait();

  auto install = std::async(std::launch::async, [&] { return begin_install(state, recording); });
  // Not a synchronisation, only a check that it did not pass the guard early: it cannot fail on
  // a slow machine.
  EXPECT_EQ(install.wait_for(50ms), std::future_status::timeout);
  finish_start.set_value();
  start.join();
  ASSERT_EQ(install.wait_for(kPatience), std::future_status::ready);
  auto result = install.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Stop recording before updating.");
  EXPECT_EQ(refusal(state), "granted");  // the install did not mark itself running
}

TEST(UpdateGuard, RunningInstallRefusesEveryTakerUntilTheFlagIsCleared) {
  UpdateState state;
  ASSERT_TRUE(store_check(state, PendingUpdate{"1.2.0"}).has_value());
  auto update = begin_install(state, /*recording=*/false);
  ASSERT_TRUE(update.has_value());
  EXPECT_EQ(update->version, "1.2.0");

  // Starts, relaunch, quit, a second install and a check reaching its guard step all meet this.
  EXPECT_EQ(refusal(state), "Wait for the update to finish.");
  EXPECT_EQ(begin_install(state, false).error(), "Wait for the update to finish.");
  EXPECT_EQ(store_check(state, std::nullopt).error(), "Wait for the update to finish.");
  EXPECT_EQ(state.pending_update.lock()->value().version,
            "1.2.0");  // the refused check stored nothing

  // A failed install clears the flag; the slot still holds the update, so no new check is needed.
  clear_installing_flag(state);
  EXPECT_EQ(refusal(state), "granted");
  auto again = begin_install(state, false);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->version, "1.2.0");
}

TEST(UpdateGuard, SlotRules) {
  UpdateState state;
  // Nothing checked yet.
  EXPECT_EQ(begin_install(state, false).error(), "Check for updates first.");
  EXPECT_EQ(refusal(state), "granted");

  ASSERT_TRUE(store_check(state, PendingUpdate{"2.0.0"}).has_value());
  // Taking the update reads a copy; the slot keeps it.
  EXPECT_EQ(take_pending_update(*state.pending_update.lock())->version, "2.0.0");
  EXPECT_TRUE(state.pending_update.lock()->has_value());

  // A recording refuses the install without touching the slot or the flag.
  EXPECT_EQ(begin_install(state, true).error(), "Stop recording before updating.");
  EXPECT_TRUE(state.pending_update.lock()->has_value());
  EXPECT_EQ(refusal(state), "granted");

  // A check that offers nothing empties the slot.
  ASSERT_TRUE(store_check(state, std::nullopt).has_value());
  EXPECT_EQ(begin_install(state, false).error(), "Check for updates first.");
}

TEST(UpdateGuard, HolderThatUnwindsPoisonsTheGuardForEveryLaterTaker) {
  UpdateState state;
  EXPECT_THROW(
      {
        auto guard = ensure_updater_idle(state);
        ASSERT_TRUE(guard.has_value());
        throw std::runtime_error("failure inside the guarded region");
      },
      std::runtime_error);

  for (int taker = 0; taker < 3; ++taker) EXPECT_EQ(refusal(state), "The updater is busy.");
  // Clearing the flag changes nothing on a poisoned mutex.
  clear_installing_flag(state);
  EXPECT_EQ(refusal(state), "The updater is busy.");
  EXPECT_EQ(begin_install(state, false).error(), "The updater is busy.");

  // Other threads are refused too, and each refusal releases the lock.
  auto other = std::async(std::launch::async, [&] { return refusal(state); });
  ASSERT_EQ(other.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(other.get(), "The updater is busy.");
}

TEST(UpdateGuard, PoisonedSlotRefusesChecksAndInstalls) {
  UpdateState state;
  try {
    auto slot = state.pending_update.lock();
    *slot = PendingUpdate{"3.0.0"};
    throw std::runtime_error("failure while writing the slot");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(update_state_busy(state.pending_update.lock()).error(), "The updater is busy.");
  EXPECT_EQ(store_check(state, std::nullopt).error(), "The updater is busy.");
  EXPECT_EQ(begin_install(state, false).error(), "The updater is busy.");
  // The guard itself was released on each refusal and is not poisoned.
  EXPECT_EQ(refusal(state), "granted");
}

TEST(UpdateGuard, GuardTakenAndDroppedDuringAnotherUnwindDoesNotPoison) {
  UpdateState state;
  struct TakesGuardWhileUnwinding {
    UpdateState& state;
    ~TakesGuardWhileUnwinding() {
      auto guard = ensure_updater_idle(state);
      EXPECT_TRUE(guard.has_value());
    }
  };
  try {
    TakesGuardWhileUnwinding cleanup{state};
    throw std::runtime_error("unrelated failure");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(refusal(state), "granted");
}

TEST(UpdateGuardDeathTest, TakingTheGuardTwiceOnOneThreadEndsTheProcessInsteadOfHanging) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  UpdateState state;
  EXPECT_DEATH(
      {
        auto first = ensure_updater_idle(state);
        auto second = ensure_updater_idle(state);
      },
      "a lock of the update state was taken twice by one thread");
}

}  // namespace
}  // namespace tavrin::updates
