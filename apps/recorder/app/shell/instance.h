// One copy of Tavrin per library: the lock on the library's data folder, the mark that its holder
// leaves in it while it ends, and the session (display, session bus) a launch must still find.
//
// The lock is an advisory lock on `instance.lock` in the data folder, held open for the process's
// life, so the end of its holder, a crash included, frees it. While its holder ends, the file
// holds "ending", the holder's process id and its start time: a launch then waits for that copy
// to end and starts afresh, rather than handing over to a copy about to go.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tavrin/base/fd.h"

namespace tavrin::shell {

inline constexpr const char* kLockFile = "instance.lock";

struct LibraryLock {
  UniqueFd held;  // open while this copy holds the lock
  std::filesystem::path folder;
  bool held_elsewhere = false;
};

// Takes the library's lock. Without a data folder there is nothing to lock (the folder's own check
// reports it); on a file system without locks the copy runs as it would without the check, saying
// so. Something other than a regular file in the lock's place ends the process with a sentence.
LibraryLock lock_library();

// The ending mark of the process `pid` that started at `start` (its clock ticks since the boot).
std::string ending_mark_text(pid_t pid, std::string_view start);

struct EndingMark {
  pid_t pid = 0;
  std::string start;
  bool operator==(const EndingMark&) const = default;
};
// The mark in `content`, the lock file's whole content; none for anything else.
std::optional<EndingMark> parse_ending_mark(std::string_view content);

// When a process started (the 22nd field), from the text of its /proc/PID/stat; none when the text
// is not one. The process's name, the 2nd field, may hold anything, spaces and ")" included.
std::optional<std::string> start_in_stat(std::string_view stat);

// Whether the copy that holds the lock in `folder` has begun to end: its file holds the ending mark
// of a process that still runs. Content that names no live process (anything else's, or the mark
// of a copy that has ended, read before the next copy cleared it) holds no launch.
bool holder_is_ending(const std::filesystem::path& folder);

// Marks the lock file (held open as `lock_fd`) as held by this process, which is ending.
void mark_ending(int lock_fd);

// What a launch found of the session it was launched on, at one moment.
struct SessionFound {
  bool display_answers = true;
  bool bus_answers = true;
};

// The names of that session: the display's and the session bus's address; empty when the launch
// was given none (then that part is not checked).
struct SessionNames {
  std::string display;
  std::string bus;
};

// The sentence that ends a launch because the `what` ("display", "session bus") it was launched
// on, named `name` (none when the launch was given no name for it), `why`.
std::string launch_refusal(std::string_view what, std::string_view name, std::string_view why);

// The sentence that ends a launch whose session does not serve, or none. `at_launch` is what it
// found as it began; `after_wait`, when it waited for a copy that was ending, what it found once
// that copy had ended: what answered at launch and no longer does ended with that copy.
std::optional<std::string> session_refusal(const SessionNames& names, SessionFound at_launch,
                                           std::optional<SessionFound> after_wait);

// The display and the session bus this launch was given (the bus unless its address says that
// there is none, "disabled:").
SessionNames given_session();

// Whether the display `name` accepts a connection.
bool display_answers(const std::string& name);

}  // namespace tavrin::shell
