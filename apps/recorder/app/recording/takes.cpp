#include "recording/takes.h"

#include <exception>

#include "library/take_facts.h"
#include "sync/seal_check.h"
#include "tavrin/base/text.h"

namespace tavrin::recording {

namespace fs = std::filesystem;

std::vector<TakeEntry> list_takes_job(const library::LibraryContext& library,
                                      std::optional<std::string_view> filter,
                                      sync::DeviceKey& key) {
  const std::optional<std::string> excluded = library::current_recording_path(library);
  const std::optional<fs::path> app_data =
      library.folders ? library.folders().app_data : std::nullopt;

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
               folder, excluded ? std::optional<std::string_view>(*excluded) : std::nullopt)) {
        TakeEntry entry;
        entry.artwork_id = name;
        entry.path = library::path_text(take.path);
        entry.recorded_at = take.time;
        entry.seconds = library::take_recorded_seconds(take.path);
        const sync::SealCheck seal = sync::verify_recording_seal(app_data, take.path, key);
        entry.sealed = seal.sealed;
        entry.integrity = seal.integrity;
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
