// The two update commands of the page: check_recorder_update and install_recorder_update. Both are
// answered only to the window `main`, run as tasks, and never hold a lock of the update state
// while they wait for the network.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tavrin/base/json.h"
#include "updates/update_state.h"
#include "updates/updater.h"

namespace tavrin::updates {

inline constexpr char kUpdateProgressEvent[] = "update-progress";
inline constexpr char kOpenSettingsToUpdate[] = "Open Settings to update Tavrin.";
inline constexpr char kNotConfiguredCorrectly[] =
    "Updates are not configured correctly in this build.";
inline constexpr char kCouldNotCheck[] =
    "Updates could not be checked. Check your connection and try again.";
inline constexpr char kInsecureDownload[] = "The update download must use a secure connection.";
inline constexpr char kRecorderBusy[] = "The recorder is busy.";
inline constexpr char kCouldNotDownload[] =
    "The update could not be downloaded or verified. Try again.";
inline constexpr char kCouldNotInstall[] = "The update could not be installed. Try again.";

// One report of `update-progress`.
struct UpdateProgress {
  std::string phase;  // "downloading" or "installing"
  std::uint64_t downloaded = 0;
  std::optional<std::uint64_t> total;  // nullopt while unknown
  bool operator==(const UpdateProgress&) const = default;
};

// What the commands need of the application, so that tests can stand in for it.
struct UpdateEnvironment {
  Json plugins;                 // the configuration's plugin settings
  std::string current_version;  // the configured version
  UpdaterOptions updater;
  // Whether a recording exists (running or paused); none when the recorder's lock is poisoned.
  std::function<std::optional<bool>()> has_recording;
  // Sends `update-progress` to the window `main`; failures are ignored.
  std::function<void(const UpdateProgress& progress)> emit_progress;
  // The folder the install replaces; found when the install needs it.
  std::function<std::expected<std::filesystem::path, std::string>()> install_root =
      running_install_root_for_install;
  // Restarts the application; in the application it never returns.
  std::function<void()> restart;
  // Receives each standard-error line (with its line break).
  std::function<void(std::string_view line)> write_error = write_standard_error;

  static std::expected<std::filesystem::path, std::string> running_install_root_for_install();
  static void write_standard_error(std::string_view line);
};

// What a check found: the running version, whether updates are configured at all, and the update
// offered (nullopt: none newer).
struct OfferedUpdate {
  std::string version;
  std::optional<std::string> notes;
  bool operator==(const OfferedUpdate&) const = default;
};
struct UpdateCheck {
  std::string current_version;
  bool configured = false;
  std::optional<OfferedUpdate> update;
  bool operator==(const UpdateCheck&) const = default;
};

// The check, or an error text.
std::expected<UpdateCheck, std::string> check_recorder_update(UpdateState& state,
                                                              const UpdateEnvironment& env,
                                                              const std::string& window);

// Sends progress, installs and restarts; it answers (an error text) only when it does not restart.
// A success value means the restart hook returned (only a test's hook does).
std::expected<void, std::string> install_recorder_update(UpdateState& state,
                                                         const UpdateEnvironment& env,
                                                         const std::string& window);

}  // namespace tavrin::updates
