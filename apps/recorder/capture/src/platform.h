// The platform backend behind the library: which system windows are captured on, listed on and
// whose input is watched. The modules above it (recorder, window list, input watch, access checks)
// see only the interfaces in capture_source.h, window_source.h and input_source.h and reach the
// one backend through these functions; backend.cpp is the only file that names it (X11, in x11/).
#pragma once

#include <memory>

#include "capture_source.h"
#include "input_source.h"
#include "window_source.h"

namespace tavrin::capture::platform {

// Whether this process may capture windows at all. Never asks the user and keeps nothing open.
bool screen_access_granted();
// Whether this process may watch the input of other programs. Never asks the user.
bool input_access_granted();

// A new backend that opens capture streams of windows.
std::unique_ptr<CaptureBackend> capture_backend();
// A new source of the on-screen windows and their pictures, for one listing.
std::unique_ptr<WindowSource> window_source();
// Starts watching the input of other programs; nullptr when it cannot be watched. An
// InputSourceFactory.
std::unique_ptr<InputSource> start_input_watch();

}  // namespace tavrin::capture::platform
