// The three media jobs that write a time-lapse MP4. Arguments are the caller's texts, already
// copied and made valid UTF-8; each job splits them as it needs. Every job creates its output
// exclusively (an existing file is never replaced) and, when it fails, removes only the file it
// created itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture_failure.h"

namespace tavrin::capture {

// A time-lapse of whole takes (one path a line): every stride-th decoded frame over all takes,
// so that the output gets about the frame budget of the takes' total length.
Result<> make_timelapse(const std::string& sources, const std::string& destination);
// The frames of one take at the given times (seconds separated by ","), copied as stored.
Result<> remux_at_times(const std::string& source, const std::string& times,
                        const std::string& destination);
// The frames of several takes at the given times (one line of times per line of sources),
// encoded anew.
Result<> encode_at_times(const std::string& sources, const std::string& times,
                         const std::string& destination);

namespace media_text {

// The pieces of `text` between separators; empty pieces are kept only when asked. Nothing is
// trimmed: blanks belong to the piece.
std::vector<std::string> split(std::string_view text, char separator, bool keep_empty);
// A piece that is wholly one number in the C form ("1.5", "-2", "1e3", "inf", "nan"); nothing
// before or after it, not even a blank.
std::optional<double> parse_number(std::string_view piece);
// The numbers among the comma-separated pieces of a times text, in their order; the other pieces
// are dropped.
std::vector<double> parse_times(std::string_view text);

}  // namespace media_text

}  // namespace tavrin::capture
