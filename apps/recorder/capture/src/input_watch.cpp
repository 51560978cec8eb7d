#include "input_watch.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <span>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform.h"
#include "tavrin/base/fd.h"
#include "tavrin/base/files.h"
#include "tavrin/base/text.h"

namespace tavrin::capture {
namespace {

using namespace std::string_view_literals;

// Application id of a running agent application to its tag (exact match).
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kAgentBundles{{
    {"com.anthropic.claudefordesktop"sv, "claude"sv},
    {"com.openai.chat"sv, "chatgpt"sv},
    {"com.openai.atlas"sv, "atlas"sv},
    {"ai.perplexity.comet"sv, "comet"sv},
}};

// Short process name of a command-line agent to its tag (exact match).
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kAgentProcesses{{
    {"claude"sv, "claude-code"sv},
    {"codex"sv, "codex"sv},
    {"openclaw"sv, "openclaw"sv},
}};

// Lowercased application ids whose input always counts as synthetic.
constexpr std::array<std::string_view, 1> kNeverAllowedBundles{"com.apple.systemevents"sv};

// Lowercased application id prefixes of trusted input tools, tested in this order.
constexpr std::array<std::string_view, 13> kInputToolBundlePrefixes{
    "com.wacom"sv,
    "com.huion"sv,
    "com.xp-pen"sv,
    "com.xppen"sv,
    "com.gaomon"sv,
    "com.veikk"sv,
    "com.ugee"sv,
    "org.pqrs"sv,
    "com.hegenberg.bettertouchtool"sv,
    "com.logi"sv,
    "com.plentycom.steermouse"sv,
    "com.apple.universalcontrol"sv,
    "com.apple.screensharing"sv,
};

// Rules on the lowercased executable path, applied in this order; the first that matches
// decides. Scripting tools come first, so that one inside an allowed folder is still refused.
struct PathRule {
  enum class Test { contains, ends_with, begins_with };
  Test test;
  std::string_view text;
  bool allowed;
};
constexpr std::array<PathRule, 8> kPathRules{{
    {PathRule::Test::contains, "/system events.app/"sv, false},
    {PathRule::Test::ends_with, "/osascript"sv, false},
    // The X11 input faking tools, whatever folder they were installed to.
    {PathRule::Test::ends_with, "/xdotool"sv, false},
    {PathRule::Test::ends_with, "/ydotool"sv, false},
    {PathRule::Test::ends_with, "/xte"sv, false},
    {PathRule::Test::begins_with, "/library/application support/tablet/"sv, true},
    {PathRule::Test::begins_with, "/system/library/"sv, true},
    {PathRule::Test::begins_with, "/usr/libexec/"sv, true},
}};

// Environment entries in which a launcher names the application it started.
constexpr std::array<std::string_view, 3> kAppIdVariables{
    "FLATPAK_ID="sv, "GIO_LAUNCHED_DESKTOP_FILE="sv, "BAMF_DESKTOP_FILE_HINT="sv};

std::string lowercase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// A process's /proc files are small: its name is at most 16 bytes and its environment is bounded
// by the kernel's limit on a program's arguments and environment (2 MiB with the usual stack).
constexpr std::size_t kMaxProcFileBytes = 8 << 20;

std::optional<std::string_view> lookup(
    std::span<const std::pair<std::string_view, std::string_view>> table, std::string_view key) {
  for (const auto& [k, v] : table) {
    if (k == key) return v;
  }
  return std::nullopt;
}

bool matches(const PathRule& rule, std::string_view path) {
  switch (rule.test) {
    case PathRule::Test::contains:
      return path.find(rule.text) != std::string_view::npos;
    case PathRule::Test::ends_with:
      return path.ends_with(rule.text);
    case PathRule::Test::begins_with:
      return path.starts_with(rule.text);
  }
  return false;
}

}  // namespace

// ---- processes ----

std::vector<pid_t> ProcessTable::pids() const {
  std::vector<pid_t> result;
  std::error_code error;
  for (std::filesystem::directory_iterator it(root_, error), end; !error && it != end;
       it.increment(error)) {
    // Numeric entries are processes (threads are listed only under each process's task/).
    std::optional<std::int64_t> pid = parse_int64(it->path().filename().string());
    if (pid && *pid > 0 && *pid <= INT32_MAX) result.push_back(static_cast<pid_t>(*pid));
  }
  return result;
}

std::optional<std::string> ProcessTable::name(pid_t pid) const {
  std::optional<std::string> comm =
      read_small_file(root_ / std::to_string(pid) / "comm", kMaxProcFileBytes);
  if (!comm) return std::nullopt;
  std::string_view text = *comm;
  text = text.substr(0, text.find('\0'));
  if (text.ends_with('\n')) text.remove_suffix(1);
  return lossy_utf8(text);
}

std::optional<std::string> ProcessTable::executable(pid_t pid) const {
  std::error_code error;
  std::filesystem::path target =
      std::filesystem::read_symlink(root_ / std::to_string(pid) / "exe", error);
  if (error) return std::nullopt;
  std::string path = lossy_utf8(target.native());
  // The kernel marks an executable that was replaced or removed after the process started.
  if (constexpr std::string_view deleted = " (deleted)"; path.ends_with(deleted)) {
    path.resize(path.size() - deleted.size());
  }
  return path;
}

std::vector<std::string> ProcessTable::app_ids(pid_t pid) const {
  std::vector<std::string> ids;
  std::optional<std::string> environ =
      read_small_file(root_ / std::to_string(pid) / "environ", kMaxProcFileBytes);
  if (!environ) return ids;
  std::string_view rest = *environ;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\0');
    std::string_view entry = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    for (std::string_view variable : kAppIdVariables) {
      if (!entry.starts_with(variable)) continue;
      std::string_view value = entry.substr(variable.size());
      // A desktop entry's path names the application by its file name.
      if (const std::size_t slash = value.rfind('/'); slash != std::string_view::npos) {
        value = value.substr(slash + 1);
      }
      if (value.ends_with(".desktop")) value.remove_suffix(std::string_view(".desktop").size());
      if (!value.empty()) ids.push_back(lossy_utf8(value));
    }
  }
  return ids;
}

std::set<std::string> sample_agents(const ProcessTable& processes) {
  std::set<std::string> found;
  for (pid_t pid : processes.pids()) {
    for (const std::string& id : processes.app_ids(pid)) {
      if (auto tag = lookup(kAgentBundles, id)) found.emplace(*tag);
    }
    if (std::optional<std::string> name = processes.name(pid)) {
      if (auto tag = lookup(kAgentProcesses, *name)) found.emplace(*tag);
    }
  }
  return found;
}

bool is_allowed_source(const ProcessTable& processes, pid_t pid) {
  const std::vector<std::string> ids = processes.app_ids(pid);
  for (const std::string& id : ids) {
    if (std::ranges::find(kNeverAllowedBundles, lowercase(id)) != kNeverAllowedBundles.end()) {
      return false;
    }
  }
  for (const std::string& id : ids) {
    const std::string lower = lowercase(id);
    for (std::string_view prefix : kInputToolBundlePrefixes) {
      if (lower.starts_with(prefix)) return true;
    }
  }
  std::optional<std::string> executable = processes.executable(pid);
  if (!executable) return false;
  const std::string path = lowercase(*executable);
  for (const PathRule& rule : kPathRules) {
    if (matches(rule, path)) return rule.allowed;
  }
  return false;
}

// ---- the watch ----

// Wakes a watch thread out of its wait: finish's way of stopping the thread at once.
struct AiWatch::Wake {
  void signal() const {
    const std::uint64_t one = 1;
    // A full counter already wakes the thread; nothing else can fail here.
    if (fd && write(fd.get(), &one, sizeof one) < 0) return;
  }
  void drain() const {
    std::uint64_t count = 0;
    if (fd && read(fd.get(), &count, sizeof count) < 0) return;
  }
  UniqueFd fd{eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
};

struct AiWatch::WatchThread {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> done;
};

AiWatch& AiWatch::shared() {
  static AiWatch* watch = new AiWatch(Dependencies{
      .processes = ProcessTable("/proc"),
      .input = platform::start_input_watch,
      .own_pid = getpid(),
  });
  return *watch;
}

AiWatch::AiWatch(Dependencies dependencies) : dependencies_(std::move(dependencies)) {}

AiWatch::~AiWatch() {
  {
    std::lock_guard held(lock_);
    running_ = false;
    if (run_loop_) run_loop_->signal();
  }
  std::lock_guard held(threads_lock_);
  for (WatchThread& watch : threads_) watch.thread.join();
}

void AiWatch::start() {
  std::shared_ptr<Wake> wake;
  std::int64_t g = 0;
  {
    std::lock_guard held(lock_);
    if (running_) return;
    running_ = true;
    paused_ = false;
    g = ++generation_;
    input_checked_ = false;
    apps_.clear();
    synthetic_mouse_ = 0;
    synthetic_keys_ = 0;
    tracker_ = MoveTracker();
    sources_.clear();
    handled_ = 0;
    wake = std::make_shared<Wake>();
    run_loop_ = wake;
  }
  std::lock_guard held(threads_lock_);
  // Threads of earlier takes that have ended are joined here; one still tearing down is left
  // for a later start (or the destructor), so that start returns at once.
  std::erase_if(threads_, [](WatchThread& watch) {
    if (!watch.done->load()) return false;
    watch.thread.join();
    return true;
  });
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([this, g, wake, done] {
    // Linux names threads with at most 15 characters.
    pthread_setname_np(pthread_self(), "tavrin-ai-watch");
    run(g, wake);
    done->store(true);
  });
  threads_.push_back(WatchThread{std::move(thread), std::move(done)});
}

void AiWatch::set_paused(bool value) {
  std::lock_guard held(lock_);
  paused_ = value;
  tracker_.forget();
}

std::string AiWatch::finish() {
  std::shared_ptr<Wake> wake;
  std::string verdict;
  {
    std::lock_guard held(lock_);
    running_ = false;
    wake = run_loop_;

    std::set<std::string> tags;
    for (const std::string& app : apps_) tags.insert("app:" + app);
    if (synthetic_mouse_ >= kAiSyntheticMouseThreshold ||
        synthetic_keys_ >= kAiSyntheticKeyThreshold) {
      tags.insert("input:synthetic");
    }
    tracker_.flush();
    if (tracker_.linear_strokes >= kAiLinearStrokeThreshold) tags.insert("path:linear");
    if (tracker_.teleport_clicks >= kAiTeleportThreshold) tags.insert("path:teleport");
    if (!input_checked_) tags.insert("input:unchecked");

    // std::set orders by bytes, which is the verdict's order.
    for (const std::string& tag : tags) {
      if (!verdict.empty()) verdict += ',';
      verdict += tag;
    }
    if (verdict.empty()) verdict = "clear";
  }
  if (wake) wake->signal();
  return verdict;
}

void AiWatch::handle(const InputEvent& event) {
  std::lock_guard held(lock_);
  ++handled_;
  if (!running_ || paused_) return;
  switch (event.type) {
    case InputEvent::Type::synthetic_key:
    case InputEvent::Type::synthetic_pointer: {
      // The library's own faked input (none in the product; the tests make some) is no
      // other program's.
      if (event.source && *event.source == dependencies_.own_pid) return;
      bool allowed = false;
      if (event.source) {
        auto cached = sources_.find(*event.source);
        if (cached == sources_.end()) {
          cached =
              sources_
                  .emplace(*event.source, is_allowed_source(dependencies_.processes, *event.source))
                  .first;
        }
        allowed = cached->second;
      }
      if (allowed) return;
      if (event.type == InputEvent::Type::synthetic_key) {
        ++synthetic_keys_;
      } else {
        ++synthetic_mouse_;
      }
      return;
    }
    case InputEvent::Type::move:
      tracker_.move(event.location, event.time, event.pen);
      return;
    case InputEvent::Type::press:
      tracker_.press(event.location, event.pen);
      return;
  }
}

void AiWatch::sample_apps() {
  // The scan reads /proc without the lock: events go on being counted meanwhile.
  std::set<std::string> found = sample_agents(dependencies_.processes);
  std::lock_guard held(lock_);
  if (running_ && !paused_) apps_.merge(found);
}

bool AiWatch::input_checked() const {
  std::lock_guard held(lock_);
  return input_checked_;
}

std::int64_t AiWatch::events_handled() const {
  std::lock_guard held(lock_);
  return handled_;
}

void AiWatch::run(std::int64_t g, std::shared_ptr<Wake> wake) {
  auto current = [&] {
    std::lock_guard held(lock_);
    return running_ && generation_ == g;
  };

  sample_apps();
  if (!current()) return;

  std::unique_ptr<InputSource> source = dependencies_.input ? dependencies_.input() : nullptr;
  {
    std::lock_guard held(lock_);
    if (running_ && generation_ == g) input_checked_ = source != nullptr;
  }

  using Clock = std::chrono::steady_clock;
  Clock::time_point next_sample = Clock::now() + dependencies_.sample_interval;
  const auto sink = [this](const InputEvent& event) { handle(event); };
  while (current()) {
    // At most one second per wait, so that a stop that arrived before the wait began is seen.
    const auto timeout =
        std::clamp(std::chrono::ceil<std::chrono::milliseconds>(next_sample - Clock::now()),
                   std::chrono::milliseconds(0), std::chrono::milliseconds(1000));
    if (source) {
      if (!source->wait(timeout, wake->fd.get(), sink)) {
        // The display connection broke: the rest of the take is not watched, and the verdict
        // must not claim that it was.
        source.reset();
        std::lock_guard held(lock_);
        if (running_ && generation_ == g) input_checked_ = false;
      }
    } else {
      pollfd wait_for{.fd = wake->fd.get(), .events = POLLIN, .revents = 0};
      poll(&wait_for, 1, static_cast<int>(timeout.count()));
    }
    wake->drain();
    if (Clock::now() >= next_sample) {
      sample_apps();
      next_sample = Clock::now() + dependencies_.sample_interval;
    }
  }

  source.reset();
  std::lock_guard held(lock_);
  if (generation_ == g) run_loop_.reset();
}

}  // namespace tavrin::capture
