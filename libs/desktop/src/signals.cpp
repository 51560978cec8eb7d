// The process's signals: INT, TERM and HUP as requests to quit, handed to the main loop through a
// pipe, and USR1, which does nothing once the web engine's threads use another signal.
//
// The handler stays installed until the process ends. GLib's own signal sources put the default
// action back once the last of them is removed (when the loop has ended), and a signal then would
// end the process by that action while it still finishes its work.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

#include "internal.h"

// The engine's own call that sets the signal before it starts; exported by its library, not in its
// public headers. Weak: without it the engine keeps USR1.
extern "C" bool JSConfigureSignalForGC(int signal) __attribute__((weak));

namespace tavrin::desktop {
namespace {

constexpr int kQuitSignals[] = {SIGINT, SIGTERM, SIGHUP};

// INTs within this time of the first count as one press: a terminal's Ctrl+C reaches the whole
// group, and a wrapper that forwards it sends it again.
constexpr long long kSamePressMs = 1000;

// The signal this process's web engine suspends its threads with. Left to itself, the engine takes
// USR1, and a USR1 that it did not send ends the process in its handler. PWR is one that nothing
// sends to a desktop program. The engine reads the signal from its environment variable too, but
// takes any variable of its prefix for one of its options and says "invalid option" on standard
// error in every process of its own; the web processes keep their USR1, sent by no one else.
constexpr int kEngineSignal = SIGPWR;
constexpr const char* kEngineSignalVariable = "JSC_SIGNAL_FOR_GC";

void ignore_signal(int) {}

// The pipe's ends: the handler writes a quit signal's number, the main loop reads it.
int g_wake[2] = {-1, -1};

// The monotonic time (ms, never 0) of the signal that asked for the quit under way; 0 while none
// has. Set by the handler, cleared on the main thread when the application refuses to end.
std::atomic<long long> g_quit_asked_at{0};
static_assert(std::atomic<long long>::is_always_lock_free);
// The signal that asked for it; 0 while none has.
std::atomic<int> g_quit_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

// What an INT that ends the process at once writes first (set_signal_end_note); none while null.
std::atomic<const std::string*> g_end_note{nullptr};
static_assert(std::atomic<const std::string*>::is_always_lock_free);

long long monotonic_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000LL + now.tv_nsec / 1'000'000 + 1;
}

// The first quit signal goes to the main loop. While that quit is under way (until the process
// has ended) the others are the same request again, except an INT a second or more after the
// first: that one ends the process at once, by its default action.
void on_quit_signal(int signal) {
  const int saved_errno = errno;
  const long long now = monotonic_ms();
  long long asked_at = 0;
  if (g_quit_asked_at.compare_exchange_strong(asked_at, now)) {
    g_quit_signal.store(signal);
    const auto byte = static_cast<unsigned char>(signal);
    (void)!::write(g_wake[1], &byte, 1);
  } else if (signal == SIGINT && now - asked_at >= kSamePressMs) {
    if (const std::string* note = g_end_note.load()) {
      (void)!::write(STDERR_FILENO, note->data(), note->size());
    }
    // Blocked while this handler runs, the signal is delivered with its default action on return.
    ::signal(SIGINT, SIG_DFL);
    ::raise(SIGINT);
  }
  errno = saved_errno;
}

}  // namespace

void take_process_signals() {
  detail::move_engine_signal();
  static std::once_flag once;
  std::call_once(once, [] {
    if (::pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
      detail::fatal("the application's signals could not be taken: no pipe");
    }
    struct sigaction action {};
    action.sa_handler = on_quit_signal;
    sigemptyset(&action.sa_mask);
    for (int signal : kQuitSignals) sigaddset(&action.sa_mask, signal);
    action.sa_flags = SA_RESTART;
    for (int signal : kQuitSignals) sigaction(signal, &action, nullptr);
  });
}

int quit_signal_received() {
  return g_quit_signal.load();
}

void set_signal_end_note(std::string line) {
  // Never freed: the handler may be writing the text this one replaces.
  const std::string* note = line.empty() ? nullptr : new std::string(std::move(line));
  g_end_note.store(note);
}

namespace detail {

void move_engine_signal() {
  static std::once_flag once;
  std::call_once(once, [] {
    // A signal chosen in the environment is the engine's to take.
    if (std::getenv(kEngineSignalVariable) || !JSConfigureSignalForGC) return;
    // Refused once the engine has started with USR1: that one stays the engine's.
    if (!JSConfigureSignalForGC(kEngineSignal)) return;
    // A handler of ours, not the ignored disposition: the web processes would inherit that, and
    // the engine there would say on standard error that it takes USR1 over.
    struct sigaction action {};
    action.sa_handler = ignore_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &action, nullptr);
  });
}

int quit_signal_fd() {
  return g_wake[0];
}

std::vector<int> read_quit_signals() {
  std::vector<int> signals;
  unsigned char bytes[16];
  ssize_t n = 0;
  while ((n = ::read(g_wake[0], bytes, sizeof bytes)) > 0 || (n < 0 && errno == EINTR)) {
    for (ssize_t i = 0; i < n; ++i) signals.push_back(bytes[i]);
  }
  return signals;
}

void quit_refused() {
  g_quit_signal.store(0);
  g_quit_asked_at.store(0);
}

}  // namespace detail
}  // namespace tavrin::desktop
