// The take-facts sidecar of a take: <artwork folder>/<milliseconds>.json beside the take, written
// once when the take is stopped and read by the listing, the upload and the time-lapse rules.
//
//   {"seconds":60,"aiUse":"clear","timelapse":false}
//
// Reading is strict: a key given twice, a value of the wrong type or a missing "seconds" makes
// the whole file unreadable (as if it were missing). Other keys are ignored. The array form
// [seconds, aiUse, timelapse] (the last two optional) is read the same way.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "media/mp4.h"

namespace tavrin::library {

struct TakeFacts {
  std::uint64_t seconds = 0;          // the take's recorded seconds
  std::optional<std::string> ai_use;  // the input watch's verdict; nullopt: none
  bool timelapse = false;             // the take itself already has a time-lapse's length
  bool operator==(const TakeFacts&) const = default;
};

// An AI-use verdict worth keeping: 1 to 500 bytes, each one of "," "-" ":" "_" 0-9 a-z.
bool is_acceptable_verdict(std::string_view verdict);

// The sidecar's path: the take's path with its extension replaced by "json".
std::filesystem::path take_facts_path(const std::filesystem::path& take);

// Strict reading of a sidecar's text; nullopt when it is not readable facts.
std::optional<TakeFacts> parse_take_facts(std::string_view text);

// The compact sidecar text, keys in the order seconds, aiUse (only when present), timelapse.
// Fails only for a verdict that is not valid UTF-8.
std::expected<std::string, std::string> format_take_facts(const TakeFacts& facts);

// The facts of a take; nullopt when its sidecar is missing, unreadable or not readable facts.
std::optional<TakeFacts> read_take_facts(const std::filesystem::path& take);

// Writes (creates or replaces) the take's sidecar atomically: a crash or a full disk leaves the
// old file or none, never half a file. The error text is for logs.
std::expected<void, std::string> write_take_facts(const std::filesystem::path& take,
                                                  const TakeFacts& facts);

// The take's recorded seconds: those of its facts, else (no sidecar, or one that cannot be read,
// as when its write failed) what the length of a finished take file stands for on the time-lapse
// timeline it is written on (media::lapse_recorded_seconds), never the file's own length. Reads
// only the file's movie header and the video track's small boxes, never its frames. nullopt only
// when neither can be read: no facts and no finished MP4 (a take whose writing never ended has no
// movie box, and is listed as unfinished).
std::optional<std::uint64_t> take_recorded_seconds(const std::filesystem::path& take);

// The take's verdict when its facts have one that is acceptable; nullopt otherwise.
std::optional<std::string> take_ai_use(const std::filesystem::path& take);

// Whether a time-lapse with these facts may be reused for the take: judged by the take's recorded
// seconds when its facts can be read, else by the longest time-lapse (media/lapse_rules.h).
bool lapse_duration_ok(const std::filesystem::path& take, const media::Mp4Facts& facts);

}  // namespace tavrin::library
