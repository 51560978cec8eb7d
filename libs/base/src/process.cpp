#include "tavrin/base/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>
#include <utility>

extern char** environ;

namespace tavrin {
namespace {

namespace fs = std::filesystem;

std::string cannot_start(const std::string& program, std::string_view reason) {
  return "The program \"" + program + "\" could not be started: " + std::string(reason) + ".";
}

std::string error_text(int error) {
  return std::generic_category().message(error);
}

// The inherited environment with `extra` entries added or replacing those of the same name.
std::expected<std::vector<std::string>, std::string> child_environment(
    const std::vector<std::string>& extra) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry && *entry; ++entry) entries.emplace_back(*entry);
  for (const std::string& addition : extra) {
    const auto equals = addition.find('=');
    if (equals == 0 || equals == std::string::npos) {
      return std::unexpected("Invalid environment entry \"" + addition + "\".");
    }
    const std::string_view name(addition.data(), equals + 1);  // "NAME="
    bool replaced = false;
    for (std::string& entry : entries) {
      if (std::string_view(entry).starts_with(name)) {
        entry = addition;
        replaced = true;
      }
    }
    if (!replaced) entries.push_back(addition);
  }
  return entries;
}

// Finds `program` in the PATH that the child will see (not the parent's, when `env` changes it).
// Empty PATH entries, which would mean the current folder, are skipped.
std::expected<fs::path, std::string> search_path(const std::string& program,
                                                 const std::vector<std::string>& environment) {
  std::string_view path = "/usr/local/bin:/usr/bin:/bin";
  for (const std::string& entry : environment) {
    if (std::string_view(entry).starts_with("PATH=")) path = std::string_view(entry).substr(5);
  }
  int denied = 0;
  while (!path.empty()) {
    const auto colon = path.find(':');
    const std::string_view folder = path.substr(0, colon);
    path = colon == std::string_view::npos ? std::string_view() : path.substr(colon + 1);
    if (folder.empty()) continue;
    fs::path candidate = fs::path(folder) / program;
    struct stat info {};
    if (::stat(candidate.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    denied = errno;
  }
  return std::unexpected(
      cannot_start(program, denied ? error_text(denied) : std::string("not found in PATH")));
}

// Where the child's three standard streams come from: a descriptor to put in place, or none to
// keep the parent's stream. Each is above 2, so putting one in place never overwrites another.
struct StreamPlan {
  UniqueFd source[3];
  UniqueFd parent_end[3];  // the parent's reading end of a pipe (stdout and stderr only)
};

// A descriptor of ours moved above the standard streams (a parent started with a closed stream
// gets 0, 1 or 2 from open or pipe). Empty when it cannot be moved.
UniqueFd above_standard(UniqueFd fd) {
  if (!fd || fd.get() > 2) return fd;
  return UniqueFd(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3));
}

std::expected<StreamPlan, std::string> plan_streams(const std::string& program,
                                                    const SpawnOptions& options) {
  // The files are opened here rather than in the child, so that a missing input file is reported
  // as such and not as the program failing to start.
  const std::optional<fs::path>* paths[3] = {&options.stdin_path, &options.stdout_path,
                                             &options.stderr_path};
  const bool pipes[3] = {false, options.pipe_stdout, options.pipe_stderr};
  StreamPlan plan;
  for (int target = 0; target < 3; ++target) {
    UniqueFd source;
    if (pipes[target]) {
      if (*paths[target]) {
        return std::unexpected(cannot_start(program, "a stream was given a pipe and a file"));
      }
      int ends[2];
      if (::pipe2(ends, O_CLOEXEC) != 0) {
        return std::unexpected(cannot_start(program, error_text(errno)));
      }
      source.reset(ends[1]);
      plan.parent_end[target] = above_standard(UniqueFd(ends[0]));
      if (!plan.parent_end[target])
        return std::unexpected(cannot_start(program, error_text(errno)));
    } else if (*paths[target]) {
      const fs::path& path = **paths[target];
      const int flags = target == 0 ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC;
      source.reset(::open(path.c_str(), flags | O_CLOEXEC, 0600));
      if (!source) {
        return std::unexpected(cannot_start(program, path.string() + ": " + error_text(errno)));
      }
    } else {
      continue;
    }
    plan.source[target] = above_standard(std::move(source));
    if (!plan.source[target]) return std::unexpected(cannot_start(program, error_text(errno)));
  }
  return plan;
}

// What the child does between fork and exec: only async-signal-safe calls, on data made before
// the fork. A failure is written to `report` as an errno value and the child ends with 127; a
// successful exec closes `report` (close-on-exec), which the parent reads as the start.
[[noreturn]] void become_program(const char* executable, char* const* argv, char* const* envp,
                                 const StreamPlan& plan, const SpawnOptions& options, pid_t parent,
                                 int report) {
  const auto fail = [report] {
    const int error = errno;
    (void)!::write(report, &error, sizeof error);
    ::_exit(127);
  };
  // The kernel signals the child when the thread that forked it ends. A parent that ended before
  // this line was never seen: then end at once.
  if (options.die_with_parent &&
      (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)) {
    ::_exit(127);
  }
  if (options.max_file_size) {
    const rlimit size{*options.max_file_size, *options.max_file_size};
    const rlimit no_core{0, 0};
    if (::setrlimit(RLIMIT_FSIZE, &size) != 0 || ::setrlimit(RLIMIT_CORE, &no_core) != 0) fail();
  }
  // A clean signal state: the parent may block signals in its threads or ignore SIGPIPE.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    ::sigaction(signal_number, &default_action, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  for (int target = 0; target < 3; ++target) {
    if (plan.source[target] && ::dup2(plan.source[target].get(), target) < 0) fail();
  }
  // Nothing but the standard streams (and the report, closed by the exec) reaches the program,
  // whether or not the other descriptors of this process were opened close-on-exec.
  if (report > 3) ::close_range(3, static_cast<unsigned>(report) - 1, 0);
  if (::close_range(static_cast<unsigned>(report) + 1, ~0U, 0) != 0) {
    // Kernels before 5.9 have no close_range: close each possible descriptor.
    struct rlimit limit {};
    const long top = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                         ? static_cast<long>(limit.rlim_cur)
                         : 65536;
    for (long fd = 3; fd < top; ++fd) {
      if (fd != report) ::close(static_cast<int>(fd));
    }
  }
  ::execve(executable, argv, envp);
  fail();
  ::_exit(127);
}

ExitStatus decode_status(int status) {
  if (WIFSIGNALED(status)) return ExitStatus{.code = -1, .signal = WTERMSIG(status)};
  if (WIFEXITED(status)) return ExitStatus{.code = WEXITSTATUS(status), .signal = 0};
  return ExitStatus{};
}

}  // namespace

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      status_(std::exchange(other.status_, std::nullopt)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    pid_ = std::exchange(other.pid_, -1);
    status_ = std::exchange(other.status_, std::nullopt);
    stdout_ = std::move(other.stdout_);
    stderr_ = std::move(other.stderr_);
  }
  return *this;
}

std::optional<ExitStatus> Child::try_wait() {
  if (status_ || pid_ <= 0) return status_;
  int status = 0;
  pid_t result;
  do {
    result = ::waitpid(pid_, &status, WNOHANG);
  } while (result < 0 && errno == EINTR);
  if (result == pid_) {
    status_ = decode_status(status);
  } else if (result < 0) {
    status_ = ExitStatus{};  // already reaped elsewhere (ECHILD): the end is known, not its code
  }
  return status_;
}

ExitStatus Child::wait() {
  if (status_) return *status_;
  if (pid_ <= 0) return ExitStatus{};
  int status = 0;
  pid_t result;
  do {
    result = ::waitpid(pid_, &status, 0);
  } while (result < 0 && errno == EINTR);
  status_ = result == pid_ ? decode_status(status) : ExitStatus{};
  return *status_;
}

void Child::kill(int signal_number) {
  // Until it is reaped the pid cannot be reused, so the signal reaches our child.
  if (pid_ > 0 && !status_) ::kill(pid_, signal_number);
}

std::expected<Child, std::string> spawn_process(const std::vector<std::string>& argv,
                                                const SpawnOptions& options) {
  if (argv.empty() || argv[0].empty()) return std::unexpected("No program was given to run.");
  const std::string& program = argv[0];

  auto environment = child_environment(options.env);
  if (!environment) return std::unexpected(std::move(environment.error()));

  fs::path executable = program;
  if (options.search_path && program.find('/') == std::string::npos) {
    auto found = search_path(program, *environment);
    if (!found) return std::unexpected(std::move(found.error()));
    executable = std::move(*found);
  }

  auto streams = plan_streams(program, options);
  if (!streams) return std::unexpected(std::move(streams.error()));

  std::vector<char*> child_argv;
  child_argv.reserve(argv.size() + 1);
  for (const std::string& argument : argv) {
    child_argv.push_back(const_cast<char*>(argument.c_str()));
  }
  child_argv.push_back(nullptr);
  std::vector<char*> child_env;
  child_env.reserve(environment->size() + 1);
  for (std::string& entry : *environment) child_env.push_back(entry.data());
  child_env.push_back(nullptr);

  // The child tells a failed exec through this pipe; a successful one closes it.
  int report_ends[2];
  if (::pipe2(report_ends, O_CLOEXEC) != 0) {
    return std::unexpected(cannot_start(program, error_text(errno)));
  }
  UniqueFd report_read = above_standard(UniqueFd(report_ends[0]));
  UniqueFd report_write = above_standard(UniqueFd(report_ends[1]));
  if (!report_read || !report_write) {
    return std::unexpected(cannot_start(program, error_text(errno)));
  }

  // No handler of this process may run in the child before it has reset the signal actions.
  sigset_t all, previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    become_program(executable.c_str(), child_argv.data(), child_env.data(), *streams, options,
                   parent, report_write.get());
  }
  const int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) return std::unexpected(cannot_start(program, error_text(fork_error)));

  Child child(pid);
  report_write.reset();
  int exec_error = 0;
  ssize_t got;
  do {
    got = ::read(report_read.get(), &exec_error, sizeof exec_error);
  } while (got < 0 && errno == EINTR);
  if (got > 0) {
    child.wait();
    return std::unexpected(cannot_start(program, error_text(exec_error)));
  }
  child.stdout_ = std::move(streams->parent_end[1]);
  child.stderr_ = std::move(streams->parent_end[2]);
  return child;
}

std::expected<ExitStatus, std::string> run_process(const std::vector<std::string>& argv,
                                                   const SpawnOptions& options) {
  auto child = spawn_process(argv, options);
  if (!child) return std::unexpected(std::move(child.error()));
  return child->wait();
}

}  // namespace tavrin
