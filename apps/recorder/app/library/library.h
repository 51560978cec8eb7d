// The local library of takes: plain folders and files under the recording roots.
//
//   <root>/<artwork id>/<milliseconds>.mp4    a take
//   <root>/<artwork id>/<milliseconds>.json   its take facts (take_facts.h)
//   <root>/<artwork id>/upload-<stem>.mp4     the take's upload copy
//   <root>/<artwork id>/...-process.mp4       processing outputs (never takes)
//   <root>/<artwork id>/.<output>.<random>    an output being written (renamed when complete)
//
// The roots are "Tavrin" in the user's videos folder (else documents, else home), created on
// demand, and the legacy "recordings" folder of the application-data folder when it exists.
// The page refers to takes by path; check_library_path is the one door through which such a path
// comes in, and callers use the path it answers, never the page's text. Paths are bytes here; the
// page reads and gives back their text form (path_text, tavrin::path_from_text), turned at the
// commands' boundary.
//
// A take's file is a regular file, or a link of its artwork folder that leads to a regular file
// inside the library. A link is a take of its own: it is listed, opened and removed by its own
// name, and what it leads to is another take's, which stays.
//
// Nothing here keeps state: every call looks at the file system. All calls are safe on any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::library {

namespace fs = std::filesystem;

inline constexpr std::string_view kFolderErrorText = "The recording folder could not be opened.";
inline constexpr std::string_view kArtworkNotFoundText = "Artwork not found.";
inline constexpr std::string_view kStillRecordingText = "That segment is still recording.";

// The base folders the library lies in. Unknown folders are nullopt.
struct UserFolders {
  std::optional<fs::path> videos;
  std::optional<fs::path> documents;
  std::optional<fs::path> home;
  std::optional<fs::path> app_data;  // the application-data folder; never created here
};

// The folders as the environment names them right now (XDG user dirs, $HOME, $XDG_DATA_HOME).
// Read on every call, so a changed environment takes effect at once.
UserFolders resolve_user_folders();

// What the library needs of the application: where the user's folders are, and the path of the
// take being recorded (read under the recorder state's lock; empty function = none).
struct LibraryContext {
  std::function<UserFolders()> folders = resolve_user_folders;
  std::function<std::optional<std::string>()> current_recording_path;
};

// One take found in an artwork folder.
struct SegmentFile {
  fs::path path;
  std::uint64_t time = 0;  // the milliseconds of its name
  bool operator==(const SegmentFile&) const = default;
};

// "Tavrin" in the first known of videos, documents, home, created with its parents.
std::expected<fs::path, std::string> recordings_folder(const LibraryContext& context);

// The recordings folder (when it can be made), then the legacy folder when it is an existing
// directory and another path. Never fails; 0 to 2 roots.
std::vector<fs::path> recording_roots(const LibraryContext& context);

// The roots with links resolved, each once, in order; unresolvable roots are left out. Fails with
// kFolderErrorText when none is left.
std::expected<std::vector<fs::path>, std::string> canonical_recording_roots(
    const LibraryContext& context);

// An artwork id: exactly 36 bytes of "-", 0-9, A-F, a-f (hyphen positions are not checked).
bool is_uuid_like(std::string_view text);

// A take's file name as the page may name it: 1 to kMaxTakeStemDigits digits and ".mp4".
inline constexpr std::size_t kMaxTakeStemDigits = 16;
bool is_take_file_name(std::string_view name);

// The artwork's folder in the recordings folder, created with its parents. kArtworkNotFoundText
// for a bad id (checked before anything is created), kFolderErrorText when it cannot be made.
std::expected<fs::path, std::string> artwork_folder(const LibraryContext& context,
                                                    std::string_view artwork_id);

// Accepts only an existing take of the library, <canonical root>/<artwork id>/<1-16 digits>.mp4
// once the links of its folders are resolved, and answers that path: the folders resolved, the
// name as given, so that a take that is a link stays the link (is_take_file). The take being
// recorded, or a link that leads to it, answers kStillRecordingText; every other refusal answers
// `failure_text`, the caller's own words. `path` is the path's bytes.
std::expected<fs::path, std::string> check_library_path(const LibraryContext& context,
                                                        std::string_view path,
                                                        std::string_view failure_text);

// Whether `take`, an entry of an artwork folder, is a take's file: a regular file, or a link that
// leads to a regular file lying under one of `canonical_roots`. A folder, a pipe, a device, a link
// that leads out of the library or to nothing is none. Links of the folders above are followed.
bool is_take_file(const fs::path& take, std::span<const fs::path> canonical_roots);

// The take's upload copy beside it: "upload-" + stem + ".mp4" ("segment" when the take path has
// no name or its stem is not UTF-8). Touches no file.
fs::path upload_copy_path(const fs::path& take);

// The takes in a folder, sorted by time (stable). A take is a take's file (is_take_file, with
// `canonical_roots`) named ".mp4", not "-process.mp4", whose stem is an optional "+" and digits up
// to 2^64 - 1. The path whose bytes equal `excluded` (the take being recorded) is left out. Empty
// when the folder cannot be read.
std::vector<SegmentFile> list_segment_files(const fs::path& folder,
                                            std::optional<std::string_view> excluded,
                                            std::span<const fs::path> canonical_roots);

// Removes what builds of upload copies and artwork time-lapses leave when the application is
// killed while they write: hidden files named ".upload-<take file name>.<random>" and
// ".timelapse-process.mp4.<random>" (the temporary names of their writers), regular files of this
// user only, in the artwork folders of the existing roots. Takes, finished copies, links and
// anything of another shape stay. Creates no folder. For the start-up of the one instance that
// runs, before any build can start.
void remove_stale_lapse_files(const LibraryContext& context);

// The path of the take in progress (its bytes), or nullopt when nothing is recorded.
std::optional<std::string> current_recording_path(const LibraryContext& context);

// The file names of the takes, in order, leaving out paths without a name or with a name that is
// not UTF-8.
std::vector<std::string> take_file_names(std::span<const fs::path> takes);

// The file's length as stat reports it (links followed); 0 when it cannot be read.
std::uint64_t file_size_or_zero(const fs::path& path);

// Turns any error into the caller's fixed message.
template <class Error>
std::string error_to_message(std::string_view message, const Error&) {
  return std::string(message);
}

// Paths compared component by component: repeated and trailing separators and "." components
// (other than a leading one) do not matter. No link is resolved.
bool same_components(const fs::path& a, const fs::path& b);

// True when `path` is `root` or lies under it, compared component by component (both are expected
// canonical: no "." or ".."; a trailing separator of the root does not count).
bool lies_under(const fs::path& path, const fs::path& root);

// A path as text for the page and the capture library: its bytes where they are UTF-8, the rest
// escaped so that tavrin::path_from_text gives the bytes back (tavrin::path_to_text).
std::string path_text(const fs::path& path);

}  // namespace tavrin::library
