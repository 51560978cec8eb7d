// The three media jobs that write a time-lapse MP4. Arguments are the caller's texts, already
// copied and made valid UTF-8; each job splits them as it needs.
#pragma once

#include <string>

#include "capture_failure.h"

namespace tavrin::capture {

// A time-lapse of whole takes (one path a line).
Result<> make_timelapse(const std::string& sources, const std::string& destination);
// The frames of one take at the given times (seconds separated by ","), copied as stored.
Result<> remux_at_times(const std::string& source, const std::string& times,
                        const std::string& destination);
// The frames of several takes at the given times (one line of times per line of sources),
// encoded anew.
Result<> encode_at_times(const std::string& sources, const std::string& times,
                         const std::string& destination);

}  // namespace tavrin::capture
