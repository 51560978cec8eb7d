// The input watch that judges a take for AI use while it records: agent programs running on the
// machine, input that other programs synthesised, machine-straight strokes and pointer jumps
// between clicks. Its verdict is a sorted list of tags ("app:codex,input:synthetic") or "clear".
//
// The watch itself is platform-free: processes are read through `ProcessTable` (a /proc folder)
// and input arrives from an `InputSource` (input_source.h; the platform's is started through
// platform.h), so the counting rules are tested with a fake process table and scripted events.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "input_source.h"
#include "stroke_tracker.h"

namespace tavrin::capture {

// Read access to the processes of a /proc folder. Anything that cannot be read (a process that
// went away, another user's process) reads as absent.
class ProcessTable {
 public:
  explicit ProcessTable(std::filesystem::path root = "/proc") : root_(std::move(root)) {}

  std::vector<pid_t> pids() const;
  // The short process name (comm): the executable's base name, at most 15 bytes.
  std::optional<std::string> name(pid_t pid) const;
  // The executable's path, without the " (deleted)" mark of a replaced file.
  std::optional<std::string> executable(pid_t pid) const;
  // The application ids the process was started as: its Flatpak id, or the desktop entry a
  // launcher named in its environment ("org.example.App" for org.example.App.desktop).
  std::vector<std::string> app_ids(pid_t pid) const;

 private:
  std::filesystem::path root_;
};

// Agent tags of the agent applications and command-line agents running now.
std::set<std::string> sample_agents(const ProcessTable& processes);

// Whether input from the process counts as the user's own: trusted input tools (tablet drivers,
// mouse and keyboard tools, remote control) and system helpers. Scripting tools never do, and
// neither does a process whose executable cannot be read.
bool is_allowed_source(const ProcessTable& processes, pid_t pid);

class AiWatch {
 public:
  static constexpr std::int64_t kAiSyntheticMouseThreshold = 3;
  static constexpr std::int64_t kAiSyntheticKeyThreshold = 20;
  static constexpr std::int64_t kAiLinearStrokeThreshold = 3;
  static constexpr std::int64_t kAiTeleportThreshold = 3;

  struct Dependencies {
    ProcessTable processes;
    InputSourceFactory input;
    pid_t own_pid = 0;
    std::chrono::milliseconds sample_interval{5000};
  };

  // The process's watch: the real /proc and the platform's input. Never destroyed.
  static AiWatch& shared();

  explicit AiWatch(Dependencies dependencies);
  // Waits for the watch thread of the last take to end.
  ~AiWatch();
  AiWatch(const AiWatch&) = delete;
  AiWatch& operator=(const AiWatch&) = delete;

  // Starts a watch with cleared counts; ignored while one runs.
  void start();
  // Pauses or resumes counting; the stroke in progress is judged either way. Works in any state.
  void set_paused(bool paused);
  // Stops the watch and gives its verdict text. Without a start, the verdict of what is there.
  std::string finish();

  // One event of the input backend (called by the watch thread; tests call it directly).
  void handle(const InputEvent& event);
  // Samples the running agents and keeps them when the watch runs unpaused.
  void sample_apps();

  // For tests: whether the input of the current watch is being watched, and how many events
  // the watch has handled since its start (counted or not).
  bool input_checked() const;
  std::int64_t events_handled() const;

 private:
  struct Wake;
  struct WatchThread;
  void run(std::int64_t generation, std::shared_ptr<Wake> wake);

  const Dependencies dependencies_;

  mutable std::mutex lock_;
  bool running_ = false;
  bool paused_ = false;
  std::int64_t generation_ = 0;
  std::shared_ptr<Wake> run_loop_;  // wakes the current watch thread
  bool input_checked_ = false;
  std::set<std::string> apps_;
  std::int64_t synthetic_mouse_ = 0;
  std::int64_t synthetic_keys_ = 0;
  MoveTracker tracker_;
  std::map<pid_t, bool> sources_;
  std::int64_t handled_ = 0;
  // Watch threads of past takes may still be tearing down; they are joined before the next
  // start and on destruction. Guarded by `threads_lock_`, never taken with `lock_` held.
  std::mutex threads_lock_;
  std::vector<WatchThread> threads_;
};

}  // namespace tavrin::capture
