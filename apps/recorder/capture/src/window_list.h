// The windows that can be recorded, as one JSON text for the window chooser: an array of
//   {"id", "app", "title", "width", "height", "thumbnail"?}
// topmost window first, or a failure object {"error": "permission" | "failed"}. A window is
// listed when it belongs to an application other than this one, that application has a name, it
// is an ordinary window (not a panel, menu, dock or the like) and it is at least 200 × 160 large.
// The thumbnail, a JPEG data URL with a longest side of at most 1280 pixels, is left out when no
// picture of the window could be made. There is never a partial list.
#pragma once

#include <string>

#include "window_source.h"

namespace tavrin::capture {

// The identifier of this application's own windows, which are never listed.
inline constexpr char kOwnIdentifier[] = "art.tavrin.recorder";

// Whether the listing keeps the window (the rules above, in this order: an owner, not this
// application, an application name, an ordinary window, at least 200 wide, at least 160 high).
bool worth_listing(const WindowFacts& window);

// The JSON text of the listing from `source`.
std::string list_windows_json(WindowSource& source);
// The same from the platform's windows (platform.h).
std::string list_windows_json();

}  // namespace tavrin::capture
