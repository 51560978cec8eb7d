/*
 * Runs the two update commands: the check fetches a manifest through the updater and stores its
 * offer in the shared pending slot, and the install copies that offer out, downloads and verifies
 * it, installs it and restarts. Both commands take the guard from ensure_updater_idle only around
 * the short step that reads or writes the slot, and in both the slot lock is taken inside the
 * guard, never the other way round. The network work runs with no lock held. The install marks
 * itself running under the guard, so later takers are refused until clear_installing_flag runs on
 * every exit other than the restart.
 */
#include "updates/update_commands.h"

#include <unistd.h>

#include "updates/install.h"

namespace tavrin::updates {

// A static wrapper, so it can serve as the default value of install_root.
std::expected<std::filesystem::path, std::string>
UpdateEnvironment::running_install_root_for_install() {
  return running_install_root();
}

void UpdateEnvironment::write_standard_error(std::string_view line) {
  (void)!::write(STDERR_FILENO, line.data(), line.size());
}

std::expected<UpdateCheck, std::string> check_recorder_update(UpdateState& state,
                                                              const UpdateEnvironment& env,
                                                              const std::string& window) {
  // Only the main window may run the command; this is checked before any other work.
  if (window != "main") return std::unexpected(kOpenSettingsToUpdate);
  // With no non-blank key the check reports "not configured" without building an updater, touching
  // the network or changing the slot.
  if (!configured_pubkey(env.plugins)) return UpdateCheck{env.current_version, false, std::nullopt};

  auto updater = Updater::build(env.plugins, env.current_version, env.updater);
  if (!updater) return std::unexpected(kNotConfiguredCorrectly);

  auto offered = updater->check();
  // The failure detail goes only to standard error; the page gets one fixed text.
  if (!offered) {
    env.write_error("Update check failed: " + offered.error() + "\n");
    return std::unexpected(kCouldNotCheck);
  }
  std::optional<PendingUpdate> update = std::move(*offered);
  UpdateCheck check{env.current_version, true, std::nullopt};
  if (update) {
    auto parts = parse_url(update->url);
    // Refusing here returns before the guard is taken, so a stale offer already in the slot stays.
    if (!parts || parts->scheme != "https") return std::unexpected(kInsecureDownload);
    update->download_timeout = kDownloadTimeout;
    check.update = OfferedUpdate{update->version, update->notes};
  }

  {
    // The guard is taken only after the network answered. If an install is running, the fetched
    // offer is dropped and the slot keeps the running install's update.
    auto guard = ensure_updater_idle(state);
    if (!guard) return std::unexpected(guard.error());
    auto slot = update_state_busy(state.pending_update.lock());
    if (!slot) return std::unexpected(slot.error());
    // A check that finds nothing newer clears a stale offer: the only place one is discarded.
    **slot = std::move(update);
  }  // the slot, then the guard
  return check;
}

std::expected<void, std::string> install_recorder_update(UpdateState& state,
                                                         const UpdateEnvironment& env,
                                                         const std::string& window) {
  if (window != "main") return std::unexpected(kOpenSettingsToUpdate);
  PendingUpdate update;
  {
    // The recording test, the slot copy and the running mark all happen while the guard is held,
    // so no other guard taker can run between them.
    auto guard = ensure_updater_idle(state);
    if (!guard) return std::unexpected(guard.error());
    auto recording = env.has_recording();
    // nullopt means the recorder's lock is poisoned; the install is refused as busy rather than
    // assuming no recording exists.
    if (!recording) return std::unexpected(kRecorderBusy);
    if (*recording) return std::unexpected(stop_recording_before_updating());
    std::optional<PendingUpdate> copy;
    {
      auto slot = update_state_busy(state.pending_update.lock());
      if (!slot) return std::unexpected(slot.error());
      // Only a copy is taken, so after a failed install the slot still holds the update and no new
      // check is needed.
      copy = **slot;
    }
    auto taken = take_pending_update(std::move(copy));
    if (!taken) return std::unexpected(taken.error());
    update = std::move(*taken);
    // Marked only after every refusal above, so a refused install leaves the flag clear.
    guard->mark_install_running();
  }  // the guard is released before the download

  // Every ending from here on other than the restart clears the installing mark, an unwinding
  // failure included.
  struct ClearOnExit {
    UpdateState& state;
    // Runs on each return below and during unwinding; only a restart that never returns skips it.
    ~ClearOnExit() { clear_installing_flag(state); }
  } clear_on_exit{state};

  std::uint64_t downloaded = 0;
  auto archive =
      download_update(update, [&](std::size_t length, std::optional<std::uint64_t> total) {
        // Each callback gives the length of one chunk, so the running total is kept here; total
        // stays nullopt while the size is unknown.
        downloaded += length;
        env.emit_progress({"downloading", downloaded, total});
      });
  if (!archive) {
    env.write_error("Update download/verification failed: " + archive.error() + "\n");
    return std::unexpected(kCouldNotDownload);
  }
  const std::uint64_t n = archive->size();
  // The size is sent as both done and total, so the installing phase reports as complete.
  env.emit_progress({"installing", n, n});

  auto root = env.install_root();
  std::expected<void, std::string> installed =
      root ? install_update(
                 update, {reinterpret_cast<const std::uint8_t*>(archive->data()), archive->size()},
                 *root)
           : std::unexpected(root.error());
  if (!installed) {
    env.write_error("Update installation failed: " + installed.error() + "\n");
    return std::unexpected(kCouldNotInstall);
  }
  // The buffer is released before restart because, in the application, restart never returns and
  // the archive's destructor would not run.
  archive->clear();
  archive->shrink_to_fit();
  env.restart();
  // Reached only when the restart hook returns, as in tests; ClearOnExit then clears the
  // installing mark.
  return {};
}

}  // namespace tavrin::updates
