/*
 * Implements the crash-safe writers, the bounded reader, temporary names and folders, and the file
 * lock on plain POSIX calls. Both writers end in rename_into_place. The data is fsynced and its
 * descriptor closed before the rename makes it visible, and the folder is synced afterwards so the
 * rename itself reaches the disk. Temporary names come from open_temporary, which retries random
 * twelve-character suffixes under O_EXCL, and is_temporary_name accepts exactly that shape.
 * describe turns each failure into one text: the step, the path and the system's message.
 */
#include "tavrin/base/files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <system_error>
#include <utility>

#include "tavrin/base/fd.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

std::string describe(std::string_view step, const fs::path& path, int error) {
  std::string text(step);
  text += ' ';
  text += path.string();
  text += ": ";
  text += std::generic_category().message(error);
  return text;
}

// A bare name such as "state.json" has an empty parent, so "." stands in and open, fsync and
// rename get a usable folder.
fs::path folder_of(const fs::path& path) {
  fs::path folder = path.parent_path();
  return folder.empty() ? fs::path(".") : folder;
}

constexpr std::string_view kSuffixChars =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kSuffixLength = 12;

std::string random_suffix() {
  unsigned char random[kSuffixLength];
  // Falls back to std::random_device when getrandom fails or returns fewer than the twelve bytes
  // asked for.
  if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    std::random_device device;
    for (auto& byte : random) byte = static_cast<unsigned char>(device());
  }
  std::string suffix;
  for (const unsigned char byte : random)
    suffix.push_back(kSuffixChars[byte % kSuffixChars.size()]);
  return suffix;
}

struct Temporary {
  fs::path path;
  UniqueFd fd;
};

std::expected<void, std::string> open_temporary(const fs::path& folder, std::string_view prefix,
                                                mode_t mode, Temporary& out) {
  // O_EXCL refuses any existing name, a link included. Only a name clash (EEXIST) is retried with
  // a fresh suffix, and any other error stops at once. After 100 clashes the result is reported as
  // EEXIST.
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = folder / (std::string(prefix) + random_suffix());
    const int fd =
        ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd >= 0) {
      out.path = std::move(candidate);
      out.fd = UniqueFd(fd);
      return {};
    }
    if (errno != EEXIST)
      return std::unexpected(describe("create temporary file in", folder, errno));
  }
  return std::unexpected(describe("create temporary file in", folder, EEXIST));
}

std::expected<void, std::string> fsync_folder(const fs::path& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(describe("open folder", folder, errno));
  // Some file systems cannot sync a folder (EINVAL); the rename is then as durable as it gets.
  if (::fsync(fd.get()) != 0 && errno != EINVAL) {
    return std::unexpected(describe("fsync folder", folder, errno));
  }
  return {};
}

std::expected<void, std::string> rename_into_place(const fs::path& temporary,
                                                   const fs::path& path) {
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    // errno is saved first because the unlink below may overwrite it.
    const int error = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(describe("rename " + temporary.string() + " to", path, error));
  }
  return fsync_folder(folder_of(path));
}

}  // namespace

std::expected<void, std::string> write_file_atomic(const fs::path& path, std::string_view data,
                                                   mode_t mode) {
  // A path ending in a separator names no file; it is refused before anything is created.
  if (path.filename().empty()) return std::unexpected(describe("write", path, EISDIR));
  Temporary temporary;
  // "state.json" gives the prefix ".state.json.". The temporary sits in the target's folder, so
  // the rename never crosses file systems.
  const std::string prefix = "." + path.filename().string() + ".";
  if (auto opened = open_temporary(folder_of(path), prefix, mode, temporary); !opened) {
    return opened;
  }
  // Closes before unlinking and reports the temporary's path, so every failure from here on leaves
  // no temporary behind.
  const auto discard = [&](std::string_view step, int error) {
    temporary.fd.close();
    ::unlink(temporary.path.c_str());
    return std::unexpected(describe(step, temporary.path, error));
  };
  if (!write_all(temporary.fd.get(), data)) return discard("write", errno);
  if (::fsync(temporary.fd.get()) != 0) return discard("fsync", errno);
  // A failed close counts like a failed write, so the file is discarded rather than renamed.
  if (const int error = temporary.fd.close(); error != 0) return discard("close", error);
  return rename_into_place(temporary.path, path);
}

std::expected<void, std::string> commit_file_atomic(const fs::path& temporary,
                                                    const fs::path& path) {
  // Read-only is enough to fsync. O_NOFOLLOW refuses a link at the temporary path. discard also
  // runs when this open fails, so the temporary is unlinked in that case too.
  UniqueFd fd(::open(temporary.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  const auto discard = [&](std::string_view step, int error) {
    fd.close();
    ::unlink(temporary.c_str());
    return std::unexpected(describe(step, temporary, error));
  };
  if (fd.get() < 0) return discard("open", errno);
  if (::fsync(fd.get()) != 0) return discard("fsync", errno);
  if (const int error = fd.close(); error != 0) return discard("close", error);
  return rename_into_place(temporary, path);
}

std::optional<std::string> read_small_file(const fs::path& path, std::size_t limit) {
  // Non-blocking: a FIFO put where a small file belongs must not hang its reader.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return std::nullopt;
  struct stat info {};
  // fstat on the open descriptor checks the very file that will be read, not whatever the path
  // names later.
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return text;
    // The limit is checked before appending, so a file of exactly `limit` bytes passes. With limit
    // 10 and reads of 8 then 3 bytes, 11 > 10 gives nullopt. A /proc file showing size 0 is read
    // until read returns 0.
    if (text.size() + static_cast<std::size_t>(n) > limit) return std::nullopt;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

std::expected<fs::path, std::string> create_temporary_file(const fs::path& folder,
                                                           std::string_view prefix, mode_t mode) {
  Temporary temporary;
  // Unlike write_file_atomic, the prefix is used as given; an empty folder means the current one.
  if (auto opened =
          open_temporary(folder.empty() ? fs::path(".") : folder, prefix, mode, temporary);
      !opened) {
    return std::unexpected(std::move(opened.error()));
  }
  // Only the path is handed back; a failed close removes the file so no half-made name remains.
  if (const int error = temporary.fd.close(); error != 0) {
    ::unlink(temporary.path.c_str());
    return std::unexpected(describe("close", temporary.path, error));
  }
  return std::move(temporary.path);
}

bool is_temporary_name(std::string_view name, std::string_view prefix) {
  // With prefix ".a." the name must be 15 bytes long and end in twelve of kSuffixChars; a "-" in
  // the suffix or one extra character refuses it.
  return name.size() == prefix.size() + kSuffixLength && name.starts_with(prefix) &&
         name.substr(prefix.size()).find_first_not_of(kSuffixChars) == std::string_view::npos;
}

namespace {

// What lies at `path` in place of a regular file, in words; empty when it is one (or is gone).
std::string what_is_not_a_file(const fs::path& path) {
  struct stat st {};
  // A path that is gone, or a regular file, gives empty; callers treat that as "no other kind of
  // object found".
  if (::lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return {};
  if (S_ISLNK(st.st_mode)) {
    struct stat target {};
    // stat follows the link, so its failure means the link points nowhere.
    return ::stat(path.c_str(), &target) == 0 ? "a symbolic link" : "a symbolic link to nothing";
  }
  if (S_ISDIR(st.st_mode)) return "a folder";
  if (S_ISFIFO(st.st_mode)) return "a named pipe";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  // Everything left after links, folders, pipes and sockets is reported as a device.
  return "a device";
}

FileLockError not_a_file(const fs::path& path, const std::string& what) {
  return {FileLockError::Kind::NotAFile, path.string() + " is " + what + ", not a file"};
}

}  // namespace

std::expected<UniqueFd, FileLockError> try_lock_file(const fs::path& path) {
  // O_NONBLOCK: a named pipe there must not hold the open up.
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
  if (!fd) {
    const int error = errno;
    // O_NOFOLLOW answers ELOOP for a link, and a folder answers EISDIR.
    if (const std::string what = what_is_not_a_file(path); !what.empty()) {
      return std::unexpected(not_a_file(path, what));
    }
    return std::unexpected(
        FileLockError{FileLockError::Kind::Failed, describe("open", path, error)});
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    return std::unexpected(
        FileLockError{FileLockError::Kind::Failed, describe("stat", path, errno)});
  }
  // An open can succeed on a pipe or device. "something else" covers a path whose object changed
  // between the open and the lstat.
  if (!S_ISREG(st.st_mode)) {
    const std::string what = what_is_not_a_file(path);
    return std::unexpected(not_a_file(path, what.empty() ? "something else" : what));
  }
  int locked;
  do {
    locked = ::flock(fd.get(), LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    const int error = errno;
    return std::unexpected(FileLockError{
        error == EWOULDBLOCK ? FileLockError::Kind::Held : FileLockError::Kind::Failed,
        describe("lock", path, error)});
  }
  return fd;
}

std::expected<TemporaryFolder, std::string> TemporaryFolder::create(std::string_view prefix) {
  std::error_code error;
  const fs::path base = fs::temp_directory_path(error);
  if (error) return std::unexpected("find the temporary folder: " + error.message());
  // mkdtemp replaces the six X's in place, so `pattern` becomes the new folder's path; it creates
  // the folder with mode 0700.
  std::string pattern = (base / prefix).string() + "XXXXXX";
  if (!::mkdtemp(pattern.data())) return std::unexpected(describe("mkdtemp", pattern, errno));
  return TemporaryFolder(std::move(pattern));
}

TemporaryFolder::TemporaryFolder(fs::path path) : path_(std::move(path)) {}

TemporaryFolder::TemporaryFolder(TemporaryFolder&& other) noexcept
    : path_(std::exchange(other.path_, {})) {}

TemporaryFolder& TemporaryFolder::operator=(TemporaryFolder&& other) noexcept {
  // Without the self-check, moving into itself would delete the folder it keeps. Otherwise the
  // folder held so far is removed before taking over the other's.
  if (this != &other) {
    remove();
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

TemporaryFolder::~TemporaryFolder() {
  remove();
}

void TemporaryFolder::remove() {
  if (path_.empty()) return;
  std::error_code ignored;
  // Errors are ignored, and the path is cleared so a second call does nothing.
  fs::remove_all(path_, ignored);
  path_.clear();
}

}  // namespace tavrin
