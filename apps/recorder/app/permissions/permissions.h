// The permission commands: whether the application may capture the screen and watch the input,
// asking for either, sending the user to the matching settings pane, and the windows that can be
// recorded (also for the `--list-windows` command line). The checks and the window list are the
// capture library's; these commands turn its answers into typed values and texts.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "recording/start_texts.h"

namespace tavrin::permissions {

// The capture library's functions that these commands call; the real one calls the library,
// tests bring their own.
class CaptureAccess {
 public:
  virtual ~CaptureAccess() = default;
  virtual std::int32_t screen_access_granted() = 0;
  virtual std::int32_t request_screen_access() = 0;
  virtual std::int32_t input_access_granted() = 0;
  virtual std::int32_t request_input_access() = 0;
  // The library's window list text, byte for byte (already handed back to the library); nullopt
  // when the library gave none.
  virtual std::optional<std::string> list_windows() = 0;
};

// The capture library itself.
CaptureAccess& capture_library_access();

// ---- Settings panes -----------------------------------------------------------------------------
//
// Linux desktops have no privacy pane for screen recording or input monitoring (an X11 client
// needs no such permission), so there is nothing to open: sending the user to a pane answers the
// pane's error text.

inline constexpr char kScreenSettingsFailed[] = "Screen Recording settings could not be opened.";
inline constexpr char kInputSettingsFailed[] = "Input Monitoring settings could not be opened.";

std::expected<void, std::string> open_screen_recording_settings();
std::expected<void, std::string> open_input_monitoring_settings();

// ---- The window list ----------------------------------------------------------------------------

struct CaptureWindow {
  std::uint32_t id = 0;  // the window to pass back to start_recording
  std::string app;
  std::string title;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::optional<std::string> thumbnail;  // a JPEG data URL
  bool operator==(const CaptureWindow&) const = default;
};

inline constexpr char kWindowsNotListed[] = "The windows could not be listed.";

// The library's answer read as a window list, or the error text it stands for. `text` must be
// valid UTF-8.
std::expected<std::vector<CaptureWindow>, std::string> read_capture_windows(std::string_view text);
// Asks the library for its windows, in its order, or gives the error text.
std::expected<std::vector<CaptureWindow>, std::string> list_capture_windows(CaptureAccess& library);
// ---- The commands -------------------------------------------------------------------------------

// `screen_access_granted`, `input_access_granted`: true only when the library answers 1.
bool screen_access_granted(CaptureAccess& library);
bool input_access_granted(CaptureAccess& library);
// `request_screen_access`, `request_input_access`: true when the library answers that access is
// granted (0); otherwise the matching pane's error text, since no pane can be opened.
std::expected<bool, std::string> request_screen_access(CaptureAccess& library);
std::expected<bool, std::string> request_input_access(CaptureAccess& library);
// `open_screen_settings` is open_screen_recording_settings; `list_windows` is
// list_capture_windows.

}  // namespace tavrin::permissions
