// The self-update's shared state and its update guard.
//
// The guard (the held lock of the installing flag) serialises an install against everything that
// must not overlap it: a recording start holds it for the whole start, `relaunch` until the
// process ends, the menu's quit from before the capture stop until after the exit request, and the
// two update commands while they read and write this state. Once an install has set the flag, every
// later taker is refused with "Wait for the update to finish.".
//
// Lock order: the installing flag first; the pending-update slot (or the recorder state) only while
// it is held, one at a time. Nothing takes the installing flag while holding either of the others,
// and no lock here is held while waiting for the network.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>

#include "tavrin/base/poison_mutex.h"
#include "updates/minisign.h"

namespace tavrin::updates {

inline constexpr char kWaitForUpdate[] = "Wait for the update to finish.";
inline constexpr char kUpdaterBusy[] = "The updater is busy.";
inline constexpr char kCheckForUpdatesFirst[] = "Check for updates first.";
inline constexpr char kStopRecordingBeforeUpdating[] = "Stop recording before updating.";

// The update that the last successful check offered: what the manifest said, the download
// time-out the check set, and the trust the check was built with, so that an install verifies
// exactly as the check that offered it would.
struct PendingUpdate {
  std::string version;
  std::optional<std::string> notes;
  std::string url;        // an https address
  std::string signature;  // base64 of a minisign signature file
  std::chrono::milliseconds download_timeout{0};
  std::chrono::seconds stall_time{0};  // the check's stall bound, which the download keeps too
  PublicKey key;
  bool require_signed_version = true;
  std::optional<std::string> ca_file;  // extra trusted certificates (tests' own server only)
};

// Registered once at start-up, before any command can run, and never replaced.
struct UpdateState {
  // An install has passed its preconditions and has not yet ended. Written only under the guard.
  PoisonMutex<bool> install_running{"update state", false};
  // Written only by the update check while it holds the guard; an install copies it and the slot
  // keeps its update.
  PoisonMutex<std::optional<PendingUpdate>> pending_update{"update state"};
};

using PendingSlot = PoisonMutex<std::optional<PendingUpdate>>::Lock;

// The held update guard: the installing flag's lock. Dropping it releases the lock; it must be
// dropped on the thread that took it.
class UpdateGuard {
 public:
  // Sets the installing flag. Only the install command does this, after it found no recording and
  // a pending update, and before it drops the guard.
  void mark_install_running() { *lock_ = true; }

 private:
  friend std::expected<UpdateGuard, std::string> ensure_updater_idle(UpdateState& state);
  explicit UpdateGuard(PoisonMutex<bool>::Lock lock) : lock_(std::move(lock)) {}
  PoisonMutex<bool>::Lock lock_;
};

// Takes the guard, waiting while another holder has it. Refuses with kUpdaterBusy when the flag's
// mutex is poisoned and with kWaitForUpdate while an install runs; a refusal holds nothing.
std::expected<UpdateGuard, std::string> ensure_updater_idle(UpdateState& state);

// Sets the installing flag back to false (every way an install ends other than the restart).
// Changes nothing on a poisoned mutex: every guard taker is refused anyway.
void clear_installing_flag(UpdateState& state);

// Hands on the locked pending-update slot, or refuses with kUpdaterBusy (releasing it) when its
// mutex is poisoned. Call as update_state_busy(state.pending_update.lock()).
std::expected<PendingSlot, std::string> update_state_busy(PendingSlot slot);

// The update from a copy of the slot's content, or kCheckForUpdatesFirst when the slot was empty.
// It never empties the slot: the copy is all it sees.
std::expected<PendingUpdate, std::string> take_pending_update(std::optional<PendingUpdate> slot);

std::string stop_recording_before_updating();

}  // namespace tavrin::updates
