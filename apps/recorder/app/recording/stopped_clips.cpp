/*
 * Reads and writes the page's map of stopped clips in one file of the application-data folder.
 * Both paths find the file through stopped_clips_file, which gives nothing when that folder is
 * unknown. Both hold the content to is_stopped_clip_map's shape: the reader turns an unreadable,
 * oversized or misshapen file into JSON null, and the writer refuses what that reader would
 * refuse, so a written file reads back.
 */
#include "recording/stopped_clips.h"

#include "tavrin/base/files.h"

namespace tavrin::recording {

namespace {

std::optional<std::filesystem::path> stopped_clips_file(const library::LibraryContext& library) {
  const auto app_data = library.folders().app_data;
  if (!app_data) return std::nullopt;
  return *app_data / kStoppedClipsFile;
}

}  // namespace

bool is_stopped_clip_map(const Json& value) {
  if (!value.is_object()) return false;
  // An empty object passes, as does an account whose list is empty; only the list members
  // themselves are checked.
  for (const auto& [account, clips] : value.items()) {
    if (!clips.is_array()) return false;
    for (const auto& clip : clips) {
      if (!clip.is_object()) return false;
    }
  }
  return true;
}

Json read_stopped_clips(const library::LibraryContext& library) {
  const auto file = stopped_clips_file(library);
  if (!file) return nullptr;
  const auto text = read_small_file(*file, kMaxStoppedClipsBytes);
  if (!text) return nullptr;
  auto clips = parse_json(*text);
  if (!clips || !is_stopped_clip_map(*clips)) return nullptr;
  return std::move(*clips);
}

std::expected<void, std::string> write_stopped_clips(const library::LibraryContext& library,
                                                     const Json& clips) {
  const auto file = stopped_clips_file(library);
  const auto text = write_json(clips);
  // Never a file that its reader would refuse.
  if (!file || !text || text->size() > kMaxStoppedClipsBytes || !is_stopped_clip_map(clips)) {
    return std::unexpected(kStoppedClipsNotKept);
  }
  if (!write_file_atomic(*file, *text, 0600)) return std::unexpected(kStoppedClipsNotKept);
  return {};
}

}  // namespace tavrin::recording
