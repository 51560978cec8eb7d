// The capture library behind the permission commands and the window list.
#include <memory>

#include "permissions/permissions.h"
#include "tavrin_capture.h"

namespace tavrin::permissions {
namespace {

struct LibraryText {
  void operator()(char* text) const { tavrin_string_free(text); }
};

class CaptureLibraryAccess final : public CaptureAccess {
 public:
  std::int32_t screen_access_granted() override { return tavrin_screen_access_granted(); }
  std::int32_t request_screen_access() override { return tavrin_request_screen_access(); }
  std::int32_t input_access_granted() override { return tavrin_input_access_granted(); }
  std::int32_t request_input_access() override { return tavrin_request_input_access(); }
  std::optional<std::string> list_windows() override {
    // The text goes back to the library as soon as it is copied, also when copying fails.
    std::unique_ptr<char, LibraryText> text(tavrin_list_windows());
    if (!text) return std::nullopt;
    return std::string(text.get());
  }
};

}  // namespace

CaptureAccess& capture_library_access() {
  static CaptureLibraryAccess library;
  return library;
}

}  // namespace tavrin::permissions
