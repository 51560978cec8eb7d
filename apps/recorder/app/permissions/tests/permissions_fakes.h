// A scripted capture library for the permission commands' tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "permissions/permissions.h"

namespace tavrin::permissions::testing {

using tavrin::permissions::CaptureAccess;

// A CaptureAccess where each answer is whichever public field the test last set, so one object can
// be re-scripted between calls inside a loop.
class ScriptedLibrary final : public CaptureAccess {
 public:
  std::int32_t screen_access_granted() override { return screen_granted; }
  std::int32_t request_screen_access() override { return screen_request; }
  std::int32_t input_access_granted() override { return input_granted; }
  std::int32_t request_input_access() override { return input_request; }
  std::optional<std::string> list_windows() override { return windows; }

  // The defaults report both accesses granted (1), both requests answered 0, and an empty list
  // "[]", so a test only sets the answer it varies.
  std::int32_t screen_granted = 1, screen_request = 0, input_granted = 1, input_request = 0;
  std::optional<std::string> windows = std::string("[]");
};

}  // namespace tavrin::permissions::testing
