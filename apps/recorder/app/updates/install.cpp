#include "updates/install.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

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

}  // namespace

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
  // resolved once more now that the whole tree exists.
  std::error_code ec;
  const fs::path top = fs::canonical(into, ec);
  if (ec) return std::unexpected("the unpacked folder cannot be read");
  for (auto it = fs::recursive_directory_iterator(top, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (!it->is_symlink(ec)) continue;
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
  std::string pattern = (parent / ("." + install_root.filename().string() + ".update-XXXXXX"));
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

  if (auto unpacked = unpack_archive(archive, staging); !unpacked)
    return std::unexpected(unpacked.error());
  struct stat st {};
  const fs::path exe = staging / kExecutablePath;
  if (lstat(exe.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0)
    return std::unexpected(std::string("the archive holds no executable ") + kExecutablePath);
  if (!fs::exists(staging / kInstallMarker, ec)) {
    // The new tree stays updatable.
    if (int fd = ::open((staging / kInstallMarker).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        fd >= 0)
      ::close(fd);
    else
      return std::unexpected("the staging folder cannot be marked: " + errno_text());
  }
  ::chmod(staging.c_str(), 0755);  // mkdtemp made it 0700; the install folder was readable

  if (renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, install_root.c_str(), RENAME_EXCHANGE) != 0)
    return std::unexpected("the new version could not be swapped in: " + errno_text());
  return {};  // the cleanup now removes the old tree; a failure there is harmless
}

}  // namespace tavrin::updates
