// The take listing: every take of the local library (or of one artwork) with its recorded
// seconds, whether it is sealed and how its seal compares, and the input watch's verdict. The page
// builds its clip strip and its upload decisions from it.
//
// Checking a seal may digest the whole take again, so the listing is blocking work.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/library.h"
#include "sync/device_key.h"
#include "tavrin/seal/seal.h"

namespace tavrin::recording {

inline constexpr std::string_view kRecordingsUnreadableText = "The recordings could not be opened.";

// How a listed take stands: its seal status (seal::SealStatus, "ok" for a take without a seal), or
// `unfinished` for a take with neither its facts nor its seal nor a finished file: its stop never
// got as far as writing them (Tavrin ended while its file was being finished), and it may not
// play.
enum class TakeIntegrity : std::uint8_t { ok, changed, unconfirmed, unfinished };

// "ok", "changed", "unconfirmed" or "unfinished".
std::string_view take_integrity_text(TakeIntegrity integrity);

struct TakeEntry {
  std::string artwork_id;         // the artwork folder's name as spelled on disk
  std::string path;               // <root>/<artwork folder>/<take>.mp4 as UTF-8 text
  std::uint64_t recorded_at = 0;  // the milliseconds of the file name
  // From the take facts, else from the take's seal, else what the finished take file's length
  // stands for (library::take_recorded_seconds); nullopt when none can be read (a take whose
  // writing never ended).
  std::optional<std::uint64_t> seconds;
  bool sealed = false;                          // a seal file exists
  TakeIntegrity integrity = TakeIntegrity::ok;  // written as take_integrity_text
  std::optional<std::string> ai_use;            // an acceptable verdict from the take facts
  bool operator==(const TakeEntry&) const = default;
};

// The blocking body: roots in order (recordings folder, then the legacy folder), artwork folders
// in the file system's order (only the one named exactly `filter` when given), takes by time.
// The take being recorded is left out. Seals are judged with `key` under the application-data
// folder of `library`. Unreadable roots, folders and facts leave things out; never fails.
std::vector<TakeEntry> list_takes_job(const library::LibraryContext& library,
                                      std::optional<std::string_view> filter, sync::DeviceKey& key);

// The command: kArtworkNotFoundText for a filter that is not an artwork id (nothing is read),
// else the listing. kRecordingsUnreadableText when the listing broke down altogether.
std::expected<std::vector<TakeEntry>, std::string> list_takes(
    const library::LibraryContext& library, const std::optional<std::string>& artwork_id,
    sync::DeviceKey& key);

}  // namespace tavrin::recording
