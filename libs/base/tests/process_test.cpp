/*
 * Tests the process runner. run_process starts a program and waits for it, while spawn_process
 * returns a Child that can be polled, killed, waited on or asked for its pipe ends. SpawnOptions
 * choose files or pipes for the streams, the environment, PATH lookup, binding to the starting
 * thread and a file size limit. Tests that wait on a live child go through wait_bounded, so a
 * broken runner fails instead of hanging the suite.
 */
#include "tavrin/base/process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "tavrin/test_support/temp_folder.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using tavrin::testing::mode_of;
using tavrin::testing::read_text;
using tavrin::testing::TempFolder;
using tavrin::testing::write_text;

// Waits for the child, but gives up (and kills it) rather than hanging the suite.
std::optional<ExitStatus> wait_bounded(Child& child,
                                       std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // Polls every 10 ms. try_wait returns nothing while the child is still running.
    if (auto status = child.try_wait()) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // On timeout the child is killed and reaped, so it does not outlive the test, and nullopt tells
  // the caller it did not end by itself.
  child.kill(SIGKILL);
  child.wait();
  return std::nullopt;
}

TEST(Process, ExitCodeSignalAndNotFoundAreTold) {
  const auto exited = run_process({"sh", "-c", "exit 3"});
  ASSERT_TRUE(exited.has_value()) << exited.error();
  EXPECT_EQ(exited->code, 3);
  EXPECT_EQ(exited->signal, 0);
  EXPECT_FALSE(exited->success());
  EXPECT_TRUE(run_process({"true"})->success());

  // The parent's blocked signals must not reach the child, or it would never see SIGTERM.
  sigset_t term, previous;
  sigemptyset(&term);
  // SIGTERM is blocked only around the spawn. The child starts with that mask unless the runner
  // resets it.
  sigaddset(&term, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &term, &previous);
  auto child = spawn_process({"sleep", "300"});
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ASSERT_TRUE(child.has_value()) << child.error();
  // Right after the start, sleep 300 is still running.
  EXPECT_FALSE(child->try_wait().has_value());
  // Called without an argument, kill sends SIGTERM, as the check below expects.
  child->kill();
  const auto killed = wait_bounded(*child);
  ASSERT_TRUE(killed.has_value()) << "the child ignored SIGTERM";
  EXPECT_EQ(killed->signal, SIGTERM);
  EXPECT_FALSE(killed->success());
  child->kill();  // after reaping: nothing happens

  // Both a bare name searched on PATH and an absolute path that does not exist must fail at start,
  // with the name in the error.
  for (const char* missing : {"tavrin-no-such-program", "/nonexistent/tavrin-program"}) {
    const auto started = spawn_process({missing});
    ASSERT_FALSE(started.has_value()) << missing;
    EXPECT_NE(started.error().find(missing), std::string::npos) << started.error();
  }
  // An empty argument list is refused.
  EXPECT_FALSE(spawn_process({}).has_value());
}

TEST(Process, NotExecutableIsAFailureToStart) {
  TempFolder folder;
  const fs::path script = folder / "script";
  write_text(script, "#!/bin/sh\nexit 0\n");
  ::chmod(script.c_str(), 0644);
  // Mode 0644 has no execute bit, so the spawn itself must fail rather than yield a child that
  // exits nonzero.
  EXPECT_FALSE(spawn_process({script.string()}).has_value());
}

TEST(Process, ArgumentsReachTheProgramLiterallyWithStreamsAndEnvironment) {
  TempFolder folder;
  write_text(folder / "in", "from stdin");
  SpawnOptions options;
  options.stdin_path = folder / "in";
  options.stdout_path = folder / "out";
  options.stderr_path = folder / "err";
  // Entries in env reach the child, and HOME here overrides the parent's value.
  options.env = {"TAVRIN_PROBE=set by caller", "HOME=/replaced"};
  // The argument after sh becomes $1. It is full of shell syntax, and seeing it printed unchanged
  // proves that no shell reparsed it.
  const auto status = run_process(
      {"sh", "-c", R"(printf '%s|%s|%s|' "$1" "$TAVRIN_PROBE" "$HOME"; cat; echo oops >&2)", "sh",
       "$HOME; echo 'x' *"},
      options);
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_TRUE(status->success());
  EXPECT_EQ(read_text(folder / "out"), "$HOME; echo 'x' *|set by caller|/replaced|from stdin");
  EXPECT_EQ(read_text(folder / "err"), "oops\n");
  // Output files are created with mode 0600.
  EXPECT_EQ(mode_of(folder / "out"), 0600u);

  SpawnOptions missing_input;
  missing_input.stdin_path = folder / "missing";
  // A missing stdin file makes the spawn itself fail.
  EXPECT_FALSE(spawn_process({"cat"}, missing_input).has_value());
}

TEST(Process, PathLookupUsesTheChildsPath) {
  TempFolder folder;
  const fs::path probe = folder / "tavrin-probe";
  write_text(probe, "#!/bin/sh\nexit 7\n");
  ::chmod(probe.c_str(), 0755);
  SpawnOptions options;
  // The PATH set only in the child's environment must be the one searched.
  options.env = {"PATH=" + folder.path().string()};
  const auto status = run_process({"tavrin-probe"}, options);
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_EQ(status->code, 7);

  // With search_path off, the bare name is not looked up and the spawn fails.
  options.search_path = false;
  EXPECT_FALSE(spawn_process({"tavrin-probe"}, options).has_value());
}

TEST(Process, ChildInheritsNoOtherDescriptors) {
  TempFolder folder;
  // Opened without O_CLOEXEC on purpose: the runner must close it in the child anyway.
  const int leaked = ::open((folder / "secret").c_str(), O_CREAT | O_WRONLY, 0600);
  // Descriptors 0 to 2 are the standard streams, so leaked must be a higher one for the check to
  // mean anything.
  ASSERT_GE(leaked, 3);
  const std::string check = "test -e /proc/self/fd/" + std::to_string(leaked);
  // test -e exits 1 when that descriptor number is not open in the child.
  const auto status = run_process({"sh", "-c", check});
  ::close(leaked);
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_EQ(status->code, 1) << "descriptor " << leaked << " reached the child";
}

// Reads a pipe to its end.
std::string read_all(const UniqueFd& fd) {
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = ::read(fd.get(), buffer, sizeof buffer)) != 0;) {
    // An interrupted read is retried. Any other error ends the loop with what was collected so
    // far.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

TEST(Process, PipesCarryTheChildsOutputsAndNothingElseOfOurs) {
  TempFolder folder;
  // Opened without O_CLOEXEC on purpose, as in the test above: with pipes the child still gets
  // nothing but its three streams.
  const int leaked = ::open((folder / "secret").c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(leaked, 3);
  const std::string script =
      "test -e /proc/self/fd/" + std::to_string(leaked) + " && echo leaked; echo out; echo err >&2";
  // Both outputs are piped. The designated initializers set only these fields.
  auto child = spawn_process({"sh", "-c", script}, {.pipe_stdout = true, .pipe_stderr = true});
  ::close(leaked);
  ASSERT_TRUE(child.has_value()) << child.error();
  const UniqueFd out = child->take_stdout();
  const UniqueFd err = child->take_stderr();
  ASSERT_TRUE(out && err);
  EXPECT_FALSE(child->take_stdout());  // taken once
  // read_all ends only once every write end is closed, so these reads finishing also shows that
  // the parent kept no copy of the write ends.
  EXPECT_EQ(read_all(out), "out\n");
  EXPECT_EQ(read_all(err), "err\n");
  EXPECT_TRUE(child->wait().success());

  // Asking for both a file and a pipe for the same stream is refused.
  EXPECT_FALSE(spawn_process({"true"}, {.stdout_path = folder / "out", .pipe_stdout = true}));
}

TEST(Process, AChildBoundToItsParentEndsWithTheThreadThatStartedIt) {
  for (const bool bound : {true, false}) {
    std::expected<Child, std::string> started = std::unexpected("not started");
    // The child is started on a short-lived thread that is joined at once. With die_with_parent,
    // that thread's end must end the child.
    std::thread([&] {
      started = spawn_process({"sleep", "300"}, {.die_with_parent = bound});
    }).join();
    ASSERT_TRUE(started.has_value()) << started.error();
    if (bound) {
      const auto status = wait_bounded(*started);
      ASSERT_TRUE(status.has_value()) << "the child outlived the thread that started it";
      // A bound child must have been ended by SIGKILL.
      EXPECT_EQ(status->signal, SIGKILL);
    } else {
      // 200 ms gives an unbound child time to be ended, if the runner wrongly did so.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      EXPECT_FALSE(started->try_wait().has_value()) << "an unbound child was ended";
      started->kill(SIGKILL);
      started->wait();
    }
  }
}

TEST(Process, ABoundedChildWritesNoMoreThanItsFileSizeAndNoCoreFile) {
  TempFolder folder;
  const fs::path out = folder.path() / "out";
  const fs::path core = folder.path() / "core-limit";
  for (const bool bounded : {true, false}) {
    SpawnOptions options;
    if (bounded) options.max_file_size = 1000;
    // The script writes its core size limit to $2 and 5000 bytes to $1.
    const auto status =
        run_process({"sh", "-c", R"(ulimit -c > "$2"; head -c 5000 /dev/zero > "$1")", "sh",
                     out.string(), core.string()},
                    options);
    ASSERT_TRUE(status.has_value()) << status.error();
    // The bounded writer stops at exactly its 1000-byte limit.
    EXPECT_EQ(fs::file_size(out), bounded ? 1000u : 5000u);
    if (bounded) {
      // A bounded child also gets a core file limit of 0.
      EXPECT_EQ(read_text(core), "0\n");
      EXPECT_FALSE(status->success());  // the writer was ended by SIGXFSZ
    } else {
      EXPECT_TRUE(status->success());
    }
  }
}

TEST(Process, MovedChildKeepsOwnership) {
  auto started = spawn_process({"sh", "-c", "exit 4"});
  ASSERT_TRUE(started.has_value());
  Child child = std::move(*started);
  // The moved-from Child reports pid -1.
  EXPECT_EQ(started->pid(), -1);
  const auto status = wait_bounded(child);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 4);
  EXPECT_EQ(child.wait().code, 4);  // asking again gives the same answer
}

}  // namespace
}  // namespace tavrin
