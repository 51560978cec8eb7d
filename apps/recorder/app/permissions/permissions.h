// The permission commands: whether the application may capture the screen and watch the input,
// asking for either, sending the user to the matching settings pane, and the windows that can be
// recorded (with the `--list-windows` command line). The checks and the window list are the
// capture library's; these commands turn its answers into the page's answers and texts.
//
// At start-up: if the first argument is exactly "--list-windows", return list_windows_cli().
#pragma once

#include <cstdint>
#include <cstdio>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavrin/base/json.h"
#include "tavrin/base/process.h"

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

// Opens one address with the system's opener and waits for it: how the opener ended, or an error
// when it could not be started or waited for.
using SettingsOpener = std::function<std::expected<ExitStatus, std::string>(const std::string&)>;

// The opener of this system. Linux desktops have no privacy pane for screen recording or input
// monitoring (an X11 client needs no such permission), so no program can open these addresses:
// the opener reports that it could not start one, and the caller answers the pane's error text.
SettingsOpener system_settings_opener();

inline constexpr char kScreenSettingsFailed[] = "Screen Recording settings could not be opened.";
inline constexpr char kInputSettingsFailed[] = "Input Monitoring settings could not be opened.";

// Opens the pane at its current address, or else at its older one.
std::expected<void, std::string> open_screen_recording_settings(const SettingsOpener& opener);
std::expected<void, std::string> open_input_monitoring_settings(const SettingsOpener& opener);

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

inline constexpr char kRecordingCouldNotStart[] = "The recording could not start.";
inline constexpr char kScreenAccessMissing[] =
    "Allow screen recording for Tavrin in System Settings, then try again.";
inline constexpr char kWindowsNotListed[] = "The windows could not be listed.";

// The library's answer read as a window list, or the error text it stands for. `text` must be
// valid UTF-8.
std::expected<std::vector<CaptureWindow>, std::string> read_capture_windows(std::string_view text);
// Asks the library for its windows, in its order, or gives the error text.
std::expected<std::vector<CaptureWindow>, std::string> list_capture_windows(CaptureAccess& library);
// The windows as the page receives them: keys in the order id, app, title, width, height,
// thumbnail, a window without a thumbnail with null.
Json capture_windows_json(const std::vector<CaptureWindow>& windows);
// The same as one compact JSON text ("[]" for none).
std::expected<std::string, std::string> serialize_capture_windows(
    const std::vector<CaptureWindow>& windows);

// `--list-windows`: the list as one line of JSON on `out` and 0, or an error text and a line feed
// on `err` and 1 (also when the list cannot be written).
int list_windows_cli(CaptureAccess& library, std::FILE* out, std::FILE* err);
int list_windows_cli();  // the capture library, standard output and standard error

// ---- The commands -------------------------------------------------------------------------------

// `screen_access_granted`, `input_access_granted`: true only when the library answers 1.
bool screen_access_granted(CaptureAccess& library);
bool input_access_granted(CaptureAccess& library);
// `request_screen_access`, `request_input_access`: true when access is granted already; otherwise
// false once the matching pane has been opened, or the pane's error text.
std::expected<bool, std::string> request_screen_access(CaptureAccess& library,
                                                       const SettingsOpener& opener);
std::expected<bool, std::string> request_input_access(CaptureAccess& library,
                                                      const SettingsOpener& opener);
// `open_screen_settings` is open_screen_recording_settings; `list_windows` is
// list_capture_windows, answered as capture_windows_json.

}  // namespace tavrin::permissions
