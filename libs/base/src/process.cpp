#include "tavrin/base/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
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

// RAII for the spawn attribute objects.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

struct OpenFile {
  int fd = -1;
  OpenFile() = default;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() {
    if (fd >= 0) ::close(fd);
  }
};

ExitStatus decode_status(int status) {
  if (WIFSIGNALED(status)) return ExitStatus{.code = -1, .signal = WTERMSIG(status)};
  if (WIFEXITED(status)) return ExitStatus{.code = WEXITSTATUS(status), .signal = 0};
  return ExitStatus{};
}

}  // namespace

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), status_(std::exchange(other.status_, std::nullopt)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    pid_ = std::exchange(other.pid_, -1);
    status_ = std::exchange(other.status_, std::nullopt);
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

  // The standard streams are opened here rather than in the child, so that a missing input file
  // is reported as such and not as the program failing to start.
  OpenFile streams[3];
  const std::optional<fs::path>* paths[3] = {&options.stdin_path, &options.stdout_path,
                                             &options.stderr_path};
  for (int target = 0; target < 3; ++target) {
    if (!*paths[target]) continue;
    const fs::path& path = **paths[target];
    const int flags = target == 0 ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC;
    streams[target].fd = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
    if (streams[target].fd < 0) {
      return std::unexpected(cannot_start(program, path.string() + ": " + error_text(errno)));
    }
  }

  SpawnSetup setup;
  for (int target = 0; target < 3; ++target) {
    if (streams[target].fd >= 0) {
      posix_spawn_file_actions_adddup2(&setup.actions, streams[target].fd, target);
    }
  }
  // Nothing but the standard streams reaches the child, whether or not the other descriptors of
  // this process were opened close-on-exec.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);

  // A clean signal state: the parent may block signals in its threads or ignore SIGPIPE.
  sigset_t empty, all;
  sigemptyset(&empty);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&setup.attributes, &empty);
  posix_spawnattr_setsigdefault(&setup.attributes, &all);
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> child_argv;
  child_argv.reserve(argv.size() + 1);
  for (const std::string& argument : argv)
    child_argv.push_back(const_cast<char*>(argument.c_str()));
  child_argv.push_back(nullptr);
  std::vector<char*> child_env;
  child_env.reserve(environment->size() + 1);
  for (std::string& entry : *environment) child_env.push_back(entry.data());
  child_env.push_back(nullptr);

  pid_t pid = -1;
  // glibc reports a failed exec (not found, not executable, ...) as the result of posix_spawn.
  const int error = ::posix_spawn(&pid, executable.c_str(), &setup.actions, &setup.attributes,
                                  child_argv.data(), child_env.data());
  if (error != 0) return std::unexpected(cannot_start(program, error_text(error)));
  return Child(pid);
}

std::expected<ExitStatus, std::string> run_process(const std::vector<std::string>& argv,
                                                   const SpawnOptions& options) {
  auto child = spawn_process(argv, options);
  if (!child) return std::unexpected(std::move(child.error()));
  return child->wait();
}

}  // namespace tavrin
