// Running programs without a shell.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tavrin/base/fd.h"

namespace tavrin {

// How a child ended: an exit code, or the signal that killed it.
struct ExitStatus {
  int code = -1;   // valid when signal == 0
  int signal = 0;  // non-zero when the child was killed by a signal
  bool success() const { return signal == 0 && code == 0; }
};

struct SpawnOptions {
  // Standard streams: inherited unless a path is given (stdin: opened read-only; stdout/stderr:
  // created or truncated, mode 0600).
  std::optional<std::filesystem::path> stdin_path;
  std::optional<std::filesystem::path> stdout_path;
  std::optional<std::filesystem::path> stderr_path;
  // Extra environment entries "NAME=value" added to (or replacing in) the inherited environment.
  std::vector<std::string> env;
  // Look the program up in PATH when argv[0] has no "/". The PATH is the child's (after `env`);
  // empty PATH entries (the current folder) are skipped.
  bool search_path = true;
  // Standard output or error into a pipe whose reading end the Child holds (take_stdout(),
  // take_stderr()) instead of a path or the parent's stream. Not together with the stream's path.
  bool pipe_stdout = false;
  bool pipe_stderr = false;
  // The child is killed (SIGKILL) when the thread that started it ends, the end of this process
  // included: for a helper that must not outlive the work it does for us (an upload that sends
  // the user's token). The starting thread must therefore live until the child has ended.
  bool die_with_parent = false;
  // The largest file the child may write, in bytes: a write past it ends the child (SIGXFSZ),
  // without a core file. Set before the program starts, so no write of it escapes the bound.
  std::optional<std::uint64_t> max_file_size;
};

// A started child process. Moving transfers ownership; the destructor does not wait or kill
// (call wait() or kill() first if the child must not outlive its owner).
class Child {
 public:
  Child() = default;
  explicit Child(pid_t pid) : pid_(pid) {}
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() = default;

  pid_t pid() const { return pid_; }
  // The reading ends of the pipes asked for in SpawnOptions (empty otherwise); the caller owns
  // what it takes. Read to the end before waiting, or a child that fills a pipe never ends.
  UniqueFd take_stdout() { return std::move(stdout_); }
  UniqueFd take_stderr() { return std::move(stderr_); }
  // Non-blocking: the status once the child has ended (and has been reaped), else nullopt.
  std::optional<ExitStatus> try_wait();
  // Blocks until the child ends.
  ExitStatus wait();
  // Sends a signal (SIGTERM by default) if the child has not been reaped yet.
  void kill(int signal_number = 15);

 private:
  friend std::expected<Child, std::string> spawn_process(const std::vector<std::string>& argv,
                                                         const SpawnOptions& options);
  pid_t pid_ = -1;
  std::optional<ExitStatus> status_;
  UniqueFd stdout_;
  UniqueFd stderr_;
};

// Starts argv[0] with the arguments argv[1..] (no shell: no quoting, globbing or expansion).
// Fails with a text when the program cannot be started (not found, not executable, a stream
// file cannot be opened, ...). The child gets only the standard streams: every other descriptor
// is closed in it, whether or not it was opened close-on-exec, so no file, socket or pipe of this
// process leaks into another program. It starts with an empty signal mask and default signal
// actions. Callable from any thread.
std::expected<Child, std::string> spawn_process(const std::vector<std::string>& argv,
                                                const SpawnOptions& options = {});

// spawn_process + wait.
std::expected<ExitStatus, std::string> run_process(const std::vector<std::string>& argv,
                                                   const SpawnOptions& options = {});

}  // namespace tavrin
