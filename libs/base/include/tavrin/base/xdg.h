// The user's folders, resolved as the freedesktop base-directory and user-dirs rules say.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace tavrin {

inline constexpr const char* kAppId = "art.tavrin.recorder";

// $HOME, else the password database's home folder. nullopt when neither gives an absolute path.
std::optional<std::filesystem::path> home_dir();

// $XDG_DATA_HOME when absolute, else ~/.local/share.
std::optional<std::filesystem::path> data_home();

// <data_home>/art.tavrin.recorder, created with mode 0700 when missing; missing parents are
// created 0700 too, as the base-directory rules ask.
std::expected<std::filesystem::path, std::string> app_data_dir();

// A folder from ~/.config/user-dirs.dirs (XDG_CONFIG_HOME honoured): key is "VIDEOS",
// "DOCUMENTS", ... The environment variable XDG_<KEY>_DIR wins over the file. "$HOME" in the
// value is expanded; relative values are ignored; the last line for a key wins; a trailing "/"
// is dropped. nullopt when unset. The folder is not required to exist.
std::optional<std::filesystem::path> user_dir(const std::string& key);

}  // namespace tavrin
