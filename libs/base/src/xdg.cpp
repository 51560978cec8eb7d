#include "tavrin/base/xdg.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <system_error>
#include <vector>

namespace tavrin {
namespace {

namespace fs = std::filesystem;

// The variable's value when it is set to an absolute path; the base-directory rules say a
// relative value is invalid and must be ignored.
std::optional<fs::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || value[0] != '/') return std::nullopt;
  return fs::path(value);
}

// "/home/ann/Videos/" and "/home/ann/Videos" are one folder; keep the form whose last component
// is the folder's name.
fs::path without_trailing_slash(std::string value) {
  while (value.size() > 1 && value.back() == '/') value.pop_back();
  return fs::path(std::move(value));
}

std::optional<fs::path> config_home() {
  if (auto folder = absolute_env("XDG_CONFIG_HOME")) return folder;
  if (auto home = home_dir()) return *home / ".config";
  return std::nullopt;
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

// One line of user-dirs.dirs: `XDG_<KEY>_DIR="$HOME/rest"` or `XDG_<KEY>_DIR="/absolute"`, with
// backslash escapes inside the quotes. nullopt for other keys, comments and malformed lines.
std::optional<fs::path> parse_user_dirs_line(std::string_view line, std::string_view variable,
                                             const std::optional<fs::path>& home) {
  line = trim_blanks(line);
  if (!line.starts_with(variable)) return std::nullopt;
  line = trim_blanks(line.substr(variable.size()));
  if (!line.starts_with('=')) return std::nullopt;
  line = trim_blanks(line.substr(1));
  if (!line.starts_with('"')) return std::nullopt;
  line.remove_prefix(1);

  bool relative_to_home = false;
  if (line.starts_with("$HOME")) {
    line.remove_prefix(5);
    if (line.starts_with('/')) {
      line.remove_prefix(1);
    } else if (!line.starts_with('"')) {
      return std::nullopt;  // "$HOMEfoo" is no folder of the home
    }
    relative_to_home = true;
  } else if (!line.starts_with('/')) {
    return std::nullopt;  // relative values are ignored
  }

  std::string value;
  bool closed = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') {
      closed = true;
      break;
    }
    if (line[i] == '\\' && i + 1 < line.size()) ++i;
    value.push_back(line[i]);
  }
  if (!closed) return std::nullopt;
  if (!relative_to_home) return without_trailing_slash(std::move(value));
  if (!home) return std::nullopt;
  return without_trailing_slash((*home / value).string());
}

}  // namespace

std::optional<fs::path> home_dir() {
  if (auto home = absolute_env("HOME")) return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
         buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  if (!found || !found->pw_dir || found->pw_dir[0] != '/') return std::nullopt;
  return fs::path(found->pw_dir);
}

std::optional<fs::path> data_home() {
  if (auto folder = absolute_env("XDG_DATA_HOME")) return folder;
  if (auto home = home_dir()) return *home / ".local" / "share";
  return std::nullopt;
}

std::expected<fs::path, std::string> app_data_dir() {
  const auto base = data_home();
  if (!base) {
    return std::unexpected(
        std::string("The application data folder could not be found: the home folder is unknown."));
  }
  const fs::path folder = *base / kAppId;
  // Every missing folder on the way is created private (0700), as the base-directory rules ask.
  fs::path partial;
  for (const fs::path& part : folder) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) == 0) {
      ::chmod(partial.c_str(), 0700);  // whatever the umask took away
      continue;
    }
    const int error = errno;
    struct stat info {};
    if (error == EEXIST && ::stat(partial.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
    return std::unexpected("The application data folder " + folder.string() +
                           " could not be created: " + partial.string() + ": " +
                           std::generic_category().message(error == EEXIST ? ENOTDIR : error) +
                           ".");
  }
  // An existing folder may have been made under a loose umask: it holds the seals and the key.
  if (auto made = make_private_folder(folder); !made) {
    return std::unexpected("The application data folder " + folder.string() +
                           " could not be made private: " + made.error() + ".");
  }
  return folder;
}

std::expected<void, std::string> make_private_folder(const fs::path& folder) {
  if (::mkdir(folder.c_str(), 0700) == 0) {
    if (::chmod(folder.c_str(), 0700) == 0) return {};  // whatever the umask took away
  } else if (errno == EEXIST) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) {
      return std::unexpected(folder.string() + ": " + std::generic_category().message(errno));
    }
    if (!S_ISDIR(info.st_mode)) {
      return std::unexpected(folder.string() + ": " + std::generic_category().message(ENOTDIR));
    }
    if ((info.st_mode & 077) == 0 || ::chmod(folder.c_str(), info.st_mode & 07700) == 0) return {};
  }
  return std::unexpected(folder.string() + ": " + std::generic_category().message(errno));
}

std::optional<fs::path> user_dir(const std::string& key) {
  const std::string variable = "XDG_" + key + "_DIR";
  if (auto folder = absolute_env(variable.c_str())) return without_trailing_slash(folder->string());

  const auto config = config_home();
  if (!config) return std::nullopt;
  std::ifstream file(*config / "user-dirs.dirs");
  if (!file) return std::nullopt;
  const auto home = home_dir();
  std::optional<fs::path> result;
  std::string line;
  while (std::getline(file, line)) {
    // A later line for the same key overrides an earlier one.
    if (auto folder = parse_user_dirs_line(line, variable, home)) result = std::move(folder);
  }
  return result;
}

}  // namespace tavrin
