#include "recording/takes.h"

#include <exception>

#include "library/take_facts.h"
#include "sync/seal_check.h"
#include "tavrin/base/text.h"
#include "tavrin/seal/seal.h"

namespace tavrin::recording {

namespace fs = std::filesystem;

namespace {

// The take's recorded seconds: from its facts; for a take whose facts could not be written, from
// its seal, which keeps the same count; else what its file's length stands for.
std::optional<std::uint64_t> listed_seconds(const std::optional<fs::path>& app_data,
                                            const fs::path& take) {
  if (const auto facts = library::read_take_facts(take)) return facts->seconds;
  if (const auto file = app_data ? seal::seal_path(*app_data, take) : std::nullopt) {
    if (const auto record = seal::read_seal(*file)) return record->seconds;
  }
  return library::take_recorded_seconds(take);
}

TakeIntegrity take_integrity(const sync::SealCheck& seal) {
  switch (seal.integrity) {
    case seal::SealStatus::ok:
      return TakeIntegrity::ok;
    case seal::SealStatus::changed:
      return TakeIntegrity::changed;
    case seal::SealStatus::unconfirmed:
      return TakeIntegrity::unconfirmed;
  }
  return TakeIntegrity::changed;
}

}  // namespace

// A sealed take's word is the seal's own: the three shared states keep the seal's values.
static_assert(static_cast<int>(TakeIntegrity::ok) == static_cast<int>(seal::SealStatus::ok) &&
              static_cast<int>(TakeIntegrity::changed) ==
                  static_cast<int>(seal::SealStatus::changed) &&
              static_cast<int>(TakeIntegrity::unconfirmed) ==
                  static_cast<int>(seal::SealStatus::unconfirmed));

std::string_view take_integrity_text(TakeIntegrity integrity) {
  if (integrity == TakeIntegrity::unfinished) return "unfinished";
  return seal::integrity_text(static_cast<seal::SealStatus>(integrity));
}

std::vector<TakeEntry> list_takes_job(const library::LibraryContext& library,
                                      std::optional<std::string_view> filter,
                                      sync::DeviceKey& key) {
  const std::optional<std::string> excluded = library::current_recording_path(library);
  const std::optional<fs::path> app_data =
      library.folders ? library.folders().app_data : std::nullopt;
  // Where a take that is a link may lead: none, when no root resolves.
  const std::vector<fs::path> canonical_roots =
      library::canonical_recording_roots(library).value_or(std::vector<fs::path>{});

  std::vector<TakeEntry> entries;
  for (const fs::path& root : library::recording_roots(library)) {
    std::error_code ec;
    fs::directory_iterator folders(root, ec);
    if (ec) continue;
    for (auto it = fs::begin(folders); it != fs::end(folders); it.increment(ec)) {
      if (ec) break;
      std::string name = lossy_utf8(it->path().filename().native());
      if (!library::is_uuid_like(name) || (filter && name != *filter)) continue;
      // The folder joined from the root as given, not the iterator's path, so that the take
      // being recorded (whose path was built the same way) compares equal as text.
      const fs::path folder = root / name;
      for (const library::SegmentFile& take : library::list_segment_files(
               folder, excluded ? std::optional<std::string_view>(*excluded) : std::nullopt,
               canonical_roots)) {
        TakeEntry entry;
        entry.artwork_id = name;
        entry.path = library::path_text(take.path);
        entry.recorded_at = take.time;
        entry.seconds = listed_seconds(app_data, take.path);
        const sync::SealCheck seal = sync::verify_recording_seal(app_data, take.path, key);
        entry.sealed = seal.sealed;
        // No seal and no length from anywhere (facts, seal or a finished file): the take was cut
        // off before its stop could keep it, which an unsealed "ok" would hide.
        entry.integrity =
            !seal.sealed && !entry.seconds ? TakeIntegrity::unfinished : take_integrity(seal);
        // Read again: the facts may have been written while the seal was checked.
        entry.ai_use = library::take_ai_use(take.path);
        entries.push_back(std::move(entry));
      }
    }
  }
  return entries;
}

std::expected<std::vector<TakeEntry>, std::string> list_takes(
    const library::LibraryContext& library, const std::optional<std::string>& artwork_id,
    sync::DeviceKey& key) {
  if (artwork_id && !library::is_uuid_like(*artwork_id)) {
    return std::unexpected(std::string(library::kArtworkNotFoundText));
  }
  try {
    return list_takes_job(library, artwork_id, key);
  } catch (const std::exception&) {
    // Out of memory, or a file system call that threw: no listing can be given.
    return std::unexpected(std::string(kRecordingsUnreadableText));
  }
}

}  // namespace tavrin::recording
