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

// <data_home>/art.tavrin.recorder, created with mode 0700 when missing (missing parents are
// created 0700 too, as the base-directory rules ask) and tightened to 0700 when it exists looser.
std::expected<std::filesystem::path, std::string> app_data_dir();

// Makes `folder` private to the user: created with mode 0700 when missing (its parent must
// exist), its mode set to 0700 when the group or other users have any access to it. A link to a
// folder counts as the folder. The error names the folder and the system's reason.
std::expected<void, std::string> make_private_folder(const std::filesystem::path& folder);

// A folder from ~/.config/user-dirs.dirs (XDG_CONFIG_HOME honoured): key is "VIDEOS",
// "DOCUMENTS", ... The environment variable XDG_<KEY>_DIR wins over the file. "$HOME" in the
// value is expanded; relative values are ignored; the last line for a key wins; a trailing "/"
// is dropped. nullopt when unset. The folder is not required to exist.
std::optional<std::filesystem::path> user_dir(const std::string& key);

}  // namespace tavrin
