// The list of windows that can be recorded, as JSON text for the window chooser.
#pragma once

#include <string>

namespace tavrin::capture {

// A JSON array of windows, or a failure object {"error": "permission" | "failed"}.
std::string list_windows_json();

}  // namespace tavrin::capture
