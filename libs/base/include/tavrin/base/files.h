// Whole small files: reading one with a size limit, and writing one crash-safely; temporary
// files and folders.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tavrin/base/fd.h"

namespace tavrin {

// The whole content of a regular file of at most `limit` bytes; nullopt when it cannot be opened
// or read, is no regular file (a FIFO is not waited on), or is larger. Files of /proc count as
// regular files and are read to their end whatever size they show.
std::optional<std::string> read_small_file(const std::filesystem::path& path, std::size_t limit);

// Writes `data` to a new temporary file in the same folder as `path` (created with `mode`,
// exclusive), fsyncs it, renames it over `path` and fsyncs the folder. On any failure the
// temporary file is removed and an existing file at `path` is left exactly as it was.
// The error text names the failing step (for logs and tests, not for users).
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path,
                                                   std::string_view data, mode_t mode = 0644);

// Moves an already written temporary file into place the same way (fsync file, rename, fsync
// folder). Used by writers that stream large outputs into a temporary file of their own. Both
// paths must be in the same folder. On failure the temporary file is removed, as above.
//
// For both: a failure of the last step (syncing the folder) is reported even though the new file
// is already in place.
std::expected<void, std::string> commit_file_atomic(const std::filesystem::path& temporary,
                                                    const std::filesystem::path& path);

// A fresh, exclusively created temporary path in `folder` whose name starts with `prefix`
// (for example ".name.mp4.") and ends in random characters. The file exists (empty, `mode`) when
// this returns.
std::expected<std::filesystem::path, std::string> create_temporary_file(
    const std::filesystem::path& folder, std::string_view prefix, mode_t mode = 0600);

// Whether `name` is a name that create_temporary_file (and the two writers above) may give a file
// for `prefix`: the prefix, then exactly the random characters it adds.
bool is_temporary_name(std::string_view name, std::string_view prefix);

// Why a file lock was not taken, and `text` saying why (for logs, or, for NotAFile, for the user).
struct FileLockError {
  enum class Kind {
    Held,      // another open file holds it
    NotAFile,  // something else lies at the path: a symbolic link (dangling or not), a folder, a
               // named pipe, a socket or a device; `text` names the path and what it is
    Failed,    // the file could not be opened or locked (a missing folder, no locks on its file
               // system)
  };
  Kind kind = Kind::Failed;
  std::string text;
};

// Takes an exclusive advisory lock (flock) on `path` without waiting; the file is created (mode
// 0600) when missing and its content is not touched. Only a regular file is locked: a link there
// would let two holders lock two files, and a folder or a pipe holds no content to read. The lock
// lasts while the returned descriptor is open: closing it, or the end of the process however it
// ends, releases it, so a crashed holder leaves nothing held. The descriptor is close-on-exec, so
// no program started later keeps it.
std::expected<UniqueFd, FileLockError> try_lock_file(const std::filesystem::path& path);

// A fresh folder of its owner's alone (mode 0700) in the system's temporary folder, removed with
// everything in it when the owner goes; moving passes the folder on.
class TemporaryFolder {
 public:
  // Makes "<temporary folder>/<prefix>" followed by six random characters. The error text names
  // the failing step.
  static std::expected<TemporaryFolder, std::string> create(std::string_view prefix);

  TemporaryFolder(TemporaryFolder&& other) noexcept;
  TemporaryFolder& operator=(TemporaryFolder&& other) noexcept;
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  ~TemporaryFolder();

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit TemporaryFolder(std::filesystem::path path);
  // Removal is best effort: what cannot be removed is left to the system's clean-up.
  void remove();

  std::filesystem::path path_;
};

}  // namespace tavrin
