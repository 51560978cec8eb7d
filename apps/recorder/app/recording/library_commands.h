// The page's commands on files of the local library (open, remove and reveal a take or folder) and
// the live preview of the take in progress. A `path` is the file's bytes, as the command's reader
// turned the page's text back (tavrin::path_from_text).
//
// Threads: all of them are synchronous commands and run on the main thread; they block it while
// the opener program or the file manager's answer is awaited.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "library/library.h"
#include "tavrin/base/process.h"

namespace tavrin::recording {

inline constexpr char kCouldNotOpenTake[] = "That segment could not be opened.";
inline constexpr char kCouldNotRemoveTake[] = "That segment could not be removed.";
inline constexpr char kCouldNotShowRecording[] = "That recording could not be shown.";

// The program that opens a file with the user's default application.
inline constexpr char kOpenerProgram[] = "xdg-open";

// How the commands hand files to the desktop. The defaults are the real ones; tests replace them.
struct SystemOpener {
  // Runs argv[0] (looked up in PATH) with the arguments argv[1..], never through a shell, with the
  // standard streams inherited, and waits until it ends.
  std::function<std::expected<ExitStatus, std::string>(const std::vector<std::string>& argv)> run;
  // Asks the desktop's file manager to show the item selected in its folder (the freedesktop
  // FileManager1 ShowItems call on the session bus). False when no file manager took the call.
  std::function<bool(const std::filesystem::path& item)> show_item;

  static SystemOpener system();
};

// The capture library's preview picture and the release of its strings.
struct PreviewApi {
  char* (*preview)() = nullptr;
  void (*string_free)(char* text) = nullptr;
  static PreviewApi capture_library();
};

// `open_take`: opens a take of the library with the default application (xdg-open <take>).
std::expected<void, std::string> open_take(const library::LibraryContext& library,
                                           const SystemOpener& opener, const std::string& path);

// `remove_take`: removes a take of the library by the name the page gave it (a link as a link),
// then, each regardless of the others, the take facts, upload copy and seal of that name. Folders
// stay, even when empty.
std::expected<void, std::string> remove_take(const library::LibraryContext& library,
                                             const std::string& path);

// `reveal_recording`: shows a file or folder that lies under a recording root in the file
// manager; without one that answers, opens the folder that holds it.
std::expected<void, std::string> reveal_recording(const library::LibraryContext& library,
                                                  const SystemOpener& opener,
                                                  const std::string& path);

// `recording_preview`: the preview picture of the take in progress as a JPEG data URL, or none
// when there is none (yet).
std::optional<std::string> recording_preview(const PreviewApi& api);

}  // namespace tavrin::recording
