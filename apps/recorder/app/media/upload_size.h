// The largest file the web service takes ("80 MB" in the texts), and the refusal of a
// time-lapse that came out larger. A take's upload copy and an artwork's time-lapse are both
// uploaded, so both are held to it: the time-lapse builder thins its output to fit, the upload
// preparation and the upload commands refuse a file beyond it.
#pragma once

#include <cstdint>
#include <string_view>

namespace tavrin::media {

inline constexpr std::uint64_t kUploadSizeLimit = 83'886'080;

// A take's time-lapse (its upload copy), and an artwork's time-lapse of all its takes.
inline constexpr std::string_view kLapseTooLargeForTake =
    "The time-lapse came out larger than 80 MB. The full recording stays on this computer.";
inline constexpr std::string_view kLapseTooLargeForArtwork =
    "The time-lapse came out larger than 80 MB. The full recordings stay on this computer.";

}  // namespace tavrin::media
