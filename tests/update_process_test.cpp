// The self-update with real processes: an installed copy of this version (laid out by
// `cmake --install`) starts under the virtual display, finds the next version at the stand-in's
// update endpoint, downloads it over https, verifies it, swaps its folder in and restarts into it.
// A tampered archive or signature leaves the installed version running and untouched.
//
// The page has no update panel here: the installed program embeds a small driver page that makes
// the two update commands' calls as the panel makes them and reports each answer to the stand-in,
// whose request log the test reads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "process_test_support.h"
#include "tavrin/base/encoding.h"
#include "tavrin/base/fd.h"
#include "tavrin/base/json.h"
#include "tavrin/base/process.h"
#include "tavrin/config.h"
#include "tavrin/test_support/temp_folder.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavrin::testing::eventually;
using tavrin::testing::read_file;
using tavrin::testing::session_env;
using tavrin::testing::start_session_bus;

void write_file(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i] == '+' ? ' ' : text[i];
    }
  }
  return out;
}

// Every file of a tree with its content, to prove it unchanged.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) out[e.path().lexically_relative(root).string()] = read_file(e.path());
  }
  return out;
}

struct Report {
  std::string step;
  Json value;
};

class UpdateProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
    root_ = dir_ / "opt" / "tavrin";

    // The installed copy: the install rules' folder, with the driver page's program of this
    // version in it. A build without the page cannot be installed.
    auto installed =
        run_process({"cmake", "--install", TAVRIN_BUILD_DIR, "--prefix", root_.string(),
                     "--component", "app", "--strip"},
                    {.stdout_path = dir_ / "install.out", .stderr_path = dir_ / "install.err"});
    ASSERT_TRUE(installed);
    if (!installed->success() &&
        read_file(dir_ / "install.err").find("placeholder page") != std::string::npos)
      GTEST_SKIP() << "a build without the page";
    ASSERT_TRUE(installed->success()) << read_file(dir_ / "install.err");
    ASSERT_TRUE(fs::is_regular_file(root_ / ".tavrin-install"));
    ASSERT_TRUE(fs::is_regular_file(root_ / "lib" / "libTavrinCapture.so"));
    fs::remove(root_ / "bin" / "tavrin-recorder");
    ASSERT_TRUE(run_ok(
        {"strip", "-o", (root_ / "bin" / "tavrin-recorder").string(), TAVRIN_UPDATE_DRIVER}));

    // The next version's archive, signed with the local build's key by the release script.
    const fs::path next = dir_ / "next";
    fs::copy(root_, next, fs::copy_options::recursive);
    fs::remove(next / "bin" / "tavrin-recorder");
    ASSERT_TRUE(
        run_ok({"strip", "-o", (next / "bin" / "tavrin-recorder").string(), TAVRIN_UPDATE_NEXT}));
    archive_name_ = std::string("tavrin-recorder-") + TAVRIN_NEXT_VERSION + ".tar.gz";
    ASSERT_TRUE(run_ok({"tar", "-C", next.string(), "-czf", (dir_ / archive_name_).string(), "."}));

    // The stand-in, with its https service on a certificate made for this test only.
    ASSERT_TRUE(run_ok({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                        "ec_paramgen_curve:P-256", "-nodes", "-keyout", (dir_ / "key.pem").string(),
                        "-out", (dir_ / "cert.pem").string(), "-days", "2", "-subj",
                        "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"}));
    auto standin = spawn_process(
        {"node", TAVRIN_STANDIN_SCRIPT, "--site-port", "3000", "--auth-port", "0", "--tls-port",
         "0", "--tls-cert", (dir_ / "cert.pem").string(), "--tls-key", (dir_ / "key.pem").string()},
        {.stdout_path = "/dev/null", .stderr_path = dir_ / "standin.err"});
    ASSERT_TRUE(standin) << standin.error();
    standin_ = std::move(*standin);
    ASSERT_TRUE(eventually([&] {
      const std::string text = read_file(dir_ / "standin.err");
      const auto at = text.find("secure web service ");
      if (at == std::string::npos || text.find('\n', at) == std::string::npos) return false;
      secure_ = text.substr(at + 19, text.find('\n', at) - at - 19);
      return true;
    })) << read_file(dir_ / "standin.err");

    ASSERT_TRUE(
        run_ok({"node", TAVRIN_RELEASE_SCRIPT, "--archive", (dir_ / archive_name_).string(),
                "--version", TAVRIN_NEXT_VERSION, "--pubkey", std::string(config::kUpdatePubkey),
                "--secret-key", TAVRIN_TEST_KEYS_DIR "/update-test-secret.pem", "--url",
                secure_ + "/releases/" + archive_name_, "--notes", "Next", "--manifest",
                (dir_ / "latest.json").string()}));

    auto address = start_session_bus(dir_, bus_);
    ASSERT_TRUE(address) << address.error();
    fs::create_directories(dir_ / "home");
    env_ = session_env(*address, dir_ / "home");
    env_.push_back("TMPDIR=" + (dir_ / "home").string());
    // The local build trusts the stand-in's certificate through this variable only.
    env_.push_back("TAVRIN_UPDATE_CA_FILE=" + (dir_ / "cert.pem").string());
  }

  void TearDown() override {
    if (app_.pid() > 0 && !app_.try_wait()) {
      app_.kill(SIGKILL);
      app_.wait();
    }
    for (Child* child : {&bus_, &standin_}) {
      if (child->pid() > 0) {
        child->kill();
        child->wait();
      }
    }
  }

  bool run_ok(const std::vector<std::string>& args) {
    auto status =
        run_process(args, {.stdout_path = dir_ / "run.out", .stderr_path = dir_ / "run.err"});
    if (!status || !status->success()) {
      ADD_FAILURE() << args[0] << ": " << read_file(dir_ / "run.err");
      return false;
    }
    return true;
  }

  // Puts `archive` up as the release and `manifest` at the endpoint of this machine.
  void offer(const std::string& archive, Json manifest) {
    write_file(dir_ / "upload.tar.gz", archive);
    ASSERT_TRUE(run_ok({"curl", "-sf", "-o", "/dev/null", "-X", "PUT", "--data-binary",
                        "@" + (dir_ / "upload.tar.gz").string(),
                        "http://127.0.0.1:3000/__standin/releases/" + archive_name_}));
    Json body = {{"platform", std::string("linux-") + TAVRIN_ARCH}, {"manifest", manifest}};
    ASSERT_TRUE(run_ok({"curl", "-sf", "-o", "/dev/null", "-H", "content-type: application/json",
                        "--data-binary", body.dump(), "http://127.0.0.1:3000/__standin/update"}));
    ASSERT_TRUE(run_ok({"curl", "-sf", "-o", "/dev/null", "-X", "POST",
                        "http://127.0.0.1:3000/__standin/log/clear"}));
  }
  Json manifest() { return *parse_json(read_file(dir_ / "latest.json")); }
  std::string archive() { return read_file(dir_ / archive_name_); }

  // The driver page's reports so far, in order.
  std::vector<Report> reports() {
    std::vector<Report> out;
    auto fetched = run_process({"curl", "-sf", "-o", (dir_ / "log.json").string(),
                                "http://127.0.0.1:3000/__standin/log?service=site"},
                               {.stdout_path = "/dev/null", .stderr_path = "/dev/null"});
    if (!fetched || !fetched->success()) return out;
    auto log = parse_json(read_file(dir_ / "log.json"));
    if (!log || !log->is_array()) return out;
    constexpr std::string_view kPrefix = "/__update-driver/";
    for (const auto& entry : *log) {
      const std::string path = entry.value("path", "");
      if (!path.starts_with(kPrefix)) continue;
      const std::string query = entry.value("query", "");
      auto value =
          parse_json(percent_decoded(query.substr(std::min<std::size_t>(3, query.size()))));
      out.push_back({path.substr(kPrefix.size()), value ? *value : Json()});
    }
    return out;
  }
  std::optional<Report> last_report() {
    auto all = reports();
    return all.empty() ? std::nullopt : std::optional(all.back());
  }

  void launch() {
    auto child = spawn_process(
        {(root_ / "bin" / "tavrin-recorder").string()},
        {.stdout_path = dir_ / "app.out", .stderr_path = dir_ / "app.err", .env = env_});
    ASSERT_TRUE(child) << child.error();
    app_ = std::move(*child);
  }
  bool running() { return app_.pid() > 0 && !app_.try_wait().has_value(); }

  std::vector<std::string> beside_root() {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(root_.parent_path())) out.push_back(e.path().filename());
    return out;
  }

  tavrin::testing::TempFolder folder_;
  const fs::path dir_ = folder_.path();
  fs::path root_;
  std::string archive_name_, secure_;
  Child standin_, bus_, app_;
  std::vector<std::string> env_;
};

TEST_F(UpdateProcessTest, TheInstalledVersionFindsTheNextOneSwapsItInAndRestartsIntoIt) {
  offer(archive(), manifest());
  // The install folder holds a whole program at every moment of the update.
  std::atomic<bool> stop = false, gap = false;
  std::thread watcher([&] {
    while (!stop) {
      struct stat st {};
      if (::lstat((root_ / "bin" / "tavrin-recorder").c_str(), &st) != 0 ||
          ::lstat((root_ / "lib" / "libTavrinCapture.so").c_str(), &st) != 0 ||
          ::lstat((root_ / ".tavrin-install").c_str(), &st) != 0)
        gap = true;
      std::this_thread::sleep_for(1ms);
    }
  });
  launch();
  const pid_t pid = app_.pid();
  const bool restarted = eventually(
      [&] {
        auto r = last_report();
        return r && r->step == "checked" &&
               r->value.value("currentVersion", "") == TAVRIN_NEXT_VERSION;
      },
      240s);
  stop = true;
  watcher.join();
  ASSERT_TRUE(restarted) << read_file(dir_ / "app.err");

  // The first program was offered the next version; the same process now runs the next program
  // from the same path, and is offered nothing.
  auto all = reports();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].value.dump(), std::string(R"({"currentVersion":")") + TAVRIN_VERSION +
                                     R"(","configured":true,"update":{"version":")" +
                                     TAVRIN_NEXT_VERSION + R"(","notes":"Next"}})");
  EXPECT_EQ(all[1].value["update"], Json(nullptr));
  EXPECT_TRUE(running());
  EXPECT_EQ(app_.pid(), pid);
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/exe"),
            root_ / "bin" / "tavrin-recorder");
  EXPECT_EQ(read_file(root_ / "bin" / "tavrin-recorder"),
            read_file(dir_ / "next" / "bin" / "tavrin-recorder"));
  EXPECT_FALSE(gap);
  // The old tree went once the new one was in place: nothing but the install folder is left.
  EXPECT_EQ(beside_root(), std::vector<std::string>{"tavrin"});
}

TEST_F(UpdateProcessTest, ATamperedArchiveOrSignatureLeavesTheInstalledVersionRunning) {
  const auto before = snapshot(root_);
  std::string tampered = archive();
  tampered[tampered.size() / 2] ^= 0x01;
  // The signature file with its trusted comment changed: the global signature no longer holds.
  Json resigned = manifest();
  auto minisig = decode_base64(resigned["signature"].get<std::string>());
  ASSERT_TRUE(minisig);
  std::string sig_text(minisig->begin(), minisig->end());
  sig_text.replace(sig_text.find("timestamp:") + 10, 1, "9");
  resigned["signature"] = encode_base64(sig_text);

  struct Case {
    const char* what;
    std::string archive;
    Json manifest;
  } cases[] = {{"tampered archive", tampered, manifest()},
               {"tampered signature", archive(), resigned}};
  for (const auto& c : cases) {
    offer(c.archive, c.manifest);
    launch();
    ASSERT_TRUE(
        eventually([&] { return last_report() && last_report()->step == "install-failed"; }, 180s))
        << c.what << ": " << read_file(dir_ / "app.err");
    const Json failed = last_report()->value;
    EXPECT_EQ(failed["error"], "The update could not be downloaded or verified. Try again.")
        << c.what;
    for (const auto& phase : failed["phases"]) EXPECT_EQ(phase, "downloading") << c.what;
    EXPECT_NE(read_file(dir_ / "app.err").find("Update download/verification failed: "),
              std::string::npos)
        << c.what;
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(running()) << c.what;
    EXPECT_EQ(snapshot(root_), before) << c.what;
    EXPECT_EQ(beside_root(), std::vector<std::string>{"tavrin"}) << c.what;
    app_.kill(SIGTERM);
    app_.wait();
  }
}

TEST_F(UpdateProcessTest, ACopyRunFromTheBuildFolderDownloadsTheUpdateAndSaysItCannotInstallIt) {
  offer(archive(), manifest());
  auto child = spawn_process(
      {TAVRIN_UPDATE_DRIVER},
      {.stdout_path = dir_ / "app.out", .stderr_path = dir_ / "app.err", .env = env_});
  ASSERT_TRUE(child) << child.error();
  app_ = std::move(*child);
  ASSERT_TRUE(
      eventually([&] { return last_report() && last_report()->step == "install-failed"; }, 180s))
      << read_file(dir_ / "app.err");
  const Json failed = last_report()->value;
  EXPECT_EQ(failed["error"], "The update could not be installed. Try again.");
  EXPECT_EQ(failed["phases"].back(), "installing");
  EXPECT_NE(read_file(dir_ / "app.err")
                .find("Update installation failed: this copy of Tavrin was "
                      "not installed from an update archive"),
            std::string::npos)
      << read_file(dir_ / "app.err");
  EXPECT_TRUE(running());
}

TEST(UpdateProcessNetwork, TheStandInsAddressesAreTheTestsOwn) {
  // Another copy of Tavrin (tools/run) may hold the stand-in's fixed port on the machine.
  // The runner (CTest) stays outside; the wrapper says whether it made a namespace.
  const char* how = std::getenv("TAVRIN_PRIVATE_NETWORK");
  if (how && std::string_view(how) == "0") GTEST_SKIP() << "no private network namespace here";
  EXPECT_STREQ(how, "1") << "the update tests run without their network wrapper";
  std::error_code ec;
  const fs::path outside = fs::read_symlink("/proc/" + std::to_string(::getppid()) + "/ns/net", ec);
  if (!ec) {
    EXPECT_NE(fs::read_symlink("/proc/self/ns/net"), outside);
  }
}

TEST_F(UpdateProcessTest, TheNextStartRemovesTheFolderOfAnInstallThatWasEnded) {
  // An install ended while it unpacked leaves its staging folder beside the install folder; one
  // that another instance is filling right now is locked and stays.
  const fs::path ended = root_.parent_path() / ".tavrin.update-Ab12Cd";
  const fs::path filling = root_.parent_path() / ".tavrin.update-Ef34Gh";
  for (const auto& folder : {ended, filling}) {
    fs::create_directories(folder / "lib");
    write_file(folder / "lib" / "libTavrinCapture.so", std::string(1 << 20, 'x'));
  }
  UniqueFd lock(::open(filling.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(lock && ::flock(lock.get(), LOCK_EX) == 0);
  launch();
  ASSERT_TRUE(eventually([&] { return last_report().has_value(); }, 180s))
      << read_file(dir_ / "app.err");
  EXPECT_FALSE(fs::exists(ended));
  EXPECT_TRUE(fs::exists(filling / "lib" / "libTavrinCapture.so"));
  EXPECT_TRUE(running());
}

}  // namespace
}  // namespace tavrin
