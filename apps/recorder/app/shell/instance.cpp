/*
 * Keeps one running copy per library by taking a lock on a file in the app data folder. While the
 * holder quits, it writes into that same file an ending mark: the word "ending", its pid and its
 * start time from /proc/PID/stat. A launch that finds the lock held reads the mark and compares
 * the recorded start time with that of the live process with that pid, so a pid reused by another
 * process does not count as an ending holder. The file also builds the sentences that refuse a
 * launch whose display or session bus does not answer, reads the session names from the
 * environment, and probes the display over XCB.
 */
#include "shell/instance.h"

#include <unistd.h>
#include <xcb/xcb.h>

#include <charconv>
#include <cstdlib>
#include <limits>
#include <sstream>

#include "shell/startup.h"
#include "tavrin/base/files.h"
#include "tavrin/base/xdg.h"

namespace tavrin::shell {

namespace {

// The mark's first word. parse_ending_mark accepts only an exact match.
constexpr std::string_view kEndingWord = "ending";

[[noreturn]] void refuse_lock_in_the_way(const std::string& what) {
  fatal("Tavrin cannot start: " + what +
        ". Tavrin keeps its lock file there, to run once on this library; remove it, then start "
        "Tavrin again.");
}

// Reads at most 4096 bytes. Gives nullopt when the process is gone, because its stat file cannot
// be read, or when the text does not parse.
std::optional<std::string> process_start(pid_t pid) {
  const auto stat = read_small_file("/proc/" + std::to_string(pid) + "/stat", 4096);
  return stat ? start_in_stat(*stat) : std::nullopt;
}

}  // namespace

// For example, ("display", ":0", "does not answer") gives "...the display it was launched on (:0)
// does not answer. Launch it again from a running session." An empty name drops the parenthesis.
std::string launch_refusal(std::string_view what, std::string_view name, std::string_view why) {
  const std::string named = name.empty() ? "" : " (" + std::string(name) + ")";
  return "Tavrin did not start: the " + std::string(what) + " it was launched on" + named + " " +
         std::string(why) + ". Launch it again from a running session.";
}

// Four outcomes. No data folder returns an empty lock. A taken lock is held, and its file is
// emptied. A lock held by another copy sets held_elsewhere. Anything other than a regular file
// ends the process. Any other error only warns on stderr, and the copy runs with neither held nor
// held_elsewhere set.
LibraryLock lock_library() {
  LibraryLock lock;
  auto data = app_data_dir();
  if (!data) return lock;
  lock.folder = *data;
  auto taken = try_lock_file(lock.folder / kLockFile);
  if (taken) {
    lock.held = std::move(*taken);
    // What a copy that ended in the middle of its quit left says nothing of this one.
    (void)!::ftruncate(lock.held.get(), 0);
  } else if (taken.error().kind == FileLockError::Kind::Held) {
    lock.held_elsewhere = true;
  } else if (taken.error().kind == FileLockError::Kind::NotAFile) {
    // A link would let another copy lock another file, and in a folder no copy locks anything.
    refuse_lock_in_the_way(taken.error().text);
  } else {
    std::string line = "tavrin-recorder: the library could not be locked (" + taken.error().text +
                       "); another copy on it would not be noticed\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());
  }
  return lock;
}

// For example, (1234, "5678") gives "ending 1234 5678\n", the form parse_ending_mark reads back.
std::string ending_mark_text(pid_t pid, std::string_view start) {
  return std::string(kEndingWord) + " " + std::to_string(pid) + " " + std::string(start) + "\n";
}

// Needs a trailing newline, exactly three words, "ending" first, and a pid written wholly in
// digits from 1 up to the pid_t maximum. So "ending 0 5\n", "ending 12a 5\n" and "ending 12 5 x\n"
// all give none. The start is kept as any word.
std::optional<EndingMark> parse_ending_mark(std::string_view content) {
  if (!content.ends_with('\n')) return std::nullopt;
  std::istringstream words{std::string(content)};
  std::string word, pid_text, start, rest;
  if (!(words >> word >> pid_text >> start) || word != kEndingWord || (words >> rest)) {
    return std::nullopt;
  }
  long long pid = 0;
  const auto [end, error] =
      std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
  if (error != std::errc{} || end != pid_text.data() + pid_text.size() || pid <= 0 ||
      pid > std::numeric_limits<pid_t>::max()) {
    return std::nullopt;
  }
  return EndingMark{static_cast<pid_t>(pid), start};
}

// The last ")" ends the name even when the name holds ")" itself. For "7 (a) b) S 1 …", the fields
// after it start at the state, so the loop's 20 reads leave the 22nd field in field.
std::optional<std::string> start_in_stat(std::string_view stat) {
  // The fields after the name, which may hold anything, ")" included.
  const std::size_t name_end = stat.rfind(')');
  if (name_end == std::string_view::npos) return std::nullopt;
  std::istringstream fields{std::string(stat.substr(name_end + 1))};
  std::string field;
  // The state is the 3rd field and the start time the 22nd.
  for (int i = 3; i <= 22; ++i) {
    if (!(fields >> field)) return std::nullopt;
  }
  return field;
}

// Reads at most 64 bytes. A mark whose pid has ended, or now belongs to a process with another
// start time, gives false.
bool holder_is_ending(const std::filesystem::path& folder) {
  const auto content = read_small_file(folder / kLockFile, 64);
  const auto mark = content ? parse_ending_mark(*content) : std::nullopt;
  return mark && process_start(mark->pid) == mark->start;
}

// A negative fd means no lock is held, so nothing is written. Truncating first keeps older, longer
// content from trailing after the mark. pwrite at offset 0 does not depend on the file's position.
// Failures are ignored.
void mark_ending(int lock_fd) {
  if (lock_fd < 0) return;
  if (::ftruncate(lock_fd, 0) != 0) return;
  const std::string mark = ending_mark_text(::getpid(), process_start(::getpid()).value_or("0"));
  (void)!::pwrite(lock_fd, mark.data(), mark.size(), 0);
}

// Checks run in a fixed order: display before bus, and launch state before the state after
// waiting. A name left empty skips its check. For example, a display that answered at launch but
// not after the wait gives the "ended with" sentence.
std::optional<std::string> session_refusal(const SessionNames& names, SessionFound at_launch,
                                           std::optional<SessionFound> after_wait) {
  const bool check_display = !names.display.empty(), check_bus = !names.bus.empty();
  // What did not answer as the launch began was not taken away by the copy it waited for.
  if (check_display && !at_launch.display_answers) {
    return launch_refusal("display", names.display, "does not answer");
  }
  if (check_bus && !at_launch.bus_answers) {
    return launch_refusal("session bus", names.bus, "does not answer");
  }
  // Whatever ran that copy (tools/run, a desktop session) may have taken them with it.
  if (!after_wait) return std::nullopt;
  if (check_display && !after_wait->display_answers) {
    return launch_refusal("display", names.display, "ended with the Tavrin that was ending");
  }
  if (check_bus && !after_wait->bus_answers) {
    return launch_refusal("session bus", names.bus, "ended with the Tavrin that was ending");
  }
  return std::nullopt;
}

SessionNames given_session() {
  SessionNames names;
  // An unset variable leaves that name empty, so session_refusal does not check it.
  if (const char* display = std::getenv("DISPLAY")) names.display = display;
  if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
      bus && !std::string_view(bus).starts_with("disabled:")) {
    names.bus = bus;
  }
  return names;
}

bool display_answers(const std::string& name) {
  // xcb_connect returns a connection object even on failure, so success is read from
  // xcb_connection_has_error rather than from a null pointer.
  xcb_connection_t* display = xcb_connect(name.c_str(), nullptr);
  const bool answers = xcb_connection_has_error(display) == 0;
  xcb_disconnect(display);  // also for a connection that failed
  return answers;
}

}  // namespace tavrin::shell
