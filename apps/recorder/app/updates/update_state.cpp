/*
 * Turns the update state's locks into the user-facing refusals: taking the guard refuses on a
 * poisoned flag or a running install, and the slot helpers turn a poisoned or empty slot into an
 * error message.
 */
#include "updates/update_state.h"

#include <utility>

namespace tavrin::updates {

std::expected<UpdateGuard, std::string> ensure_updater_idle(UpdateState& state) {
  auto lock = state.install_running.lock();
  // Poison is checked before the flag is read, so a poisoned flag reads as busy even when an
  // install had set it.
  if (lock.poisoned()) return std::unexpected(kUpdaterBusy);
  if (*lock) return std::unexpected(kWaitForUpdate);
  return UpdateGuard(std::move(lock));
}

void clear_installing_flag(UpdateState& state) {
  auto lock = state.install_running.lock();
  if (!lock.poisoned()) *lock = false;
}

std::expected<PendingSlot, std::string> update_state_busy(PendingSlot slot) {
  if (slot.poisoned()) return std::unexpected(kUpdaterBusy);
  return slot;
}

std::expected<PendingUpdate, std::string> take_pending_update(std::optional<PendingUpdate> slot) {
  if (!slot) return std::unexpected(kCheckForUpdatesFirst);
  return std::move(*slot);
}

std::string stop_recording_before_updating() {
  return kStopRecordingBeforeUpdating;
}

}  // namespace tavrin::updates
