/*
 * Tests the file helpers: whole-file atomic writes, exclusive temporary files and their commit,
 * private temporary folders that remove themselves, and non-blocking lock files. Each test works
 * inside a TempFolder. After the operation it checks both the target's content and the folder
 * listing, so a temporary left behind by a failed step shows up as an extra name. Steps that need
 * a process-wide limit, or a lock holder that dies, run in a forked child, which reports through
 * its exit status or a pipe.
 */
#include "tavrin/base/files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tavrin/test_support/temp_folder.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using tavrin::testing::mode_of;
using tavrin::testing::read_text;
using tavrin::testing::TempFolder;
using tavrin::testing::write_text;

// Lists only the names directly inside folder, without recursing, and sorts them so the comparison
// with an expected vector does not depend on directory iteration order.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(WriteFileAtomic, ReplacesContentsAndLeavesNoTemporary) {
  TempFolder folder;
  const fs::path path = folder / "take.mp4.seal.json";
  ASSERT_TRUE(write_file_atomic(path, "first", 0600).has_value());
  EXPECT_EQ(read_text(path), "first");
  EXPECT_EQ(mode_of(path), 0600u);
  ASSERT_TRUE(write_file_atomic(path, "second, longer").has_value());
  EXPECT_EQ(read_text(path), "second, longer");
  // Writing zero bytes must still replace the old content rather than be skipped.
  ASSERT_TRUE(write_file_atomic(path, "").has_value());
  EXPECT_EQ(read_text(path), "");
  // Exactly one name is left, so each write's temporary was either renamed into place or removed.
  EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"take.mp4.seal.json"});
}

TEST(WriteFileAtomic, FailedRenameLeavesTargetAndNoTemporary) {
  TempFolder folder;
  const fs::path path = folder / "target";
  // A non-empty folder at the target path lets the temporary be created and written beside it but
  // makes the final rename fail.
  fs::create_directory(path);
  write_text(path / "inside", "kept");
  const auto written = write_file_atomic(path, "data");
  ASSERT_FALSE(written.has_value());
  // The error text must name the rename step, so a caller can tell which stage failed.
  EXPECT_NE(written.error().find("rename"), std::string::npos) << written.error();
  EXPECT_EQ(read_text(path / "inside"), "kept");
  // Only the folder remains: the temporary written before the rename was removed.
  EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"target"});
}

// A write that fails half-way (here: the file size limit, as a full disk would) must leave the
// old file exactly as it was. Runs in a child process because the limit is process-wide.
TEST(WriteFileAtomic, FailedWriteLeavesOldFileIntact) {
  TempFolder folder;
  const fs::path path = folder / "facts.json";
  write_text(path, "old contents");
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // A 4096-byte limit against a 1 MiB payload makes the write fail part-way. SIGXFSZ was ignored
    // just before, so the write returns an error instead of the signal killing the child.
    const rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const auto written = write_file_atomic(path, std::string(1 << 20, 'x'));
    ::_exit(written ? 0 : written.error().starts_with("write") ? 1 : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  // Exit code 1 means the failure was reported by the write step. 0 would mean the write succeeded
  // despite the limit, and 2 that some other stage failed.
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(read_text(path), "old contents");
  EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"facts.json"});
}

TEST(WriteFileAtomic, ReadOnlyFolderLeavesOldFileIntact) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  TempFolder folder;
  const fs::path path = folder / "notes.json";
  write_text(path, "old");
  ::chmod(folder.path().c_str(), 0500);
  // With the folder at 0500 no temporary can be created beside the target, so the write fails
  // before the target is touched. Permissions are restored right after, so TempFolder can still
  // clean up.
  EXPECT_FALSE(write_file_atomic(path, "new").has_value());
  ::chmod(folder.path().c_str(), 0700);
  EXPECT_EQ(read_text(path), "old");
  EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"notes.json"});
}

TEST(CreateTemporaryFile, ExclusiveFreshNamesWithPrefix) {
  TempFolder folder;
  const auto first = create_temporary_file(folder.path(), ".lapse.mp4.");
  const auto second = create_temporary_file(folder.path(), ".lapse.mp4.");
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_NE(*first, *second);
  EXPECT_TRUE(first->filename().string().starts_with(".lapse.mp4."));
  // A name longer than the prefix shows that a unique part was appended to it.
  EXPECT_GT(first->filename().string().size(), std::string(".lapse.mp4.").size());
  EXPECT_EQ(first->parent_path(), folder.path());
  EXPECT_EQ(fs::file_size(*first), 0u);
  EXPECT_EQ(mode_of(*first), 0600u);
  // A parent folder that does not exist is an error; it is not created.
  EXPECT_FALSE(create_temporary_file(folder / "missing", "x.").has_value());
}

TEST(CommitFileAtomic, MovesIntoPlaceOrRemovesTheTemporary) {
  TempFolder folder;
  const fs::path path = folder / "lapse.mp4";
  write_text(path, "old");
  const auto temporary = create_temporary_file(folder.path(), ".lapse.mp4.");
  ASSERT_TRUE(temporary.has_value());
  write_text(*temporary, "new");
  ASSERT_TRUE(commit_file_atomic(*temporary, path).has_value());
  EXPECT_EQ(read_text(path), "new");
  EXPECT_FALSE(fs::exists(*temporary));

  const fs::path blocked = folder / "blocked";
  // A target that is a non-empty folder cannot be replaced by rename, which gives a commit that
  // must fail.
  fs::create_directories(blocked / "child");
  const auto another = create_temporary_file(folder.path(), ".blocked.");
  ASSERT_TRUE(another.has_value());
  EXPECT_FALSE(commit_file_atomic(*another, blocked).has_value());
  // Even when the commit fails, the temporary is removed, so the caller is left with nothing to
  // clean up.
  EXPECT_FALSE(fs::exists(*another));
  EXPECT_TRUE(fs::is_directory(blocked / "child"));
}

TEST(TemporaryFolder, IsPrivateAndGoesWithEverythingInItOnlyWithItsLastOwner) {
  auto made = TemporaryFolder::create("tavrin-base-test.");
  ASSERT_TRUE(made.has_value()) << made.error();
  const fs::path path = made->path();
  EXPECT_TRUE(path.filename().string().starts_with("tavrin-base-test."));
  // Exactly six characters follow the prefix.
  EXPECT_EQ(path.filename().string().size(), std::string("tavrin-base-test.").size() + 6);
  EXPECT_EQ(mode_of(path), 0700u);
  write_text(path / "file", "x");
  fs::create_directories(path / "sub" / "deeper");
  {
    // Moving transfers ownership. The reassignment of made below must therefore leave path in
    // place.
    TemporaryFolder moved = std::move(*made);
    EXPECT_EQ(moved.path(), path);
    made = TemporaryFolder::create("tavrin-base-test.");  // the moved-from owner removes nothing
    ASSERT_TRUE(made.has_value());
    EXPECT_TRUE(fs::exists(path / "sub" / "deeper"));
  }
  // Leaving the block destroys moved, the last owner, which removes the folder together with its
  // nested subfolders.
  EXPECT_FALSE(fs::exists(path));
  const fs::path second = made->path();
  auto third = TemporaryFolder::create("tavrin-base-test.");
  ASSERT_TRUE(third.has_value());
  *made = std::move(*third);  // replacing the folder removes the old one
  EXPECT_FALSE(fs::exists(second));
  // The folder that came from third lives on in made.
  EXPECT_TRUE(fs::is_directory(made->path()));
}

TEST(TemporaryFolder, FailsWhenTheTemporaryFolderIsMissing) {
  TempFolder folder;
  const char* previous = std::getenv("TMPDIR");
  // TMPDIR is saved whether or not it was set, so it can be restored or unset afterwards.
  const std::string saved = previous ? previous : "";
  ::setenv("TMPDIR", (folder / "missing").c_str(), 1);
  // The result is checked only after the environment is restored, so a failing assertion cannot
  // leave TMPDIR pointing at a missing folder for later tests.
  const auto made = TemporaryFolder::create("tavrin-base-test.");
  if (previous) {
    ::setenv("TMPDIR", saved.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  EXPECT_FALSE(made.has_value());
}

TEST(TryLockFile, OneHolderAtATimeAndNothingHeldAfterTheHolderIsKilled) {
  TempFolder folder;
  const fs::path path = folder / "instance.lock";
  {
    auto first = try_lock_file(path);
    ASSERT_TRUE(first.has_value()) << first.error().text;
    EXPECT_EQ(mode_of(path), 0600u);
    // The lock descriptor must carry FD_CLOEXEC, so programs started later do not inherit it.
    EXPECT_TRUE(::fcntl(first->get(), F_GETFD) & FD_CLOEXEC);
    // Another open file of the same process counts as another holder.
    auto second = try_lock_file(path);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().kind, FileLockError::Kind::Held);
  }
  // Closed: free again.
  EXPECT_TRUE(try_lock_file(path).has_value());

  // A holder that is killed, and never unlocks, leaves nothing held.
  int ready[2];
  // The child reports over this pipe whether it got the lock. The parent waits for that byte, so
  // its own attempt happens only while the lock is surely held.
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    auto held = try_lock_file(path);
    char byte = held.has_value() ? 'y' : 'n';
    (void)!::write(ready[1], &byte, 1);
    // The child then sleeps until it is killed and never releases the lock itself.
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(byte, 'y');
  auto while_held = try_lock_file(path);
  // While the child lives, the error kind must be Held, not Failed.
  EXPECT_TRUE(!while_held.has_value() && while_held.error().kind == FileLockError::Kind::Held);
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  // Once the child is killed and reaped, its descriptors are closed and the lock is free again.
  EXPECT_TRUE(try_lock_file(path).has_value());
}

TEST(TryLockFile, AFileThatCannotBeOpenedIsNoHeldLock) {
  TempFolder folder;
  const auto lock = try_lock_file(folder / "missing" / "instance.lock");
  ASSERT_FALSE(lock.has_value());
  EXPECT_EQ(lock.error().kind, FileLockError::Kind::Failed);
  // The error text names the path that could not be opened.
  EXPECT_NE(lock.error().text.find("missing"), std::string::npos);
}

// Something else in the lock file's place would let two holders lock two files (a link's
// target and the file made in place of a dangling one) or hold no content: it is refused, named.
TEST(TryLockFile, SomethingOtherThanAFileInItsPlaceIsRefusedAndNamed) {
  struct Case {
    const char* name;
    // Builds something at the lock path. The first argument is that path and the second its
    // folder, so link targets can sit beside it.
    std::function<void(const fs::path&, const fs::path&)> make;
    const char* said;
  };
  const Case cases[] = {
      {"a link to a file",
       [](const fs::path& at, const fs::path& folder) {
         std::ofstream(folder / "elsewhere.lock") << "";
         fs::create_symlink(folder / "elsewhere.lock", at);
       },
       "is a symbolic link, not a file"},
      {"a link to nothing",
       [](const fs::path& at, const fs::path& folder) {
         fs::create_symlink(folder / "nothing.lock", at);
       },
       "is a symbolic link to nothing, not a file"},
      {"a folder", [](const fs::path& at, const fs::path&) { fs::create_directory(at); },
       "is a folder, not a file"},
      {"a named pipe",
       [](const fs::path& at, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
       "is a named pipe, not a file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder per case keeps one case's leftovers from affecting the next.
    TempFolder folder;
    const fs::path path = folder / "instance.lock";
    c.make(path, folder.path());
    const auto lock = try_lock_file(path);
    ASSERT_FALSE(lock.has_value());
    EXPECT_EQ(lock.error().kind, FileLockError::Kind::NotAFile);
    // The expected text is the path, one space, then the per-case phrase.
    EXPECT_EQ(lock.error().text, path.string() + " " + c.said);
    // Nothing was made at the link's end.
    EXPECT_FALSE(fs::exists(folder / "nothing.lock"));
  }
}

}  // namespace
}  // namespace tavrin
