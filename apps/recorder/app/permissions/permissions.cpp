/*
 * Bridges the capture library's numeric and text answers to the permission commands and the window
 * list. Access checks compare the library's answers with fixed values, and access requests turn
 * the library's answer into granted, not yet, or an error. The window list arrives from the
 * library as JSON text. It is first made valid UTF-8, then parsed all-or-nothing into
 * CaptureWindow values, so one bad entry fails the whole list. A failure object from the library
 * maps to the screen-permission text when it names "permission", and to the generic not-listed
 * text otherwise.
 */
#include "permissions/permissions.h"

#include <climits>
#include <utility>

#include "tavrin/base/json.h"
#include "tavrin/base/text.h"

namespace tavrin::permissions {
namespace {

// A library answer of 0 gives true at once. Any other answer opens the settings pane: if opening
// fails its error is returned, and if it succeeds the answer is false (not granted yet).
std::expected<bool, std::string> request_access(std::int32_t library_answer,
                                                std::expected<void, std::string> (*open_pane)()) {
  if (library_answer == 0) return true;
  auto opened = open_pane();
  if (!opened) return std::unexpected(opened.error());
  return false;
}

// A member that must be an integer in [low, high]: "1.0", "1e3" and strings are not.
template <typename Int>
std::optional<Int> integer_member(const Json& object, const char* key, std::int64_t low,
                                  std::int64_t high) {
  const auto member = object.find(key);
  if (member == object.end()) return std::nullopt;
  // The unsigned branch has no low check: a non-negative value is at least every low passed here
  // (0 or INT32_MIN).
  if (member->is_number_unsigned()) {
    const std::uint64_t value = member->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(high)) return std::nullopt;
    return static_cast<Int>(value);
  }
  // Negative integers land here and are held to both bounds.
  if (member->is_number_integer()) {
    const std::int64_t value = member->get<std::int64_t>();
    if (value < low || value > high) return std::nullopt;
    return static_cast<Int>(value);
  }
  // Floats such as 1.0 and 1e3, strings, booleans and null all fall through to nothing.
  return std::nullopt;
}

std::optional<std::string> string_member(const Json& object, const char* key) {
  const auto member = object.find(key);
  if (member == object.end() || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

std::optional<CaptureWindow> read_window(const Json& object) {
  // An entry that is not an object, such as a number in the array, is refused.
  if (!object.is_object()) return std::nullopt;
  CaptureWindow window;
  const auto id = integer_member<std::uint32_t>(object, "id", 0, UINT32_MAX);
  auto app = string_member(object, "app");
  auto title = string_member(object, "title");
  const auto width = integer_member<std::int32_t>(object, "width", INT32_MIN, INT32_MAX);
  const auto height = integer_member<std::int32_t>(object, "height", INT32_MIN, INT32_MAX);
  // All five members are required; one missing or mistyped member refuses the whole entry.
  if (!id || !app || !title || !width || !height) return std::nullopt;
  window.id = *id;
  window.app = std::move(*app);
  window.title = std::move(*title);
  window.width = *width;
  window.height = *height;
  // Missing and null both mean that the library made no picture.
  const auto thumbnail = object.find("thumbnail");
  if (thumbnail != object.end() && !thumbnail->is_null()) {
    // A thumbnail that is neither null nor a string refuses the entry instead of being dropped.
    if (!thumbnail->is_string()) return std::nullopt;
    window.thumbnail = thumbnail->get<std::string>();
  }
  return window;
}

}  // namespace

std::expected<void, std::string> open_screen_recording_settings() {
  // This always fails with its message, so a screen access request that the library does not grant
  // at once returns this error.
  return std::unexpected(kScreenSettingsFailed);
}

std::expected<void, std::string> open_input_monitoring_settings() {
  // This always fails too, with the input-monitoring message, so input access requests behave the
  // same way.
  return std::unexpected(kInputSettingsFailed);
}

std::expected<std::vector<CaptureWindow>, std::string> read_capture_windows(std::string_view text) {
  // The reader refuses a member named twice anywhere, and anything but white space after the
  // value.
  const auto json = parse_json(text);
  // Text that does not parse gives the generic not-listed error.
  if (!json) return std::unexpected(kWindowsNotListed);
  if (json->is_object()) {
    // The library's failure object; other members are of no concern.
    const auto error = string_member(*json, "error");
    if (!error) return std::unexpected(kWindowsNotListed);
    // Only the exact string "permission" maps to the screen-permission text; any other error
    // string is reported generically.
    return std::unexpected(*error == "permission" ? std::string(recording::kScreenPermissionText)
                                                  : kWindowsNotListed);
  }
  // Anything but an object or an array, such as a bare number, is refused.
  if (!json->is_array()) return std::unexpected(kWindowsNotListed);
  std::vector<CaptureWindow> windows;
  // Reserving the array's size up front avoids regrowth, since every entry either becomes a window
  // or fails the call.
  windows.reserve(json->size());
  for (const Json& entry : *json) {
    auto window = read_window(entry);
    if (!window) return std::unexpected(kWindowsNotListed);  // never a partial list
    windows.push_back(std::move(*window));
  }
  return windows;
}

std::expected<std::vector<CaptureWindow>, std::string> list_capture_windows(
    CaptureAccess& library) {
  const std::optional<std::string> text = library.list_windows();
  // No text from the library means it could not run, which is reported with the could-not-start
  // text rather than the listing error.
  if (!text) return std::unexpected(std::string(recording::kCouldNotStartText));
  // Window titles are other programs' bytes: invalid sequences become U+FFFD rather than failing
  // the whole list.
  return read_capture_windows(lossy_utf8(*text));
}

bool screen_access_granted(CaptureAccess& library) {
  // Only exactly 1 counts as granted; 0, negative or other values do not.
  return library.screen_access_granted() == 1;
}

bool input_access_granted(CaptureAccess& library) {
  // The same rule applies to input monitoring: only 1 is granted.
  return library.input_access_granted() == 1;
}

std::expected<bool, std::string> request_screen_access(CaptureAccess& library) {
  // The library's request answer decides first, and the screen recording pane is tried only when
  // access was not granted.
  return request_access(library.request_screen_access(), open_screen_recording_settings);
}

std::expected<bool, std::string> request_input_access(CaptureAccess& library) {
  // Input access follows the same path, with the input monitoring pane.
  return request_access(library.request_input_access(), open_input_monitoring_settings);
}

}  // namespace tavrin::permissions
