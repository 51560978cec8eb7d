// The input watch's rules without a display: the stroke geometry, agent and input-tool
// recognition on a fake /proc folder, and the verdict of scripted input.
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <thread>

#include "input_watch.h"
#include "stroke_tracker.h"
#include "tavrin/base/process.h"
#include "tavrin/test_support/temp_folder.h"
#include "x11/x11_input.h"

namespace tavrin::capture {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint64_t kMs = 1'000'000;

// ---- stroke geometry ----

// `count` points evenly from (0, 0) to (length, 0), 10 ms apart from `start` on.
void horizontal_stroke(MoveTracker& tracker, std::size_t count, double length,
                       std::uint64_t start = 0) {
  for (std::size_t i = 0; i < count; ++i) {
    tracker.move({length * static_cast<double>(i) / static_cast<double>(count - 1), 0},
                 start + i * 10 * kMs, false);
  }
}

TEST(MoveTracker, JudgesStrokesByPointsLengthAndStraightness) {
  struct Case {
    const char* name;
    std::size_t points;
    double length;
    double offset;  // of one middle point from the chord
    std::int64_t linear;
  };
  const Case cases[] = {
      {"twelve straight points", 12, 200.0, 0, 1},
      {"eleven points", 11, 200.0, 0, 0},
      {"too short", 12, 199.9, 0, 0},
      {"just inside the tolerance", 12, 220.0, 0.7499, 1},
      {"on the tolerance", 12, 220.0, 0.75, 0},
  };
  for (const Case& c : cases) {
    MoveTracker tracker;
    for (std::size_t i = 0; i < c.points; ++i) {
      const double y = i == c.points / 2 ? c.offset : 0;
      tracker.move({c.length * static_cast<double>(i) / static_cast<double>(c.points - 1), y},
                   i * kMs, false);
    }
    tracker.flush();
    EXPECT_EQ(tracker.linear_strokes, c.linear) << c.name;
    EXPECT_EQ(tracker.teleport_clicks, 0) << c.name;
  }
}

TEST(MoveTracker, AStrokeBackToItsStartIsNeverJudged) {
  MoveTracker tracker;
  for (int i = 0; i <= 10; ++i) tracker.move({i * 30.0, 0}, i * kMs, false);
  for (int i = 10; i >= 0; --i) tracker.move({i * 30.0, 0}, (21 - i) * kMs, false);
  tracker.flush();
  EXPECT_EQ(tracker.linear_strokes, 0);
}

TEST(MoveTracker, APauseLongerThanTheGapEndsTheStroke) {
  for (const auto& [gap, linear] :
       {std::pair{std::uint64_t{150'000'000}, 1}, std::pair{std::uint64_t{150'000'001}, 0}}) {
    MoveTracker tracker;
    // Two halves of one straight line: only together are they long enough to be judged.
    for (int i = 0; i < 6; ++i) tracker.move({i * 20.0, 0}, i * kMs, false);
    for (int i = 6; i < 12; ++i) tracker.move({i * 20.0, 0}, 5 * kMs + gap + (i - 6) * kMs, false);
    tracker.flush();
    EXPECT_EQ(tracker.linear_strokes, linear) << "gap " << gap;
  }
}

TEST(MoveTracker, AnEarlierTimeStampStaysInTheStroke) {
  MoveTracker tracker;
  for (int i = 0; i < 12; ++i) {
    // Each point is stamped a second before the one before it.
    tracker.move({i * 20.0, 0}, (100 - i) * 1000 * kMs, false);
  }
  tracker.flush();
  EXPECT_EQ(tracker.linear_strokes, 1);
}

TEST(MoveTracker, TheLongestStrokeIsJudgedAtOnce) {
  MoveTracker tracker;
  horizontal_stroke(tracker, 2000, 1999.0);
  EXPECT_EQ(tracker.linear_strokes, 1);  // no flush needed
  // The 2001st point starts a new stroke: with eleven more it makes a second straight one.
  for (int i = 0; i < 12; ++i) tracker.move({2000.0 + i * 20, 0}, (20'000 + i) * kMs, false);
  tracker.flush();
  EXPECT_EQ(tracker.linear_strokes, 2);
}

TEST(MoveTracker, APenMoveEndsTheStrokeAndMovesTheLocationOnly) {
  MoveTracker tracker;
  for (int i = 0; i < 6; ++i) tracker.move({i * 20.0, 0}, i * kMs, false);
  tracker.move({500, 500}, 6 * kMs, true);
  for (int i = 6; i < 12; ++i) tracker.move({i * 20.0, 0}, i * kMs, false);
  tracker.flush();
  EXPECT_EQ(tracker.linear_strokes, 0);

  MoveTracker pen;
  pen.move({0, 0}, 0, false);
  pen.move({500, 500}, kMs, true);
  pen.press({500, 500}, false);  // where the pen left the pointer: no jump
  EXPECT_EQ(pen.teleport_clicks, 0);
}

TEST(MoveTracker, ClicksFarFromTheLastLocationAreTeleports) {
  struct Case {
    const char* name;
    double distance;
    bool pen;
    std::int64_t teleports;
  };
  const Case cases[] = {
      {"at the distance", 120.0, false, 1},
      {"just short of it", 119.99, false, 0},
      {"a pen press", 500.0, true, 0},
  };
  for (const Case& c : cases) {
    MoveTracker tracker;
    tracker.move({100, 100}, 0, false);
    tracker.press({100 + c.distance * 0.6, 100 + c.distance * 0.8}, c.pen);
    EXPECT_EQ(tracker.teleport_clicks, c.teleports) << c.name;
  }

  MoveTracker tracker;
  tracker.press({0, 0}, false);    // the first press has nothing to jump from
  tracker.press({0, 300}, true);   // a pen press moves the location...
  tracker.press({0, 310}, false);  // ...so this one is near
  tracker.forget();
  tracker.press({900, 900}, false);  // nothing to jump from after forget()
  EXPECT_EQ(tracker.teleport_clicks, 0);
  tracker.press({0, 0}, false);
  EXPECT_EQ(tracker.teleport_clicks, 1);
}

TEST(MoveTracker, APressJudgesTheStrokeBeforeIt) {
  MoveTracker tracker;
  horizontal_stroke(tracker, 12, 300.0);
  tracker.press({300, 0}, false);
  EXPECT_EQ(tracker.linear_strokes, 1);
  EXPECT_EQ(tracker.teleport_clicks, 0);
}

// ---- processes ----

// A /proc folder of our own making.
class FakeProc {
 public:
  FakeProc() : root_(folder_.path()) {
    fs::create_directory(root_ / "self");  // not a process: not numeric
  }

  const fs::path& root() const { return root_; }

  void add(pid_t pid, const std::string& comm, const std::string& exe = {},
           const std::vector<std::string>& environ = {}) {
    const fs::path folder = root_ / std::to_string(pid);
    fs::create_directories(folder);
    std::ofstream(folder / "comm") << comm << '\n';
    if (!exe.empty()) fs::create_symlink(exe, folder / "exe");
    std::ofstream out(folder / "environ", std::ios::binary);
    for (const std::string& entry : environ) out << entry << '\0';
  }
  void remove(pid_t pid) { fs::remove_all(root_ / std::to_string(pid)); }

 private:
  tavrin::testing::TempFolder folder_;  // before root_, which names it
  fs::path root_;
};

TEST(ProcessScan, FindsAgentsByProcessNameAndApplicationId) {
  FakeProc proc;
  proc.add(10, "claude", "/usr/bin/node");
  proc.add(11, "Codex");          // names match exactly, case included
  proc.add(12, "claude-helper");  // and whole
  proc.add(13, "chat", "/opt/chat",
           {"HOME=/home/u",
            "GIO_LAUNCHED_DESKTOP_FILE=/usr/share/applications/com.openai.chat.desktop"});
  proc.add(14, "app", "/app/bin/app", {"FLATPAK_ID=com.anthropic.claudefordesktop"});
  proc.add(15, "other", "/app/bin/other", {"FLATPAK_ID=com.openai.chat.beta"});
  fs::create_directories(proc.root() / "16");  // a process that went away while listed

  EXPECT_EQ(sample_agents(ProcessTable(proc.root())),
            (std::set<std::string>{"chatgpt", "claude", "claude-code"}));
  EXPECT_TRUE(sample_agents(ProcessTable(proc.root() / "missing")).empty());
}

TEST(ProcessScan, TellsInputToolsFromScriptingTools) {
  struct Case {
    const char* exe;
    std::vector<std::string> environ;
    bool allowed;
  };
  const Case cases[] = {
      {"/usr/libexec/ibus-x11", {}, true},
      {"/usr/libexec/ibus-x11 (deleted)", {}, true},
      {"/opt/Logi/options", {"FLATPAK_ID=com.Logi.Options"}, true},
      {"/opt/tablet/driver", {"GIO_LAUNCHED_DESKTOP_FILE=/x/com.wacom.TabletDriver.desktop"}, true},
      // A scripting tool is refused by its id even inside an allowed folder...
      {"/usr/libexec/helper", {"FLATPAK_ID=com.Apple.SystemEvents"}, false},
      // ...and by its path wherever it lies.
      {"/usr/libexec/xdotool", {}, false},
      {"/usr/local/bin/OSAScript", {}, false},
      {"/System/Library/CoreServices/System Events.app/Contents/MacOS/System Events", {}, false},
      {"/System/Library/CoreServices/Tablet", {}, true},
      {"/usr/bin/xdotool", {}, false},
      {"/usr/bin/python3", {}, false},
      {"", {}, false},  // the executable cannot be read
  };
  FakeProc proc;
  pid_t pid = 100;
  for (const Case& c : cases) {
    proc.add(++pid, "p", c.exe, c.environ);
    EXPECT_EQ(is_allowed_source(ProcessTable(proc.root()), pid), c.allowed) << c.exe;
  }
}

TEST(ProcessScan, ReadsTheRealProcFolder) {
  // A command-line agent is known by the name it was started under: a link named like one.
  FakeProc folder;  // only used as a scratch folder here
  const fs::path agent = folder.root() / "openclaw";
  fs::create_symlink("/bin/sleep", agent);
  auto child = spawn_process({agent.string(), "60"}, SpawnOptions{.search_path = false});
  ASSERT_TRUE(child) << child.error();
  const ProcessTable processes;
  // The name changes when the child has started the program.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (processes.name(child->pid()) != "openclaw" &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(processes.name(child->pid()), "openclaw");
  EXPECT_TRUE(sample_agents(processes).contains("openclaw"));
  child->kill();
  child->wait();

  EXPECT_EQ(processes.executable(getpid()), fs::read_symlink("/proc/self/exe").string());
  EXPECT_FALSE(is_allowed_source(processes, getpid()));
  EXPECT_FALSE(processes.name(-1));
}

// ---- reading what the X server recorded ----

// Little-endian request and event bytes, as a client and server of this machine write them.
struct Bytes {
  std::vector<std::uint8_t> data;
  Bytes& u8(std::uint8_t v) {
    data.push_back(v);
    return *this;
  }
  Bytes& u16(std::uint16_t v, bool swapped = false) {
    return swapped ? u8(static_cast<std::uint8_t>(v >> 8)).u8(static_cast<std::uint8_t>(v))
                   : u8(static_cast<std::uint8_t>(v)).u8(static_cast<std::uint8_t>(v >> 8));
  }
  Bytes& u32(std::uint32_t v) {
    return u16(static_cast<std::uint16_t>(v)).u16(static_cast<std::uint16_t>(v >> 16));
  }
  Bytes& zeros(std::size_t n) {
    data.insert(data.end(), n, 0);
    return *this;
  }
};

constexpr std::uint8_t kXtest = 132;

// A FakeInput request: 9 words, the event type in byte 4.
Bytes& fake_input(Bytes& b, std::uint8_t type, bool swapped = false) {
  return b.u8(kXtest).u8(2).u16(9, swapped).u8(type).zeros(31);
}
// A SendEvent request: 11 words, the event's type in byte 12.
Bytes& send_event(Bytes& b, std::uint8_t event_type) {
  return b.u8(25).u8(0).u16(11).u32(1).u32(0).u8(event_type).zeros(31);
}

std::vector<InputEvent::Type> faked(const Bytes& b, bool swapped = false,
                                    std::uint8_t xtest = kXtest) {
  std::vector<InputEvent::Type> types;
  x11::read_requests(b.data, swapped, xtest, [&](InputEvent::Type t) { types.push_back(t); });
  return types;
}

TEST(RecordedRequests, FakedKeysAndPointerEventsAreFound) {
  using enum InputEvent::Type;
  Bytes b;
  fake_input(b, 2);                     // key press
  fake_input(b, 4);                     // button press (the wheel too)
  fake_input(b, 6);                     // motion
  b.u8(kXtest).u8(1).u16(2).u32(0);     // another XTEST request
  send_event(b, 33);                    // a client message: no input
  send_event(b, 0x80 | 3);              // a key release, marked as sent
  b.u8(72).u8(0).u16(0).u32(3).u32(0);  // a big request: its length in the next word
  fake_input(b, 3);
  EXPECT_EQ(faked(b), (std::vector{synthetic_key, synthetic_pointer, synthetic_pointer,
                                   synthetic_key, synthetic_key}));

  // Without XTEST on the server, nothing is taken for a FakeInput.
  Bytes only_fake;
  fake_input(only_fake, 2);
  EXPECT_TRUE(faked(only_fake, false, 0).empty());
}

TEST(RecordedRequests, LengthsAreReadInTheClientsByteOrder) {
  Bytes b;
  fake_input(b, 2, true);
  fake_input(b, 5, true);
  EXPECT_EQ(faked(b, true),
            (std::vector{InputEvent::Type::synthetic_key, InputEvent::Type::synthetic_pointer}));
}

TEST(RecordedRequests, ATruncatedRequestEndsTheReading) {
  Bytes b;
  fake_input(b, 2);
  b.u8(kXtest).u8(2).u16(9).u8(2).zeros(10);  // says 36 bytes, has 16
  EXPECT_EQ(faked(b).size(), 1u);
  Bytes zero_length;
  zero_length.u8(1).u8(0).u16(0).u32(0).u32(0);  // a big request of length 0
  EXPECT_TRUE(faked(zero_length).empty());
}

// A core device event: type, detail, time, root position.
Bytes& device_event(Bytes& b, std::uint8_t type, std::uint8_t detail, std::uint32_t time,
                    std::int16_t x, std::int16_t y) {
  return b.u8(type)
      .u8(detail)
      .u16(0)
      .u32(time)
      .u32(1)
      .u32(0)
      .u32(0)
      .u16(static_cast<std::uint16_t>(x))
      .u16(static_cast<std::uint16_t>(y))
      .zeros(8);
}

TEST(RecordedDeviceEvents, MovesAndButtonPressesButNotTheWheel) {
  Bytes b;
  device_event(b, 6, 0, 1000, -5, 700);
  device_event(b, 4, 1, 1001, 10, 20);
  device_event(b, 4, 4, 1002, 30, 40);  // wheel
  device_event(b, 4, 7, 1002, 30, 40);  // wheel
  device_event(b, 5, 1, 1003, 10, 20);  // release
  device_event(b, 4, 8, 1004, 50, 60);  // a side button
  device_event(b, 0x80 | 6, 0, 1005, 1, 2);
  b.zeros(10);  // a partial event is left alone
  std::vector<InputEvent> events;
  x11::ServerClock clock;
  x11::read_device_events(b.data, clock, [&](const InputEvent& e) { events.push_back(e); });
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].type, InputEvent::Type::move);
  EXPECT_EQ(events[0].location.x, -5);
  EXPECT_EQ(events[0].location.y, 700);
  EXPECT_EQ(events[0].time, 1000 * kMs);
  EXPECT_EQ(events[1].type, InputEvent::Type::press);
  EXPECT_EQ(events[1].location.x, 10);
  EXPECT_EQ(events[2].type, InputEvent::Type::press);
  EXPECT_EQ(events[2].location.y, 60);
  EXPECT_EQ(events[3].time, 1005 * kMs);
}

TEST(RecordedDeviceEvents, TheServerClockIsUnwrapped) {
  x11::ServerClock clock;
  EXPECT_EQ(clock.nanoseconds(0xFFFFFFF0u), 0xFFFFFFF0ull * kMs);
  EXPECT_EQ(clock.nanoseconds(0xFFFFFFE0u), 0xFFFFFFE0ull * kMs);  // earlier, no wrap
  EXPECT_EQ(clock.nanoseconds(0x10u), (0x1'0000'0010ull) * kMs);
  EXPECT_EQ(clock.nanoseconds(0x20u), (0x1'0000'0020ull) * kMs);
}

// ---- the watch ----

// Hands the watch the events a test queued, as the X11 backend would.
class ScriptedInput final : public InputSource {
 public:
  struct Script {
    std::mutex lock;
    std::deque<InputEvent> events;
    bool broken = false;
    std::chrono::steady_clock::time_point last_wait;  // when the watch thread last waited
  };
  explicit ScriptedInput(std::shared_ptr<Script> script) : script_(std::move(script)) {}

  bool wait(std::chrono::milliseconds timeout, int wake_fd,
            const std::function<void(const InputEvent&)>& sink) override {
    std::deque<InputEvent> events;
    {
      std::lock_guard held(script_->lock);
      if (script_->broken) return false;
      script_->last_wait = std::chrono::steady_clock::now();
      events.swap(script_->events);
    }
    for (const InputEvent& event : events) sink(event);
    if (events.empty()) {
      pollfd wake{.fd = wake_fd, .events = POLLIN, .revents = 0};
      poll(&wake, 1, static_cast<int>(std::min(timeout, std::chrono::milliseconds(20)).count()));
    }
    return true;
  }

 private:
  std::shared_ptr<Script> script_;
};

constexpr pid_t kOwnPid = 7;
constexpr pid_t kAgent = 500;      // no readable executable: never allowed
constexpr pid_t kInputTool = 501;  // a system helper

InputEvent synthetic(InputEvent::Type type, std::optional<pid_t> source) {
  InputEvent event;
  event.type = type;
  event.source = source;
  return event;
}
InputEvent key(std::optional<pid_t> source = kAgent) {
  return synthetic(InputEvent::Type::synthetic_key, source);
}
InputEvent pointer(std::optional<pid_t> source = kAgent) {
  return synthetic(InputEvent::Type::synthetic_pointer, source);
}
InputEvent move(double x, double y, std::uint64_t time) {
  InputEvent event;
  event.type = InputEvent::Type::move;
  event.location = {x, y};
  event.time = time;
  return event;
}
InputEvent press(double x, double y) {
  InputEvent event;
  event.type = InputEvent::Type::press;
  event.location = {x, y};
  return event;
}

class WatchTest : public ::testing::Test {
 protected:
  WatchTest() { proc.add(kInputTool, "ibus-x11", "/usr/libexec/ibus-x11"); }

  std::unique_ptr<AiWatch> make_watch(bool with_input = true) {
    AiWatch::Dependencies dependencies{.processes = ProcessTable(proc.root()),
                                       .input = nullptr,
                                       .own_pid = kOwnPid,
                                       .sample_interval = 50ms};
    if (with_input) {
      dependencies.input = [script = script] { return std::make_unique<ScriptedInput>(script); };
    } else {
      dependencies.input = [] { return std::unique_ptr<InputSource>(); };
    }
    return std::make_unique<AiWatch>(std::move(dependencies));
  }

  // Starts a watch and waits until its input is watched.
  std::unique_ptr<AiWatch> started_watch() {
    auto watch = make_watch();
    watch->start();
    EXPECT_TRUE(poll_until([&] { return watch->input_checked(); }));
    return watch;
  }

  static bool poll_until(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  static void feed(AiWatch& watch, const InputEvent& event, int times = 1) {
    for (int i = 0; i < times; ++i) watch.handle(event);
  }

  // Three straight 300-pixel strokes, each ended by a press where it ended.
  static void straight_strokes(AiWatch& watch) {
    std::uint64_t t = 0;
    for (int stroke = 0; stroke < 3; ++stroke) {
      const double y = 100.0 + stroke * 50;
      for (int i = 0; i < 12; ++i) feed(watch, move(i * 300.0 / 11, y, t += 10 * kMs));
      feed(watch, press(300, y));
    }
  }

  // Three clicks, each far from the one before.
  static void jumping_clicks(AiWatch& watch) {
    feed(watch, press(0, 0));
    feed(watch, press(500, 0));
    feed(watch, press(500, 500));
    feed(watch, press(0, 500));
  }

  FakeProc proc;
  std::shared_ptr<ScriptedInput::Script> script = std::make_shared<ScriptedInput::Script>();
};

TEST_F(WatchTest, WithoutAStartTheVerdictSaysTheInputWasNotChecked) {
  auto watch = make_watch();
  EXPECT_EQ(watch->finish(), "input:unchecked");
  EXPECT_EQ(watch->finish(), "input:unchecked");
}

TEST_F(WatchTest, ATakeWithNothingFoundIsClear) {
  auto watch = started_watch();
  feed(*watch, move(10, 10, 0));
  feed(*watch, press(20, 20));
  EXPECT_EQ(watch->finish(), "clear");
  EXPECT_EQ(watch->finish(), "clear");  // a second finish repeats the verdict
}

TEST_F(WatchTest, InputThatCannotBeWatchedLeavesTheTakeUnchecked) {
  proc.add(20, "codex");
  auto tried = std::make_shared<std::atomic<bool>>(false);
  AiWatch watch(AiWatch::Dependencies{.processes = ProcessTable(proc.root()),
                                      .input =
                                          [tried] {
                                            tried->store(true);
                                            return std::unique_ptr<InputSource>();
                                          },
                                      .own_pid = kOwnPid});
  watch.start();
  // The first sample is taken before the input is tried.
  ASSERT_TRUE(poll_until([&] { return tried->load(); }));
  EXPECT_EQ(watch.finish(), "app:codex,input:unchecked");
}

TEST_F(WatchTest, FinishBeforeTheInputIsWatchedIsUnchecked) {
  // The backend is still starting when the take ends.
  auto release = std::make_shared<std::atomic<bool>>(false);
  AiWatch watch(
      AiWatch::Dependencies{.processes = ProcessTable(proc.root()),
                            .input = [release, script = script]() -> std::unique_ptr<InputSource> {
                              while (!release->load()) std::this_thread::sleep_for(1ms);
                              return std::make_unique<ScriptedInput>(script);
                            },
                            .own_pid = kOwnPid});
  watch.start();
  EXPECT_EQ(watch.finish(), "input:unchecked");
  release->store(true);
  EXPECT_FALSE(watch.input_checked());  // a finished take stays unchecked
}

TEST_F(WatchTest, SyntheticInputCountsFromItsThreshold) {
  struct Case {
    const char* name;
    int pointer_events;
    int key_events;
    const char* verdict;
  };
  const Case cases[] = {
      {"below both", 2, 19, "clear"},
      {"third pointer event", 3, 0, "input:synthetic"},
      {"twentieth key event", 0, 20, "input:synthetic"},
  };
  for (const Case& c : cases) {
    auto watch = started_watch();
    feed(*watch, pointer(), c.pointer_events);
    feed(*watch, key(), c.key_events);
    EXPECT_EQ(watch->finish(), c.verdict) << c.name;
  }
}

TEST_F(WatchTest, OnlyOtherProgramsThatAreNoInputToolsCount) {
  struct Case {
    const char* name;
    std::optional<pid_t> source;
    const char* verdict;
  };
  const Case cases[] = {
      {"own process", kOwnPid, "clear"},
      {"input tool", kInputTool, "clear"},
      {"another program", kAgent, "input:synthetic"},
      {"a program that cannot be named", std::nullopt, "input:synthetic"},
  };
  for (const Case& c : cases) {
    auto watch = started_watch();
    feed(*watch, key(c.source), 30);
    feed(*watch, pointer(c.source), 30);
    EXPECT_EQ(watch->finish(), c.verdict) << c.name;
  }
}

TEST_F(WatchTest, AProcessIsJudgedOncePerTake) {
  auto watch = started_watch();
  feed(*watch, key(kInputTool));
  proc.remove(kInputTool);  // would now read as not allowed
  feed(*watch, key(kInputTool), 30);
  EXPECT_EQ(watch->finish(), "clear");

  watch->start();  // a new take judges afresh
  ASSERT_TRUE(poll_until([&] { return watch->input_checked(); }));
  feed(*watch, key(kInputTool), 30);
  EXPECT_EQ(watch->finish(), "input:synthetic");
}

TEST_F(WatchTest, ScriptedInputReachesTheVerdictThroughTheWatchThread) {
  auto watch = started_watch();
  {
    std::lock_guard held(script->lock);
    for (int i = 0; i < 3; ++i) script->events.push_back(pointer());
    std::uint64_t t = 0;
    for (int stroke = 0; stroke < 3; ++stroke) {
      for (int i = 0; i < 12; ++i) script->events.push_back(move(0, i * 25.0, t += kMs));
      t += 200 * kMs;  // a pause ends each stroke
    }
  }
  ASSERT_TRUE(poll_until([&] { return watch->events_handled() >= 39; }));
  EXPECT_EQ(watch->finish(), "input:synthetic,path:linear");
}

TEST_F(WatchTest, ABrokenInputSourceLeavesTheTakeUnchecked) {
  auto watch = started_watch();
  feed(*watch, key(), 30);
  {
    std::lock_guard held(script->lock);
    script->broken = true;
  }
  ASSERT_TRUE(poll_until([&] { return !watch->input_checked(); }));
  EXPECT_EQ(watch->finish(), "input:synthetic,input:unchecked");
}

TEST_F(WatchTest, PausedInputIsNotCountedAndPausingEndsTheStroke) {
  auto watch = started_watch();
  watch->set_paused(true);
  feed(*watch, key(), 30);
  feed(*watch, pointer(), 30);
  straight_strokes(*watch);
  jumping_clicks(*watch);
  watch->set_paused(false);
  EXPECT_EQ(watch->finish(), "clear");

  // Each pause and resume judges the stroke so far and forgets the last location: three strokes
  // on one line, each cut by a pause, count three times (as one stroke they would count once),
  // and a click right after a resume is no jump however far it is.
  watch->start();
  ASSERT_TRUE(poll_until([&] { return watch->input_checked(); }));
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 12; ++i) feed(*watch, move(i * 30.0, 0, i * kMs));
    watch->set_paused(true);
    watch->set_paused(false);
  }
  for (int round = 0; round < 3; ++round) {
    feed(*watch, move(0, 0, 0));
    watch->set_paused(true);
    watch->set_paused(false);
    feed(*watch, press(900, 900));
  }
  EXPECT_EQ(watch->finish(), "path:linear");
}

TEST_F(WatchTest, AgentsAreSeenOnlyWhileTheTakeRunsUnpaused) {
  auto watch = started_watch();
  proc.add(30, "openclaw");
  watch->set_paused(true);
  watch->sample_apps();
  proc.remove(30);
  watch->set_paused(false);
  watch->sample_apps();
  EXPECT_EQ(watch->finish(), "clear");

  proc.add(31, "codex");
  watch->start();
  ASSERT_TRUE(poll_until([&] { return watch->input_checked(); }));
  proc.remove(31);
  proc.add(32, "claude");
  watch->sample_apps();
  EXPECT_EQ(watch->finish(), "app:claude-code,app:codex");
}

TEST_F(WatchTest, TheWatchSamplesAgainWhileItRuns) {
  auto watch = started_watch();
  proc.add(33, "codex");
  // The thread samples whenever a wait ends past the sampling time (every 50 ms here), before
  // it waits again: a wait that begins two intervals after the process appeared follows a
  // sample that saw it.
  const auto added = std::chrono::steady_clock::now();
  ASSERT_TRUE(poll_until([&] {
    std::lock_guard held(script->lock);
    return script->last_wait >= added + 100ms;
  }));
  EXPECT_EQ(watch->finish(), "app:codex");
}

TEST_F(WatchTest, AllElevenTagsMakeTheLongestVerdict) {
  proc.add(40, "claude");
  proc.add(41, "codex");
  proc.add(42, "openclaw");
  proc.add(43, "a", "/a", {"FLATPAK_ID=com.anthropic.claudefordesktop"});
  proc.add(44, "b", "/b", {"FLATPAK_ID=com.openai.chat"});
  proc.add(45, "c", "/c", {"FLATPAK_ID=com.openai.atlas"});
  proc.add(46, "d", "/d", {"FLATPAK_ID=ai.perplexity.comet"});
  auto watch = make_watch(false);
  watch->start();
  watch->sample_apps();
  feed(*watch, pointer(), 3);
  straight_strokes(*watch);
  jumping_clicks(*watch);
  const std::string verdict = watch->finish();
  EXPECT_EQ(verdict,
            "app:atlas,app:chatgpt,app:claude,app:claude-code,app:codex,app:comet,app:openclaw,"
            "input:synthetic,input:unchecked,path:linear,path:teleport");
  EXPECT_EQ(verdict.size(), 139u);
}

TEST_F(WatchTest, ASecondStartDuringATakeChangesNothing) {
  auto watch = started_watch();
  feed(*watch, key(), 20);
  watch->start();
  EXPECT_EQ(watch->finish(), "input:synthetic");
  // finish keeps the counts; the next start clears them.
  watch->start();
  ASSERT_TRUE(poll_until([&] { return watch->input_checked(); }));
  EXPECT_EQ(watch->finish(), "clear");
}

}  // namespace
}  // namespace tavrin::capture
