// The executable as a user runs it: it starts in the menu bar with no window shown, stays up,
// shows its panel when launched again, refuses to start beside a copy of another session on the
// same library (until that copy ends, a crash included), ends on SIGTERM, answers --list-windows
// without starting, and refuses --automation (and the inspector's variables) when built without
// it. Each test gets a private home folder and a session bus of its own.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "process_test_support.h"
#include "tavrin/base/fd.h"
#include "tavrin/base/json.h"
#include "tavrin/base/process.h"
#include "tavrin/test_support/temp_folder.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavrin::testing::eventually;
using tavrin::testing::read_file;
using tavrin::testing::session_env;
using tavrin::testing::start_session_bus;

class AppProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
    // A private session bus.
    auto address = start_session_bus(home_, bus_);
    ASSERT_TRUE(address) << address.error();
    env_ = session_env(*address, home_);
  }

  void TearDown() override {
    for (auto& app : apps_) {
      if (app.pid() <= 0) continue;
      if (!app.try_wait()) {
        app.kill(SIGKILL);
        app.wait();
      }
    }
    if (bus_.pid() > 0) {
      bus_.kill();
      bus_.wait();
    }
  }

  Child& launch(const std::string& program, std::vector<std::string> args = {}) {
    args.insert(args.begin(), program);
    auto child = spawn_process(
        args, {.stdout_path = home_ / "app.out", .stderr_path = home_ / "app.err", .env = env_});
    EXPECT_TRUE(child) << (child ? "" : child.error());
    apps_.push_back(child ? std::move(*child) : Child());
    return apps_.back();
  }

  // The X windows of a process (only the shown ones, or all of them), found by xdotool. A window
  // that was never shown has no X window yet; the status item's fallback icon and the
  // application's leader window exist from the setup on.
  std::vector<std::string> windows(pid_t pid, bool only_visible) {
    std::vector<std::string> args = {"xdotool", "search", "--all"};
    if (only_visible) args.push_back("--onlyvisible");
    args.insert(args.end(), {"--pid", std::to_string(pid), "--name", "."});
    auto out = home_ / "xdotool.out";
    auto status = run_process(args, {.stdout_path = out, .stderr_path = "/dev/null"});
    std::vector<std::string> ids;
    if (!status) return ids;
    std::istringstream lines(read_file(out));
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty()) ids.push_back(line);
    }
    return ids;
  }

  bool bus_name_has_owner(const std::string& name) {
    auto out = home_ / "dbus-send.out";
    auto status = run_process(
        {"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
         "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:" + name},
        {.stdout_path = out, .stderr_path = "/dev/null", .env = env_});
    EXPECT_TRUE(status && status->success());
    return read_file(out).find("boolean true") != std::string::npos;
  }

  static bool running(Child& child) { return child.pid() > 0 && !child.try_wait().has_value(); }

  // Waits for a launch that refuses to start: it ends with status 1, having said only `said`.
  void expect_refusal(Child& app, const std::string& said,
                      std::chrono::milliseconds within = std::chrono::seconds(20)) {
    std::optional<ExitStatus> ended;
    EXPECT_TRUE(eventually([&] { return (ended = app.try_wait()).has_value(); }, within))
        << "it runs: " << read_file(home_ / "app.err");
    if (!ended) return;  // TearDown ends it
    EXPECT_EQ(ended->code, 1) << "signal " << ended->signal;
    EXPECT_EQ(read_file(home_ / "app.err"), said);
  }

  tavrin::testing::TempFolder folder_;
  const fs::path home_ = folder_.path();
  Child bus_;
  std::vector<std::string> env_;
  std::vector<Child> apps_;
};

TEST_F(AppProcessTest, StartsInTheMenuBarWithNoWindowShownAndReopensThePanel) {
  Child& app = launch(TAVRIN_RECORDER_PLACEHOLDER);
  // The setup has run (the status item exists)...
  ASSERT_TRUE(eventually([&] { return !windows(app.pid(), false).empty(); }))
      << read_file(home_ / "app.err");
  // ...and the hidden panel's page loads and asks its question meanwhile: nothing shows up and
  // the process stays.
  std::this_thread::sleep_for(3s);
  EXPECT_TRUE(windows(app.pid(), true).empty());
  ASSERT_TRUE(running(app)) << read_file(home_ / "app.err");
  // Nothing it does not use was started on the bus for it: the desktop portal, which a start-up
  // that asks for it waits for before any window exists.
  EXPECT_FALSE(bus_name_has_owner("org.freedesktop.portal.Desktop"));

  // Launching it again hands over to the running one, which shows its panel.
  auto second = run_process({TAVRIN_RECORDER_PLACEHOLDER},
                            {.stdout_path = "/dev/null", .stderr_path = "/dev/null", .env = env_});
  ASSERT_TRUE(second && second->success());
  EXPECT_TRUE(eventually([&] { return !windows(app.pid(), true).empty(); }));
  EXPECT_TRUE(running(app));

  // SIGTERM ends it in order.
  app.kill(SIGTERM);
  auto status = app.wait();
  EXPECT_TRUE(status.success()) << "code " << status.code << " signal " << status.signal;
}

TEST_F(AppProcessTest, ASecondCopyOnTheSameDataFolderFromAnotherSessionRefusesToStart) {
  Child& first = launch(TAVRIN_RECORDER_PLACEHOLDER);
  ASSERT_TRUE(eventually([&] { return !windows(first.pid(), false).empty(); }))
      << read_file(home_ / "app.err");

  // Another login of the same user (a remote shell, say): the same home, another session bus, so
  // the running copy cannot be asked to show its panel.
  const fs::path other = home_ / "other-login";
  fs::create_directories(other);
  Child other_bus;
  auto address = start_session_bus(other, other_bus);
  ASSERT_TRUE(address) << address.error();
  const auto other_env = session_env(*address, home_);
  auto start_other = [&](const std::string& name) {
    return spawn_process({TAVRIN_RECORDER_PLACEHOLDER}, {.stdout_path = other / (name + ".out"),
                                                         .stderr_path = other / (name + ".err"),
                                                         .env = other_env});
  };
  auto second = start_other("second");
  ASSERT_TRUE(second) << second.error();
  std::optional<ExitStatus> ended;
  EXPECT_TRUE(eventually([&] { return (ended = second->try_wait()).has_value(); }, 30s))
      << "the second copy is still running";
  if (ended) {
    EXPECT_EQ(ended->code, 1) << "signal " << ended->signal;
    const std::string said = read_file(other / "second.err");
    EXPECT_NE(said.find("Tavrin is already running for this user"), std::string::npos) << said;
    EXPECT_NE(said.find((home_ / "data" / "art.tavrin.recorder").string()), std::string::npos)
        << said;
  } else {
    second->kill(SIGKILL);
    second->wait();
  }
  EXPECT_TRUE(running(first));

  // A copy that crashed holds nothing: the next start from the other login runs.
  first.kill(SIGKILL);
  first.wait();
  auto third = start_other("third");
  ASSERT_TRUE(third) << third.error();
  apps_.push_back(std::move(*third));
  Child& after_crash = apps_.back();
  EXPECT_TRUE(eventually([&] { return !windows(after_crash.pid(), false).empty(); }))
      << read_file(other / "third.err");
  EXPECT_TRUE(running(after_crash)) << read_file(other / "third.err");
  after_crash.kill(SIGTERM);
  after_crash.wait();
  other_bus.kill();
  other_bus.wait();
}

// Content in the lock file that is not the ending mark of a live process (anything's text, or
// the mark of a copy that has ended, read before the next copy cleared it) holds no launch: a
// launch from another session is refused at once, as beside any running copy.
TEST_F(AppProcessTest, ALockFileNamingNoEndingCopyHoldsNoLaunch) {
  Child& first = launch(TAVRIN_RECORDER_PLACEHOLDER);
  ASSERT_TRUE(eventually([&] { return !windows(first.pid(), false).empty(); }))
      << read_file(home_ / "app.err");
  const fs::path lock = home_ / "data" / "art.tavrin.recorder" / "instance.lock";
  // A process that has ended, as the copy that wrote a mark has.
  auto gone = spawn_process({"true"}, {});
  ASSERT_TRUE(gone) << gone.error();
  const pid_t gone_pid = gone->pid();
  gone->wait();

  const fs::path other = home_ / "other-login";
  fs::create_directories(other);
  Child other_bus;
  auto address = start_session_bus(other, other_bus);
  ASSERT_TRUE(address) << address.error();
  for (const std::string content :
       {std::string("ending\n"), "ending " + std::to_string(gone_pid) + " 1\n"}) {
    SCOPED_TRACE(content);
    std::ofstream(lock, std::ios::trunc) << content;
    auto second =
        spawn_process({TAVRIN_RECORDER_PLACEHOLDER}, {.stdout_path = other / "second.out",
                                                      .stderr_path = other / "second.err",
                                                      .env = session_env(*address, home_)});
    ASSERT_TRUE(second) << second.error();
    std::optional<ExitStatus> ended;
    EXPECT_TRUE(eventually([&] { return (ended = second->try_wait()).has_value(); }, 15s))
        << "the launch is still waiting: " << read_file(other / "second.err");
    if (!ended) {
      second->kill(SIGKILL);
      second->wait();
      continue;
    }
    EXPECT_EQ(ended->code, 1);
    const std::string said = read_file(other / "second.err");
    EXPECT_NE(said.find("Tavrin is already running for this user"), std::string::npos) << said;
    EXPECT_EQ(said.find("waiting for the Tavrin that is ending"), std::string::npos) << said;
  }
  EXPECT_TRUE(running(first));
  other_bus.kill();
  other_bus.wait();
}

// A launch given a session bus that does not answer (an environment kept from a session that has
// ended) would run with no status item and out of a second launch's reach: it says so and ends.
TEST_F(AppProcessTest, ALaunchOnASessionBusThatDoesNotAnswerSaysSoAndEnds) {
  const std::string address = "unix:path=" + (home_ / "no-bus").string();
  env_ = session_env(address, home_);
  expect_refusal(launch(TAVRIN_RECORDER_PLACEHOLDER),
                 "Tavrin did not start: the session bus it was launched on (" + address +
                     ") does not answer. Launch it again from a running session.\n",
                 15s);
}

// A session bus that goes no further than `answers`: it accepts connections and then says
// nothing, or authenticates them and then says nothing, or closes them once authenticated.
class FakeBus {
 public:
  enum class Answers { nothing, auth_then_nothing, auth_then_closes };

  FakeBus(const fs::path& path, Answers answers) : answers_(answers) {
    listener_ = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (!listener_ ||
        ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_.get(), 64) != 0 || ::pipe2(stop_, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "the fake bus could not listen at " << path;
      return;
    }
    // Connections that only wait are left in the listener's backlog.
    if (answers_ != Answers::nothing) thread_ = std::thread([this] { serve(); });
  }
  ~FakeBus() {
    if (thread_.joinable()) {
      (void)!::write(stop_[1], "x", 1);
      thread_.join();
    }
    for (int fd : stop_) {
      if (fd >= 0) ::close(fd);
    }
  }

 private:
  // Answers the lines of the authentication (the client's first byte, a nul, is dropped).
  void serve() {
    std::vector<pollfd> polled = {{stop_[0], POLLIN, 0}, {listener_.get(), POLLIN, 0}};
    std::vector<UniqueFd> clients;
    std::map<int, std::string> pending;
    while (::poll(polled.data(), polled.size(), -1) > 0 && !(polled[0].revents & POLLIN)) {
      if (polled[1].revents & POLLIN) {
        clients.emplace_back(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        polled.push_back({clients.back().get(), POLLIN, 0});
      }
      for (std::size_t i = 2; i < polled.size(); ++i) {
        if (!(polled[i].revents & POLLIN)) continue;
        char chunk[512];
        const ssize_t n = ::read(polled[i].fd, chunk, sizeof chunk);
        if (n <= 0) {
          polled[i].fd = -1;  // ignored by poll from now on
          continue;
        }
        std::string& text = pending[polled[i].fd];
        text.append(chunk, n);
        for (std::size_t end; (end = text.find("\r\n")) != std::string::npos;) {
          std::string line = text.substr(0, end);
          text.erase(0, end + 2);
          if (!line.empty() && line[0] == '\0') line.erase(0, 1);
          std::string reply;
          if (line == "AUTH")
            reply = "REJECTED EXTERNAL\r\n";
          else if (line == "AUTH EXTERNAL")
            reply = "DATA\r\n";
          else if (line.starts_with("AUTH") || line.starts_with("DATA"))
            reply = "OK 0123456789abcdef0123456789abcdef\r\n";
          else if (line == "NEGOTIATE_UNIX_FD")
            reply = "AGREE_UNIX_FD\r\n";
          else if (line == "BEGIN" && answers_ == Answers::auth_then_closes) {
            ::shutdown(polled[i].fd, SHUT_RDWR);
            polled[i].fd = -1;
            break;
          }
          if (!reply.empty()) (void)!::write(polled[i].fd, reply.data(), reply.size());
        }
      }
    }
  }

  Answers answers_;
  UniqueFd listener_;
  int stop_[2] = {-1, -1};
  std::thread thread_;
};

// A session bus that takes the connection and never answers (at all, or after the
// authentication), or that closes it once authenticated, would hold the start for ever with no
// window and no word; so would the accessibility bus, which GTK's bridge waits on as the start sets
// GTK up: the start waits for either a few seconds at most, then says so and ends.
TEST_F(AppProcessTest, ALaunchOnABusThatStopsAnsweringEndsWithinItsBound) {
  const struct {
    const char* name;
    FakeBus::Answers answers;
  } answers[] = {{"never answers", FakeBus::Answers::nothing},
                 {"answers the authentication only", FakeBus::Answers::auth_then_nothing},
                 {"closes once authenticated", FakeBus::Answers::auth_then_closes}};
  const fs::path socket = home_ / "fake-bus";
  const std::string address = "unix:path=" + socket.string();
  const std::vector<std::string> session = env_;
  for (const std::string which : {"session bus", "accessibility bus"}) {
    for (const auto& c : answers) {
      SCOPED_TRACE(which + " that " + c.name);
      fs::remove(socket);
      FakeBus bus(socket, c.answers);
      if (which == "session bus") {
        env_ = session_env(address, home_);
      } else {
        // The bridge runs (whatever the test's own environment says), on the bus given to it by
        // the environment.
        env_ = session;
        std::erase(env_, "NO_AT_BRIDGE=1");
        env_.push_back("NO_AT_BRIDGE=0");
        env_.push_back("AT_SPI_BUS_ADDRESS=" + address);
      }
      const auto began = std::chrono::steady_clock::now();
      expect_refusal(launch(TAVRIN_RECORDER_PLACEHOLDER),
                     "Tavrin did not start: the " + which + " it was launched on (" + address +
                         ") does not answer. Launch it again from a running session.\n");
      EXPECT_LT(std::chrono::steady_clock::now() - began, 15s);
    }
  }
}

// While the start waits on a bus that does not answer, a TERM (a service manager, tools/run) or
// an INT (Ctrl+C) ends it at once, by that signal: nothing has started that could be kept.
TEST_F(AppProcessTest, ASignalEndsAStartThatWaitsOnTheSessionBus) {
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sigabbrev_np(signal));
    const fs::path socket = home_ / "fake-bus";
    fs::remove(socket);
    FakeBus bus(socket, FakeBus::Answers::nothing);
    env_ = session_env("unix:path=" + socket.string(), home_);
    Child& app = launch(TAVRIN_RECORDER_PLACEHOLDER);
    // Well within the bus's bound, and long enough for the start to reach its wait.
    std::this_thread::sleep_for(1500ms);
    ASSERT_TRUE(running(app)) << read_file(home_ / "app.err");
    app.kill(signal);
    std::optional<ExitStatus> ended;
    EXPECT_TRUE(eventually([&] { return (ended = app.try_wait()).has_value(); }, 2s))
        << "the signal did not end it";
    if (ended) {
      EXPECT_EQ(ended->signal, signal) << "code " << ended->code;
    }
  }
}

// A launch finds the library held by a copy that is ending (here this test, which holds the lock
// and writes its own ending mark) while the display it was given does not answer: it says that the
// display does not answer, at once, not after waiting that it ended with that copy.
TEST_F(AppProcessTest, ALaunchWhoseDisplayDoesNotAnswerIsToldSoAlsoBesideAnEndingCopy) {
  const fs::path data = home_ / "data" / "art.tavrin.recorder";
  fs::create_directories(data);
  UniqueFd lock(::open((data / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(lock);
  ASSERT_EQ(::flock(lock.get(), LOCK_EX | LOCK_NB), 0);
  const std::string stat = read_file("/proc/self/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 1));
  std::string start;
  for (int i = 3; i <= 22; ++i) fields >> start;
  const std::string mark = "ending " + std::to_string(::getpid()) + " " + start + "\n";
  ASSERT_EQ(::write(lock.get(), mark.data(), mark.size()), static_cast<ssize_t>(mark.size()));

  env_.push_back("DISPLAY=:4242");
  Child& app = launch(TAVRIN_RECORDER_PLACEHOLDER);
  // The ending copy ends a moment later.
  std::this_thread::sleep_for(1500ms);
  lock.reset();
  expect_refusal(app,
                 "Tavrin did not start: the display it was launched on (:4242) does not answer. "
                 "Launch it again from a running session.\n");
}

// Something other than a file where the lock file belongs would let two copies run on one
// library (a link: each locks another file; a folder: none locks anything): the start refuses,
// naming the path and what lies there.
TEST_F(AppProcessTest, SomethingOtherThanAFileInTheLockFilesPlaceRefusesTheStart) {
  const fs::path data = home_ / "data" / "art.tavrin.recorder";
  const fs::path lock = data / "instance.lock";
  struct Case {
    const char* what;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"a symbolic link",
       [&] {
         std::ofstream(home_ / "elsewhere.lock") << "";
         fs::create_symlink(home_ / "elsewhere.lock", lock);
       }},
      {"a symbolic link to nothing", [&] { fs::create_symlink(home_ / "nothing.lock", lock); }},
      {"a folder", [&] { fs::create_directory(lock); }},
      {"a named pipe", [&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(data);
    fs::create_directories(data);
    fs::permissions(data, fs::perms::owner_all, fs::perm_options::replace);
    c.make();
    Child& app = launch(TAVRIN_RECORDER_PLACEHOLDER);
    std::optional<ExitStatus> ended;
    EXPECT_TRUE(eventually([&] { return (ended = app.try_wait()).has_value(); }, 15s))
        << "it runs: " << read_file(home_ / "app.err");
    if (!ended) continue;  // TearDown ends it
    EXPECT_EQ(ended->code, 1) << "signal " << ended->signal;
    EXPECT_EQ(read_file(home_ / "app.err"),
              "Tavrin cannot start: " + lock.string() + " is " + c.what +
                  ", not a file. Tavrin keeps its lock file there, to run once on this library; "
                  "remove it, then start Tavrin again.\n");
  }
}

TEST_F(AppProcessTest, TheRealPageLoadsAndAsksForThePanelWhileSignedOut) {
  // The page's module scripts run from the embedded table, call the executable (open_window) and
  // the panel shows: the user must sign in first.
  Child& app = launch(TAVRIN_RECORDER);
  EXPECT_TRUE(eventually([&] { return !windows(app.pid(), true).empty(); }, 120s))
      << read_file(home_ / "app.err");
  EXPECT_TRUE(running(app));
  app.kill(SIGTERM);
  EXPECT_TRUE(app.wait().success());
}

// The takes under `folder`, however deep.
std::vector<fs::path> takes_under(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (it->path().extension() == ".mp4") found.push_back(it->path());
  }
  return found;
}

// INT (Ctrl+C in a terminal), TERM (a service manager) and HUP (the terminal closed) during a take
// end Tavrin as "Quit Tavrin" does: the take keeps what a Stop keeps (a playable file, its facts
// with the time it recorded and the input watch's verdict, its seal), and the process ends with
// status 0.
class AppSignalTest : public AppProcessTest, public ::testing::WithParamInterface<int> {};

TEST_P(AppSignalTest, ASignalDuringATakeEndsTavrinInOrderWithAPlayableTake) {
  const int signal = GetParam();
  // The window to record, drawing 15 times a second; its commands come through a pipe this test
  // holds open.
  const fs::path commands = home_ / "window-commands";
  ASSERT_EQ(::mkfifo(commands.c_str(), 0600), 0);
  UniqueFd to_window(::open(commands.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(to_window);
  auto window = spawn_process(
      {TAVRIN_TEST_WINDOW, "--size", "320", "240", "--title", "Capture driver target"},
      {.stdin_path = commands, .stdout_path = home_ / "window.out", .stderr_path = "/dev/null"});
  ASSERT_TRUE(window) << window.error();
  apps_.push_back(std::move(*window));
  ASSERT_TRUE(eventually([&] { return read_file(home_ / "window.out").starts_with("window "); }));
  const std::string animate = "animate 15\n";
  ASSERT_EQ(::write(to_window.get(), animate.data(), animate.size()),
            static_cast<ssize_t>(animate.size()));

  Child& app = launch(TAVRIN_RECORDER_CAPTURE_DRIVER);
  ASSERT_TRUE(eventually([&] { return takes_under(home_).size() == 1; }, 120s))
      << read_file(home_ / "app.err");
  std::this_thread::sleep_for(6s);
  ASSERT_TRUE(running(app)) << read_file(home_ / "app.err");

  app.kill(signal);
  ASSERT_TRUE(eventually([&] { return !running(app); }, 60s));
  const ExitStatus status = app.wait();
  EXPECT_TRUE(status.success()) << "code " << status.code << " signal " << status.signal;

  const auto takes = takes_under(home_);
  ASSERT_EQ(takes.size(), 1u);
  const fs::path out = home_ / "ffprobe.out";
  auto probed =
      run_process({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                   "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", takes[0].string()},
                  {.stdout_path = out, .stderr_path = home_ / "ffprobe.err"});
  ASSERT_TRUE(probed && probed->success()) << read_file(home_ / "ffprobe.err");
  EXPECT_GT(std::stoi(read_file(out)), 0) << read_file(out);

  // No page counted the take's time: the executable did.
  const auto facts = parse_json(read_file(fs::path(takes[0]).replace_extension("json")));
  ASSERT_TRUE(facts && facts->is_object()) << read_file(home_ / "app.err");
  ASSERT_TRUE(facts->contains("seconds") && (*facts)["seconds"].is_number_unsigned());
  EXPECT_GE((*facts)["seconds"].get<std::uint64_t>(), 5u);
  EXPECT_LE((*facts)["seconds"].get<std::uint64_t>(), 8u);
  ASSERT_TRUE(facts->contains("aiUse") && (*facts)["aiUse"].is_string()) << facts->dump();
  EXPECT_FALSE((*facts)["aiUse"].get<std::string>().empty());
  EXPECT_TRUE(fs::is_regular_file(home_ / "data" / "art.tavrin.recorder" / "seals" /
                                  takes[0].parent_path().filename() /
                                  (takes[0].filename().string() + ".seal.json")))
      << read_file(home_ / "app.err");
}

INSTANTIATE_TEST_SUITE_P(QuitSignals, AppSignalTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(sigabbrev_np(info.param));
                         });

TEST_F(AppProcessTest, TheStartupProbeGetsTheMomentOfThePagesFirstMessageOnce) {
  // Builds with automation (every build but Release) write it for the start-up benchmark.
  timespec before{};
  clock_gettime(CLOCK_MONOTONIC, &before);
  const fs::path probe = home_ / "probe";
  env_.push_back("TAVRIN_STARTUP_PROBE=" + probe.string());
  Child& app = launch(TAVRIN_RECORDER);
  ASSERT_TRUE(eventually([&] { return read_file(probe).ends_with("\n"); }, 120s))
      << read_file(home_ / "app.err");
  const std::string first = read_file(probe);
  const long long at = std::stoll(first);
  EXPECT_GT(at, static_cast<long long>(before.tv_sec) * 1000000000LL + before.tv_nsec);
  // Later messages leave it as it is.
  fs::remove(probe);
  std::this_thread::sleep_for(2s);
  EXPECT_FALSE(fs::exists(probe));
  EXPECT_TRUE(running(app));
}

TEST_F(AppProcessTest, ListWindowsAnswersWithoutStartingTheApplication) {
  for (std::vector<std::string> args :
       {std::vector<std::string>{"--list-windows"}, {"--list-windows", "extra"}}) {
    args.insert(args.begin(), TAVRIN_RECORDER);
    auto status = run_process(
        args, {.stdout_path = home_ / "list.out", .stderr_path = home_ / "list.err", .env = env_});
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0) << read_file(home_ / "list.err");
    // One line of JSON: the list of windows.
    std::string out = read_file(home_ / "list.out");
    EXPECT_TRUE(out.starts_with("[") && out.ends_with("]\n")) << out;
    EXPECT_EQ(out.find('\n'), out.size() - 1);
  }
  // Another spelling is no option: the application starts.
  Child& app = launch(TAVRIN_RECORDER_PLACEHOLDER, {"--LIST-windows"});
  EXPECT_TRUE(eventually([&] { return !windows(app.pid(), false).empty(); }));
  EXPECT_TRUE(running(app));
}

TEST_F(AppProcessTest, ABuildWithoutAutomationRefusesTheFlag) {
  // WebKitWebDriver starts the program with the flag somewhere among its arguments.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"--automation"}, {"extra", "--automation"}}) {
    args.insert(args.begin(), TAVRIN_RECORDER_NO_AUTOMATION);
    auto status = run_process(
        args, {.stdout_path = home_ / "out", .stderr_path = home_ / "err", .env = env_});
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 2);
    EXPECT_EQ(read_file(home_ / "err"),
              "--automation is not available in this build; builds configured with "
              "-DTAVRIN_AUTOMATION=ON allow it\n");
    EXPECT_EQ(read_file(home_ / "out"), "");
  }
  // Without the flag the same build starts.
  Child& app = launch(TAVRIN_RECORDER_NO_AUTOMATION);
  EXPECT_TRUE(eventually([&] { return !windows(app.pid(), false).empty(); }))
      << read_file(home_ / "app.err");
  EXPECT_TRUE(running(app));
}

TEST_F(AppProcessTest, TheDataAndCacheFoldersArePrivateAlsoWhenTheyWereLooser) {
  // Made looser before (by hand, or by another program under a loose umask).
  const fs::path data = home_ / "data" / "art.tavrin.recorder";
  const fs::path cache = home_ / "cache" / "art.tavrin.recorder";
  fs::create_directories(data);
  fs::create_directories(cache / "webkit");
  fs::permissions(data, fs::perms(0755));
  fs::permissions(cache, fs::perms(0777));
  fs::permissions(cache / "webkit", fs::perms(0755));
  Child& app = launch(TAVRIN_RECORDER_PLACEHOLDER);
  ASSERT_TRUE(eventually([&] { return !windows(app.pid(), false).empty(); }))
      << read_file(home_ / "app.err");
  for (const fs::path& folder : {data, data / "webkit", cache, cache / "webkit"}) {
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms(0700)) << folder;
  }
}

// A loopback port that was free a moment ago.
int free_port() {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return 0;
  return ntohs(address.sin_port);
}

bool listens(int port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return fd && ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

TEST_F(AppProcessTest, ABuildWithoutAutomationServesNoInspectorWhateverItsEnvironmentSays) {
  // The remote inspector runs script in the page, which holds the device key's signing command.
  // The build with automation does serve it when asked: the probe sees a server when there is one.
  struct Case {
    const char* program;
    bool serves;
  } cases[] = {{TAVRIN_RECORDER_NO_AUTOMATION, false}, {TAVRIN_RECORDER, true}};
  for (const auto& c : cases) {
    const int http = free_port(), socket = free_port();
    ASSERT_TRUE(http > 0 && socket > 0 && http != socket);
    auto env = env_;
    env_.push_back("WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:" + std::to_string(http));
    env_.push_back("WEBKIT_INSPECTOR_SERVER=127.0.0.1:" + std::to_string(socket));
    Child& app = launch(c.program);
    env_ = std::move(env);
    // The web context exists once the setup has run (the status item's window is there).
    ASSERT_TRUE(eventually([&] { return !windows(app.pid(), false).empty(); }))
        << read_file(home_ / "app.err");
    if (c.serves) {
      // With both set, WebKit starts the HTTP one.
      EXPECT_TRUE(eventually([&] { return listens(http); }, 20s)) << c.program;
    } else {
      std::this_thread::sleep_for(3s);
      EXPECT_FALSE(listens(http)) << c.program;
      EXPECT_FALSE(listens(socket)) << c.program;
    }
    EXPECT_TRUE(running(app));
    app.kill(SIGTERM);
    app.wait();
  }
}

}  // namespace
}  // namespace tavrin
