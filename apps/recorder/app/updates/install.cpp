#include "updates/install.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

#include "tavrin/base/fd.h"
#include "updates/minisign.h"

namespace tavrin::updates {
namespace fs = std::filesystem;
namespace {

using ReadArchive = std::unique_ptr<archive, decltype(&archive_read_free)>;
using WriteArchive = std::unique_ptr<archive, decltype(&archive_write_free)>;

std::string errno_text() {
  return std::strerror(errno);
}

// A relative path without "..", ".", empty components or a leading "/"; "./" prefixes are
// dropped. Empty result: the entry names the top folder itself.
std::optional<fs::path> safe_relative(std::string_view name) {
  if (name.empty() || name.front() == '/') return std::nullopt;
  fs::path out;
  std::size_t start = 0;
  while (start <= name.size()) {
    auto end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    auto part = name.substr(start, end - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") out /= fs::path(std::string(part));
    start = end + 1;
  }
  return out;
}

// Whether a symbolic link at `link` (relative to the top) with `target` stays inside the top.
bool link_stays_inside(const fs::path& link, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  int depth = 0;
  // The link's own folder depth, then walk the target's components.
  for (auto it = link.begin(); it != link.end(); ++it) ++depth;
  --depth;
  std::size_t start = 0;
  while (start <= target.size()) {
    auto end = target.find('/', start);
    if (end == std::string_view::npos) end = target.size();
    auto part = target.substr(start, end - start);
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    start = end + 1;
  }
  return true;
}

// Clears the group and other write bits of a file or folder (never through a link).
std::expected<void, std::string> drop_shared_write(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0)
    return std::unexpected("the unpacked file " + path.filename().string() + " cannot be read");
  if (S_ISLNK(st.st_mode) || (st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return {};
  if (::chmod(path.c_str(), st.st_mode & 07777 & ~(S_IWGRP | S_IWOTH)) != 0)
    return std::unexpected("the unpacked file " + path.filename().string() +
                           " cannot be protected: " + errno_text());
  return {};
}

// The staging folders of `install_root`: ".<name>.update-" and the six characters mkdtemp adds.
std::string staging_prefix(const fs::path& install_root) {
  return "." + install_root.filename().string() + ".update-";
}

bool is_staging_name(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) return false;
  return std::ranges::all_of(name.substr(prefix.size()), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
}

}  // namespace

void remove_stale_staging(const fs::path& install_root) {
  const fs::path parent = install_root.parent_path();
  const std::string prefix = staging_prefix(install_root);
  std::unique_ptr<DIR, decltype(&closedir)> dir(::opendir(parent.c_str()), &closedir);
  if (!dir) return;
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (!is_staging_name(entry->d_name, prefix)) continue;
    // Only real folders of this user: never a link, never another user's folder.
    struct stat st {};
    if (::fstatat(dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()) stale.emplace_back(entry->d_name);
  }
  for (const auto& name : stale) {
    // A running install locks its folder for as long as it fills it.
    UniqueFd folder(
        ::openat(dirfd(dir.get()), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder || ::flock(folder.get(), LOCK_EX | LOCK_NB) != 0) continue;
    std::error_code ignored;
    fs::remove_all(parent / name, ignored);
  }
}

void remove_stale_staging_of_running_install() {
  if (auto root = running_install_root()) remove_stale_staging(*root);
}

std::expected<fs::path, std::string> running_install_root() {
  std::error_code ec;
  fs::path exe = fs::canonical("/proc/self/exe", ec);
  if (ec) return std::unexpected("the program's own path is unknown");
  fs::path root = exe.parent_path().parent_path();
  if (exe.parent_path().filename() != "bin" || !fs::is_regular_file(root / kInstallMarker, ec))
    return std::unexpected("this copy of Tavrin was not installed from an update archive (" +
                           root.string() + " has no " + kInstallMarker + ")");
  return root;
}

std::expected<void, std::string> unpack_archive(std::span<const std::uint8_t> bytes,
                                                const fs::path& into) {
  ReadArchive in(archive_read_new(), &archive_read_free);
  WriteArchive out(archive_write_disk_new(), &archive_write_free);
  if (!in || !out) return std::unexpected("the archive reader could not be made");
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  // Never write through a link or above the folder, never restore owners or special bits.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME);
  if (archive_read_open_memory(in.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
    return std::unexpected(std::string("the archive cannot be read: ") +
                           archive_error_string(in.get()));

  std::uint64_t total = 0, entries = 0;
  archive_entry* entry = nullptr;
  while (true) {
    int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK)
      return std::unexpected(std::string("the archive is damaged: ") +
                             archive_error_string(in.get()));
    if (++entries > kMaxArchiveEntries) return std::unexpected("the archive has too many entries");
    const char* raw_name = archive_entry_pathname(entry);
    const std::string name = raw_name ? raw_name : "";
    auto relative = safe_relative(name);
    if (!relative) return std::unexpected("the archive entry \"" + name + "\" leaves the folder");
    if (relative->empty()) continue;  // the top folder itself
    if (archive_entry_hardlink(entry))
      return std::unexpected("the archive entry \"" + name + "\" is a hard link");
    const mode_t type = archive_entry_filetype(entry);
    if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (!target || !link_stays_inside(*relative, target))
        return std::unexpected("the archive entry \"" + name + "\" links out of the folder");
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      return std::unexpected("the archive entry \"" + name + "\" is not a file or folder");
    }
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
    archive_entry_set_uid(entry, getuid());
    archive_entry_set_gid(entry, getgid());
    const std::string target_path = (into / *relative).string();
    archive_entry_set_pathname(entry, target_path.c_str());
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK)
      return std::unexpected("the archive entry \"" + name +
                             "\" cannot be written: " + archive_error_string(out.get()));
    if (type == AE_IFREG) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      while ((r = archive_read_data_block(in.get(), &block, &size, &offset)) == ARCHIVE_OK) {
        total += size;
        if (total > kMaxUnpackedBytes) return std::unexpected("the archive unpacks too large");
        if (archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK)
          return std::unexpected("the archive entry \"" + name +
                                 "\" cannot be written: " + archive_error_string(out.get()));
      }
      if (r != ARCHIVE_EOF)
        return std::unexpected(std::string("the archive is damaged: ") +
                               archive_error_string(in.get()));
    }
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK)
      return std::unexpected("the archive entry \"" + name +
                             "\" cannot be written: " + archive_error_string(out.get()));
  }
  if (archive_write_close(out.get()) != ARCHIVE_OK)
    return std::unexpected(std::string("the archive cannot be written: ") +
                           archive_error_string(out.get()));
  // Each link was checked on its own; a chain of links can still lead out, so every link is
  // resolved once more now that the whole tree exists. The modes were written as the archive has
  // them (the umask does not apply), and folders that the archive only implies were made under
  // the umask of whoever runs this: nothing of the program may stay writable by other users.
  std::error_code ec;
  const fs::path top = fs::canonical(into, ec);
  if (ec) return std::unexpected("the unpacked folder cannot be read");
  if (auto kept = drop_shared_write(top); !kept) return kept;
  for (auto it = fs::recursive_directory_iterator(top, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (!it->is_symlink(ec)) {
      if (auto kept = drop_shared_write(it->path()); !kept) return kept;
      continue;
    }
    const fs::path resolved = fs::weakly_canonical(it->path(), ec);
    if (ec) return std::unexpected("a link of the archive cannot be resolved");
    auto rel = resolved.lexically_relative(top);
    if (rel.empty() || *rel.begin() == "..")
      return std::unexpected("the archive entry \"" + it->path().lexically_relative(top).string() +
                             "\" links out of the folder");
  }
  if (ec) return std::unexpected("the unpacked folder cannot be read");
  return {};
}

std::expected<void, std::string> install_update(const PendingUpdate& update,
                                                std::span<const std::uint8_t> archive,
                                                const fs::path& install_root) {
  // The bytes were verified after the download; they are checked once more right before they
  // replace the program.
  auto verified =
      verify_archive(archive, update.key, update.signature,
                     update.require_signed_version ? std::optional<std::string_view>(update.version)
                                                   : std::nullopt);
  if (!verified) return std::unexpected(verified.error());

  std::error_code ec;
  if (!fs::is_directory(install_root, ec))
    return std::unexpected("the install folder " + install_root.string() + " does not exist");
  const fs::path parent = install_root.parent_path();
  // An install that was ended while it unpacked (or before it removed the old tree) left its
  // folder behind; nothing else would ever remove it.
  remove_stale_staging(install_root);
  std::string pattern = parent / (staging_prefix(install_root) + "XXXXXX");
  if (!mkdtemp(pattern.data()))
    return std::unexpected("no staging folder beside " + install_root.string() + ": " +
                           errno_text());
  const fs::path staging = pattern;
  // Removes the staging folder (before the swap: the new tree; after it: the old one).
  struct Cleanup {
    fs::path path;
    ~Cleanup() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } cleanup{staging};
  // Held while the folder fills, so that another instance's start-up leaves it alone.
  UniqueFd lock(::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!lock || ::flock(lock.get(), LOCK_EX) != 0)
    return std::unexpected("the staging folder cannot be locked: " + errno_text());

  if (auto unpacked = unpack_archive(archive, staging); !unpacked)
    return std::unexpected(unpacked.error());
  struct stat st {};
  const fs::path exe = staging / kExecutablePath;
  if (lstat(exe.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0)
    return std::unexpected(std::string("the archive holds no executable ") + kExecutablePath);
  if (!fs::exists(staging / kInstallMarker, ec)) {
    // The new tree stays updatable.
    const UniqueFd marker(
        ::open((staging / kInstallMarker).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    if (!marker) return std::unexpected("the staging folder cannot be marked: " + errno_text());
  }
  ::chmod(staging.c_str(), 0755);  // mkdtemp made it 0700; the install folder was readable

  if (renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, install_root.c_str(), RENAME_EXCHANGE) != 0)
    return std::unexpected("the new version could not be swapped in: " + errno_text());
  return {};  // the cleanup now removes the old tree; a failure there is harmless
}

}  // namespace tavrin::updates
