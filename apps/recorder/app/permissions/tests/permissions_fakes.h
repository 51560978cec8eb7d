// A scripted capture library and a scripted settings opener for the permission commands' tests.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "permissions/permissions.h"

namespace permissionstest {

using tavrin::ExitStatus;
using tavrin::permissions::CaptureAccess;
using tavrin::permissions::SettingsOpener;

class ScriptedLibrary final : public CaptureAccess {
 public:
  std::int32_t screen_access_granted() override { return screen_granted; }
  std::int32_t request_screen_access() override { return screen_request; }
  std::int32_t input_access_granted() override { return input_granted; }
  std::int32_t request_input_access() override { return input_request; }
  std::optional<std::string> list_windows() override { return windows; }

  std::int32_t screen_granted = 1, screen_request = 0, input_granted = 1, input_request = 0;
  std::optional<std::string> windows = std::string("[]");
};

// An opener that answers from a script, one answer per call, and remembers the addresses.
struct ScriptedOpener {
  std::vector<std::expected<ExitStatus, std::string>> answers;
  std::vector<std::string> opened;
  SettingsOpener function() {
    return [this](const std::string& address) -> std::expected<ExitStatus, std::string> {
      opened.push_back(address);
      if (opened.size() > answers.size()) return std::unexpected("unscripted");
      return answers[opened.size() - 1];
    };
  }
};

inline const ExitStatus kExit0{0, 0}, kExit1{1, 0}, kKilled{-1, 9};
inline const std::string kScreenCurrent =
    "x-apple.systempreferences:com.apple.settings.PrivacySecurity.extension?Privacy_ScreenCapture";
inline const std::string kScreenOlder =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture";
inline const std::string kInputCurrent =
    "x-apple.systempreferences:com.apple.settings.PrivacySecurity.extension?Privacy_ListenEvent";
inline const std::string kInputOlder =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_ListenEvent";

}  // namespace permissionstest
