#include "library/library.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <system_error>

#include "tavrin/base/fd.h"
#include "tavrin/base/files.h"
#include "tavrin/base/text.h"
#include "tavrin/base/xdg.h"

namespace tavrin::library {
namespace {

constexpr std::string_view kRootName = "Tavrin";
constexpr std::string_view kLegacyRootName = "recordings";

// A path split into its components: empty components (repeated or trailing separators) and "."
// components are dropped, except for a leading "." of a relative path, which names where the
// path starts.
struct Components {
  bool absolute = false;
  std::vector<std::string_view> parts;
  bool operator==(const Components&) const = default;
};

Components components_of(std::string_view text) {
  Components c;
  c.absolute = text.starts_with('/');
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t slash = text.find('/', at);
    if (slash == std::string_view::npos) slash = text.size();
    const std::string_view part = text.substr(at, slash - at);
    if (!part.empty() && (part != "." || (at == 0 && !c.absolute))) c.parts.push_back(part);
    at = slash + 1;
  }
  return c;
}

// The last component when it is a name (not ".", ".." or a root), as the path's bytes.
std::optional<std::string_view> last_name(const Components& c) {
  if (c.parts.empty()) return std::nullopt;
  const std::string_view last = c.parts.back();
  if (last == "." || last == "..") return std::nullopt;
  return last;
}

// A file name without its last extension; a name whose only dot leads it (".mp4") is all stem.
std::string_view stem_of(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

bool is_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

// The listing's take number: an optional "+" and digits, at most 2^64 - 1.
std::optional<std::uint64_t> take_number(std::string_view stem) {
  if (stem.starts_with('+')) stem.remove_prefix(1);
  if (!is_digits(stem)) return std::nullopt;
  return parse_uint64(stem);
}

UserFolders folders_of(const LibraryContext& context) {
  return context.folders ? context.folders() : UserFolders{};
}

// "Tavrin" in the first known of videos, documents, home. No retry with the next base folder when
// it cannot be made: takes must not scatter over several places.
std::optional<fs::path> recordings_folder_path(const UserFolders& folders) {
  const std::optional<fs::path>& base =
      folders.videos ? folders.videos : (folders.documents ? folders.documents : folders.home);
  if (!base) return std::nullopt;
  return *base / kRootName;
}

struct CloseFolder {
  void operator()(DIR* folder) const { ::closedir(folder); }
};
using Folder = std::unique_ptr<DIR, CloseFolder>;

// The folder `name` inside `parent`, never through a link; null when it is none.
Folder open_folder_at(int parent, const char* name) {
  UniqueFd fd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return nullptr;
  Folder folder(::fdopendir(fd.get()));
  if (folder) fd.release();  // the folder's stream owns it now
  return folder;
}

// A temporary name of an upload copy's or the artwork time-lapse's writer (recording/timelapse.cpp
// builds each under "." + its name + "." and renames it into place when complete).
bool is_lapse_leftover_name(std::string_view name) {
  constexpr std::string_view kUploadPrefix = ".upload-";
  if (is_temporary_name(name, ".timelapse-process.mp4.")) return true;
  if (!name.starts_with(kUploadPrefix)) return false;
  const std::size_t dot = name.rfind('.');  // the random characters hold no dot
  if (dot <= kUploadPrefix.size()) return false;
  const std::string_view take = name.substr(kUploadPrefix.size(), dot - kUploadPrefix.size());
  return is_take_file_name(take) && is_temporary_name(name, name.substr(0, dot + 1));
}

// Removes the leftovers among the regular files of this user in one artwork folder.
void remove_lapse_leftovers(DIR* artwork) {
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(artwork)) {
    if (!is_lapse_leftover_name(entry->d_name)) continue;
    struct stat st {};
    if (::fstatat(dirfd(artwork), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) stale.emplace_back(entry->d_name);
  }
  for (const auto& name : stale) ::unlinkat(dirfd(artwork), name.c_str(), 0);
}

}  // namespace

UserFolders resolve_user_folders() {
  UserFolders folders;
  folders.videos = user_dir("VIDEOS");
  folders.documents = user_dir("DOCUMENTS");
  folders.home = home_dir();
  // The path only: the legacy folder inside it is read, never made, so nothing is created here.
  if (auto data = data_home()) folders.app_data = *data / kAppId;
  return folders;
}

std::expected<fs::path, std::string> recordings_folder(const LibraryContext& context) {
  const auto path = recordings_folder_path(folders_of(context));
  if (!path) return std::unexpected(std::string(kFolderErrorText));
  const fs::path& folder = *path;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec || !fs::is_directory(folder, ec)) return std::unexpected(std::string(kFolderErrorText));
  return folder;
}

std::vector<fs::path> recording_roots(const LibraryContext& context) {
  std::vector<fs::path> roots;
  if (auto folder = recordings_folder(context)) roots.push_back(std::move(*folder));
  if (const auto app_data = folders_of(context).app_data) {
    fs::path legacy = *app_data / kLegacyRootName;
    std::error_code ec;
    const bool listed = std::any_of(roots.begin(), roots.end(), [&](const fs::path& root) {
      return same_components(root, legacy);
    });
    if (fs::is_directory(legacy, ec) && !listed) roots.push_back(std::move(legacy));
  }
  return roots;
}

std::expected<std::vector<fs::path>, std::string> canonical_recording_roots(
    const LibraryContext& context) {
  std::vector<fs::path> canonical;
  for (const fs::path& root : recording_roots(context)) {
    std::error_code ec;
    fs::path resolved = fs::canonical(root, ec);
    if (ec) continue;
    const bool listed = std::any_of(canonical.begin(), canonical.end(), [&](const fs::path& p) {
      return same_components(p, resolved);
    });
    if (!listed) canonical.push_back(std::move(resolved));
  }
  if (canonical.empty()) return std::unexpected(std::string(kFolderErrorText));
  return canonical;
}

bool is_take_file_name(std::string_view name) {
  constexpr std::string_view kExtension = ".mp4";
  if (!name.ends_with(kExtension)) return false;
  const std::string_view digits = name.substr(0, name.size() - kExtension.size());
  return digits.size() <= kMaxTakeStemDigits && is_digits(digits);
}

bool is_uuid_like(std::string_view text) {
  constexpr std::size_t kUuidLength = 36;
  return text.size() == kUuidLength && std::all_of(text.begin(), text.end(), [](char ch) {
           return ch == '-' || (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') ||
                  (ch >= 'A' && ch <= 'F');
         });
}

std::expected<fs::path, std::string> artwork_folder(const LibraryContext& context,
                                                    std::string_view artwork_id) {
  if (!is_uuid_like(artwork_id)) return std::unexpected(std::string(kArtworkNotFoundText));
  auto root = recordings_folder(context);
  if (!root) return std::unexpected(root.error());
  fs::path folder = *root / artwork_id;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec || !fs::is_directory(folder, ec)) return std::unexpected(std::string(kFolderErrorText));
  return folder;
}

namespace {

// Whether `take` is the take being recorded, or a link that leads to it. The recorder names its
// take under the unresolved recordings folder, so the stored path is compared as it is and with
// its folders resolved: when that folder is reached through a link, the stored bytes alone would
// let the page remove or upload the file that is still being written.
bool is_take_being_recorded(const LibraryContext& context, const fs::path& take) {
  const auto recording = current_recording_path(context);
  if (!recording) return false;
  const fs::path stored(*recording);
  if (same_components(stored, take)) return true;
  if (recording->find('\0') != std::string::npos) return false;
  std::error_code ec;
  const fs::path folder = fs::canonical(stored.parent_path(), ec);
  if (!ec && same_components(folder / stored.filename(), take)) return true;
  const fs::path target = fs::canonical(take, ec);
  if (ec) return false;
  const fs::path recorded = fs::canonical(stored, ec);
  return !ec && same_components(target, recorded);
}

}  // namespace

std::expected<fs::path, std::string> check_library_path(const LibraryContext& context,
                                                        std::string_view path,
                                                        std::string_view failure_text) {
  const auto refuse = [&] { return std::unexpected(std::string(failure_text)); };
  const auto roots = canonical_recording_roots(context);
  if (!roots) return refuse();
  // A NUL would cut the path short where the system reads it, so that another file than the one
  // named is checked; such a path names no file at all.
  if (path.empty() || path.find('\0') != std::string_view::npos) return refuse();

  // The name is the take's own: a link there is the take, not what it leads to. Its folders are
  // resolved, so that the take is named by the root it lies in.
  const fs::path given(path);
  const std::string name = given.filename().native();
  if (!is_take_file_name(name)) return refuse();
  std::error_code ec;
  const fs::path folder = fs::canonical(given.parent_path(), ec);
  if (ec || !is_uuid_like(folder.filename().native())) return refuse();
  const bool in_root = std::any_of(roots->begin(), roots->end(), [&](const fs::path& root) {
    return same_components(root, folder.parent_path());
  });
  const fs::path take = folder / name;
  if (!in_root || !is_take_file(take, *roots)) return refuse();
  if (is_take_being_recorded(context, take)) {
    return std::unexpected(std::string(kStillRecordingText));
  }
  return take;
}

bool is_take_file(const fs::path& take, std::span<const fs::path> canonical_roots) {
  struct stat st {};
  if (::lstat(take.c_str(), &st) != 0) return false;
  if (S_ISREG(st.st_mode)) return true;
  if (!S_ISLNK(st.st_mode)) return false;
  std::error_code ec;
  const fs::path target = fs::canonical(take, ec);
  if (ec || ::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return std::any_of(canonical_roots.begin(), canonical_roots.end(),
                     [&](const fs::path& root) { return lies_under(target, root); });
}

fs::path upload_copy_path(const fs::path& take) {
  const Components parts = components_of(take.native());
  const auto name = last_name(parts);
  std::string stem = "segment";
  if (name) {
    const std::string_view s = stem_of(*name);
    if (is_valid_utf8(s)) stem = s;
  }
  const std::string copy_name = "upload-" + stem + ".mp4";
  if (!name) return take / copy_name;
  std::string folder = parts.absolute ? "/" : "";
  for (std::size_t i = 0; i + 1 < parts.parts.size(); ++i) {
    folder.append(parts.parts[i]);
    folder.push_back('/');
  }
  return fs::path(folder + copy_name);
}

std::vector<SegmentFile> list_segment_files(const fs::path& folder,
                                            std::optional<std::string_view> excluded,
                                            std::span<const fs::path> canonical_roots) {
  std::vector<SegmentFile> takes;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return takes;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path path = folder / it->path().filename();
    const std::string name = path.filename().native();
    if (!is_valid_utf8(name) || !name.ends_with(".mp4") || name.ends_with("-process.mp4")) continue;
    if (excluded && path.native() == *excluded) continue;
    const auto time = take_number(stem_of(name));
    if (time && is_take_file(path, canonical_roots)) takes.push_back({path, *time});
  }
  std::stable_sort(takes.begin(), takes.end(),
                   [](const SegmentFile& a, const SegmentFile& b) { return a.time < b.time; });
  return takes;
}

void remove_stale_lapse_files(const LibraryContext& context) {
  const UserFolders folders = folders_of(context);
  std::vector<fs::path> roots;
  if (auto root = recordings_folder_path(folders)) roots.push_back(std::move(*root));
  if (folders.app_data) roots.push_back(*folders.app_data / kLegacyRootName);
  for (const fs::path& root : roots) {
    // The root itself may be a link (a recordings folder on another disk); its artwork folders
    // are looked at only as real folders, as the library takes them.
    Folder listing(::opendir(root.c_str()));
    if (!listing) continue;
    while (const dirent* entry = ::readdir(listing.get())) {
      if (!is_uuid_like(entry->d_name)) continue;
      if (Folder artwork = open_folder_at(dirfd(listing.get()), entry->d_name)) {
        remove_lapse_leftovers(artwork.get());
      }
    }
  }
}

std::optional<std::string> current_recording_path(const LibraryContext& context) {
  if (!context.current_recording_path) return std::nullopt;
  return context.current_recording_path();
}

std::vector<std::string> take_file_names(std::span<const fs::path> takes) {
  std::vector<std::string> names;
  names.reserve(takes.size());
  for (const fs::path& take : takes) {
    const auto name = last_name(components_of(take.native()));
    if (name && is_valid_utf8(*name)) names.emplace_back(*name);
  }
  return names;
}

std::uint64_t file_size_or_zero(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || st.st_size < 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

bool same_components(const fs::path& a, const fs::path& b) {
  return components_of(a.native()) == components_of(b.native());
}

bool lies_under(const fs::path& path, const fs::path& root) {
  auto part = path.begin();
  for (const fs::path& root_part : root) {
    if (root_part.empty()) continue;  // a trailing separator
    if (part == path.end() || *part != root_part) return false;
    ++part;
  }
  return true;
}

std::string path_text(const fs::path& path) {
  return path_to_text(path.native());
}

}  // namespace tavrin::library
