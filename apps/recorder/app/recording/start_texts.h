// What the user reads when a recording cannot start. The recording start answers these for the
// capture library's result codes, and the window list answers two of them for the same causes:
// screen access is missing, or the library gave no answer at all.
#pragma once

#include <string_view>

namespace tavrin::recording {

inline constexpr std::string_view kScreenPermissionText =
    "Allow screen recording for Tavrin in System Settings, then try again.";
inline constexpr std::string_view kCouldNotStartText = "The recording could not start.";

}  // namespace tavrin::recording
