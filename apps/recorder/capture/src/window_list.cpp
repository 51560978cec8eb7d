#include "window_list.h"

namespace tavrin::capture {

// Listing is not available yet: callers get the failure object they already handle.
std::string list_windows_json() {
  return R"({"error":"failed"})";
}

}  // namespace tavrin::capture
