// The two update commands against a loopback web server, with real signed archives installed
// into a temporary install folder.
#include "updates/update_commands.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "fixtures.h"
#include "shell/json/page_json.h"
#include "tavrin/config.h"
#include "tavrin/test_support/temp_folder.h"
#include "updates/install.h"

namespace tavrin::updates {
namespace {

using namespace testing;
namespace fs = std::filesystem;
using Kind = Entry::Kind;

// Every file below `root` with its content (links as "-> target"), to prove a tree unchanged.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  // Walks the tree without following folder symlinks, so a link to a folder is recorded by its
  // target alone and what lies behind it is not compared; keys are paths relative to `root`, so
  // two trees at different places compare equal.
  for (auto& e : fs::recursive_directory_iterator(root)) {
    auto rel = e.path().lexically_relative(root).string();
    if (e.is_symlink())
      out[rel] = "-> " + fs::read_symlink(e.path()).string();
    else if (e.is_regular_file())
      out[rel] = read_file(e.path());
    else
      out[rel] = "/";
  }
  // Folders and anything that is neither a link nor a regular file map to "/", so a change of kind
  // shows up as a changed value.
  return out;
}

// Each test gets its own temporary folder, loopback server, freshly generated key, update state
// and environment, so no offered update, progress event or error text carries over between tests.
class UpdateCommands : public ::testing::Test {
 protected:
  // The server starts first and must answer before anything else is built; the install tree,
  // marker included, is written and snapshotted before any update can run, so `before_` is the
  // state every failed install must leave behind.
  void SetUp() override {
    dir_ = folder_.path();
    server_ = std::make_unique<TestServer>(dir_ / "srv");
    // ASSERT in SetUp ends the test; the server's own error output is printed to show why it did
    // not come up.
    ASSERT_TRUE(server_->ok()) << read_file(dir_ / "srv" / "server.err");
    root_ = dir_ / "opt" / "tavrin";
    write_file(root_ / kExecutablePath, "old program");
    // The old executable is made runnable so the install folder looks like a working install
    // before the swap.
    fs::permissions(root_ / kExecutablePath, fs::perms(0755));
    write_file(root_ / "lib" / "libold.so", "old library");
    // An empty marker file; ChecksDownloadsSwapsInAndRestarts expects it still present after the
    // new tree replaces the old one.
    write_file(root_ / kInstallMarker, "");
    before_ = snapshot(root_);

    // The endpoint keeps the {{target}} and {{arch}} placeholders as a configuration would; the
    // server answers the /velmo/<target>-<arch>/latest.json route from srv/manifest.json.
    env_.plugins =
        plugins(server_->https("/velmo/{{target}}-{{arch}}/latest.json"), key_.config_pubkey());
    env_.current_version = "0.1.0";
    env_.updater.ca_file = server_->ca_file();
    // Lets the loopback plain-http endpoint of ALocalEndpointOverPlainHttpIsAsked be asked; a
    // download URL over plain http is still refused in CheckFailuresKeepThePendingUpdate.
    env_.updater.allow_loopback_http = true;
    // `recording_` has three states: false lets an install go on, true gives "Stop recording
    // before updating." and nullopt gives "The recorder is busy." (InstallRefusalsUnderTheGuard).
    env_.has_recording = [this] { return recording_; };
    // Each progress report is stored in the JSON form the shell sends, so tests compare wire text;
    // the lock is shared with write_error, and `on_event_` runs while it is held.
    env_.emit_progress = [this](const UpdateProgress& progress) {
      const Json payload = shell::update_progress_json(progress);
      std::lock_guard lock(mutex_);
      events_.push_back(payload);
      if (on_event_) on_event_(payload);
    };
    // Always answers the fixture's install folder; ACopyNotInstalledFromAnArchiveIsNotReplaced
    // swaps this for the running program's folder.
    env_.install_root = [this] { return std::expected<fs::path, std::string>(root_); };
    // Counts restarts instead of relaunching, so a test can check exactly how many installs
    // reached the restart step.
    env_.restart = [this] { ++restarts_; };
    env_.write_error = [this](std::string_view line) {
      std::lock_guard lock(mutex_);
      errors_ += line;
    };
  }
  // Stops the node server process before the fixture and its temporary folder are destroyed.
  void TearDown() override { server_.reset(); }

  // `requireSignedVersion` is why a signature must carry a "version:" field matching the offer;
  // the cases of ABadSignatureStopsBeforeInstallingAndCanBeRetried depend on it.
  static Json plugins(const std::string& endpoint, const std::string& pubkey) {
    return Json{{"updater",
                 {{"endpoints", {endpoint}},
                  {"pubkey", pubkey},
                  {"requireSignedVersion", true},
                  {"windows", {{"installMode", "passive"}}}}}};
  }

  // Publishes `archive` as update.tar.gz and a manifest offering it.
  void publish(const std::string& version, const std::string& archive, const std::string& url_path,
               std::optional<std::string> signature = {}) {
    // The archive is always stored as srv/update.tar.gz; `url_path` only picks the server route
    // that serves it (/files, /chunked, /slow, /stall, /hops, /bursts or /to-http).
    write_file(dir_ / "srv" / "update.tar.gz", archive);
    // Without an explicit `signature`, the archive is signed with the fixture key and a trusted
    // comment naming `version`, which is what a valid offer needs.
    Json manifest = {
        {"version", version},
        {"notes", "Fixes"},
        {"pub_date", "2026-12-01T00:00:00Z"},
        {"url", server_->https(url_path)},
        {"signature", signature ? *signature : sign(key_, archive, {versioned(version)})}};
    // Writing the manifest is what makes the /velmo route offer the update; withdraw() removes it
    // so the route answers 204.
    write_file(dir_ / "srv" / "manifest.json", manifest.dump());
  }
  void withdraw() { fs::remove(dir_ / "srv" / "manifest.json"); }

  // Holds no lib/libold.so, so a full swap shows up as that file being gone; the library entry
  // keeps the default 0644 mode.
  static std::string new_release() {
    return make_tar_gz({{"bin/", Kind::Folder, "", 0755},
                        {"bin/tavrin-recorder", Kind::File, "new program", 0755},
                        {"lib/libnew.so", Kind::File, "new library"}});
  }

  // A release with 64 KiB that do not compress: a download of several pieces.
  static std::string large_release() {
    // A fixed seed keeps the noise the same on every run; 64 << 10 is 65536 bytes of mt19937
    // output truncated to char, which gzip cannot shrink much.
    std::mt19937 random(7);
    std::string noise(64 << 10, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    return make_tar_gz({{"bin/", Kind::Folder, "", 0755},
                        {"bin/tavrin-recorder", Kind::File, "new program", 0755},
                        {"share/noise", Kind::File, noise}});
  }

  // The answer of `ask` when it comes within `bound`; otherwise a failure, and the server is
  // started afresh so that the request ends.
  std::string within(std::chrono::seconds bound, std::function<std::string()> ask) {
    // The call runs on its own thread so a hung request cannot block the test past `bound`; get()
    // still waits for it, which is why the server is replaced on time-out: dropping the old server
    // ends the request so get() can return.
    auto answer = std::async(std::launch::async, std::move(ask));
    if (answer.wait_for(bound) == std::future_status::timeout) {
      ADD_FAILURE() << "no answer within " << bound.count() << " s";
      server_.reset();
      server_ = std::make_unique<TestServer>(dir_ / "srv");
    }
    return answer.get();
  }

  // Success is rendered as the shell's JSON and failure as "error: " plus the message, so each
  // outcome is one comparable string.
  std::string check_text(const std::string& window = "main") {
    auto answer = check_recorder_update(state_, env_, window);
    return answer ? shell::update_check_json(*answer).dump() : "error: " + answer.error();
  }
  // Any success value maps to "restarted"; whether restart actually ran is checked separately
  // through `restarts_`.
  std::string install_text(const std::string& window = "main") {
    auto answer = install_recorder_update(state_, env_, window);
    return answer ? "restarted" : "error: " + answer.error();
  }
  // Phase names of the stored progress events, in the order they were emitted.
  std::vector<std::string> phases() {
    std::vector<std::string> out;
    for (auto& e : events_) out.push_back(e["phase"].get<std::string>());
    return out;
  }
  // Takes the update guard and drops it within the same expression, so this only probes whether
  // the guard could be had.
  bool idle() { return ensure_updater_idle(state_).has_value(); }
  // Reads the offered version under the slot's lock; nullopt when no update is stored.
  std::optional<std::string> pending_version() {
    auto slot = state_.pending_update.lock();
    return *slot ? std::optional((*slot)->version) : std::nullopt;
  }
  // Offers the large release at `path` and has its download fail by the stall bound of
  // `stall_time`, well before its total time-out; the update stays offered, the install folder as
  // it was.
  void expect_download_stalls(std::chrono::seconds stall_time, const std::string& path) {
    // With a ten-minute request time-out, only the stall bound can end the transfer within
    // `stall_time * 3` (6 s for a 2 s bound, 84 s for 28 s).
    env_.updater.stall_time = stall_time;
    env_.updater.request_timeout = std::chrono::minutes(10);
    publish("0.2.0", large_release(), path);
    ASSERT_NE(check_text().find("0.2.0"), std::string::npos);
    EXPECT_EQ(within(stall_time * 3, [&] { return install_text(); }),
              "error: The update could not be downloaded or verified. Try again.");
    // The "moved less than" text shows the failure came from the rate rule of the stall bound and
    // not from another error.
    EXPECT_TRUE(
        errors_.starts_with("Update download/verification failed: the transfer moved less than "))
        << errors_;
    EXPECT_TRUE(idle());
    EXPECT_EQ(pending_version(), "0.2.0");
    EXPECT_EQ(snapshot(root_), before_);
    EXPECT_EQ(restarts_, 0);
  }
  // Names directly under opt; after any install, successful or not, only "tavrin" should remain,
  // with no staging folder left beside it.
  std::vector<std::string> leftovers() {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir_ / "opt")) out.push_back(e.path().filename());
    return out;
  }

  // Declared first so it exists before SetUp reads its path, and is destroyed after the server
  // that serves from it.
  tavrin::testing::TempFolder folder_;
  fs::path dir_, root_;
  std::unique_ptr<TestServer> server_;
  std::map<std::string, std::string> before_;
  KeyPair key_ = generate_key();
  UpdateState state_;
  UpdateEnvironment env_;
  // Three-state answer to has_recording; see the note in SetUp.
  std::optional<bool> recording_ = false;
  std::mutex mutex_;
  std::vector<Json> events_;
  // Called for each progress event while `mutex_` is held; empty unless a test sets it.
  std::function<void(const Json&)> on_event_;
  std::string errors_;
  int restarts_ = 0;
};

// One full pass: the check stores the offer, the install downloads it, verifies it, swaps the tree
// in and restarts.
TEST_F(UpdateCommands, ChecksDownloadsSwapsInAndRestarts) {
  const std::string archive = new_release();
  publish("0.2.0", archive, "/files/update.tar.gz");
  EXPECT_EQ(
      check_text(),
      R"({"currentVersion":"0.1.0","configured":true,"update":{"version":"0.2.0","notes":"Fixes"}})");
  EXPECT_EQ(pending_version(), "0.2.0");
  {
    auto slot = state_.pending_update.lock();
    // The stored offer carries a 900 s download time-out and the manifest's notes.
    EXPECT_EQ((*slot)->download_timeout, std::chrono::seconds(900));
    EXPECT_EQ((*slot)->notes, "Fixes");
  }

  // While the download runs, every other taker of the update guard is turned away.
  std::vector<std::string> during;
  // Acts only on the first progress event, so the three nested calls are made once, while the
  // download is known to be running.
  on_event_ = [&](const Json&) {
    if (!during.empty()) return;
    during.push_back(check_text());
    during.push_back(install_text());
    auto guard = ensure_updater_idle(state_);  // a recording start, relaunch or quit
    during.push_back(guard ? "granted" : guard.error());
  };
  EXPECT_EQ(install_text(), "restarted");
  EXPECT_EQ(during, (std::vector<std::string>{"error: Wait for the update to finish.",
                                              "error: Wait for the update to finish.",
                                              "Wait for the update to finish."}));
  EXPECT_EQ(restarts_, 1);
  ASSERT_GE(events_.size(), 2u);
  // The last event reports the installing phase with both counters equal to the archive size;
  // every earlier one is a downloading event with the same total.
  const std::uint64_t n = archive.size();
  EXPECT_EQ(events_.back().dump(), R"({"phase":"installing","downloaded":)" + std::to_string(n) +
                                       R"(,"total":)" + std::to_string(n) + "}");
  std::uint64_t last = 0;
  // `i + 1 < size` leaves out the final installing event; downloaded must rise strictly and end at
  // the full size.
  for (std::size_t i = 0; i + 1 < events_.size(); ++i) {
    EXPECT_EQ(events_[i]["phase"], "downloading");
    EXPECT_EQ(events_[i]["total"], n);
    EXPECT_GT(events_[i]["downloaded"].get<std::uint64_t>(), last);
    last = events_[i]["downloaded"].get<std::uint64_t>();
  }
  EXPECT_EQ(last, n);
  // The new tree replaced the old one whole, still marked as updatable, with nothing left beside.
  EXPECT_EQ(read_file(root_ / kExecutablePath), "new program");
  EXPECT_FALSE(fs::exists(root_ / "lib" / "libold.so"));
  EXPECT_TRUE(fs::exists(root_ / kInstallMarker));
  // Only the install folder is left in opt: no staging or backup folder remains beside it.
  EXPECT_EQ(leftovers(), std::vector<std::string>{"tavrin"});
  EXPECT_EQ(errors_, "");
}

// /chunked sends no Content-Length, so every downloading event has a null total; only the
// installing event, sent after the download ends, carries the size.
TEST_F(UpdateCommands, WithoutContentLengthTotalIsNullUntilInstalling) {
  const std::string archive = new_release();
  publish("0.2.0", archive, "/chunked/update.tar.gz");
  ASSERT_TRUE(check_recorder_update(state_, env_, "main"));
  EXPECT_EQ(install_text(), "restarted");
  ASSERT_GE(events_.size(), 2u);
  for (std::size_t i = 0; i + 1 < events_.size(); ++i) EXPECT_TRUE(events_[i]["total"].is_null());
  EXPECT_EQ(events_.back()["total"], archive.size());
  EXPECT_EQ(events_.back()["downloaded"], archive.size());
}

// Each signature fault must stop the install while still downloading, leave the offer stored and
// the tree untouched, and fail the same way when retried.
TEST_F(UpdateCommands, ABadSignatureStopsBeforeInstallingAndCanBeRetried) {
  const std::string archive = new_release();
  const KeyPair stranger = generate_key();
  struct Case {
    const char* what;
    std::string signature;
    const char* reason;
  } cases[] = {
      {"other version", sign(key_, archive, {versioned("0.1.9")}),
       "the signature is for version 0.1.9, not 0.2.0"},
      {"no version", sign(key_, archive), "the signature names no version"},
      {"other key", sign(stranger, archive, {versioned("0.2.0")}),
       "the signature was made with another key"},
      {"changed comment", sign(key_, archive, {versioned("0.2.0"), true}),
       "the signature's trusted comment does not verify"},
      {"other archive", sign(key_, archive + "x", {versioned("0.2.0")}),
       "the archive's signature does not verify"},
  };
  // Each case republishes the same archive with its own signature and checks again, so the stored
  // offer holds that signature.
  for (const auto& c : cases) {
    publish("0.2.0", archive, "/files/update.tar.gz", c.signature);
    ASSERT_TRUE(check_recorder_update(state_, env_, "main")) << c.what;
    // The second attempt reuses the stored offer, which proves a failed verification keeps it.
    for (int attempt = 0; attempt < 2; ++attempt) {  // a retry needs no new check
      // Cleared per attempt so each attempt's events and error text are judged alone.
      events_.clear();
      errors_.clear();
      EXPECT_EQ(install_text(), "error: The update could not be downloaded or verified. Try again.")
          << c.what;
      EXPECT_FALSE(events_.empty()) << c.what;
      // No "installing" event appears: verification fails before the installing phase starts.
      for (auto& phase : phases()) EXPECT_EQ(phase, "downloading") << c.what;
      EXPECT_EQ(errors_, std::string("Update download/verification failed: ") + c.reason + "\n");
      EXPECT_TRUE(idle()) << c.what;
      EXPECT_EQ(pending_version(), "0.2.0") << c.what;
    }
  }
  EXPECT_EQ(restarts_, 0);
  EXPECT_EQ(snapshot(root_), before_);
}

// Each archive is validly signed but unusable: no executable, an entry pointing outside the
// folder, or data that is not a tar.gz at all.
TEST_F(UpdateCommands, AFailedInstallLeavesTheInstalledVersionUntouched) {
  struct Case {
    const char* what;
    std::string archive;
    const char* reason;
  } cases[] = {
      {"no program", make_tar_gz({{"lib/libnew.so", Kind::File, "new"}}),
       "the archive holds no executable bin/tavrin-recorder"},
      {"escaping entry",
       make_tar_gz(
           {{"bin/tavrin-recorder", Kind::File, "new", 0755}, {"../evil", Kind::File, "x"}}),
       "the archive entry \"../evil\" leaves the folder"},
      {"not an archive", "signed, but not a tar.gz", "the archive cannot be read"},
  };
  for (const auto& c : cases) {
    publish("0.2.0", c.archive, "/files/update.tar.gz");
    ASSERT_TRUE(check_recorder_update(state_, env_, "main"));
    events_.clear();
    errors_.clear();
    EXPECT_EQ(install_text(), "error: The update could not be installed. Try again.") << c.what;
    // The failure comes after the download, so the last event is the installing phase.
    EXPECT_EQ(phases().back(), "installing") << c.what;
    EXPECT_TRUE(errors_.starts_with(std::string("Update installation failed: ") + c.reason))
        << errors_;
    EXPECT_TRUE(errors_.ends_with("\n"));
    // The old tree is unchanged and no staging folder is left in opt, even when unpacking began.
    EXPECT_EQ(snapshot(root_), before_) << c.what;
    EXPECT_EQ(leftovers(), std::vector<std::string>{"tavrin"}) << c.what;
    // Nothing may be written outside the install area for the "../evil" entry.
    EXPECT_FALSE(fs::exists(dir_ / "evil"));
    EXPECT_TRUE(idle());
    EXPECT_EQ(pending_version(), "0.2.0");
  }
  EXPECT_EQ(restarts_, 0);
}

// Only folders of the exact form .tavrin.update-XXXXXX (six characters, as from mkdtemp) that are
// real folders owned by this user are cleared before the next install.
TEST_F(UpdateCommands, StagingFoldersLeftByAnEndedInstallGoBeforeTheNextOne) {
  // What an install killed while unpacking leaves, and neighbours that only look like it.
  const fs::path opt = dir_ / "opt";
  // Stands for a half-unpacked staging folder; it matches the name form exactly and must be
  // removed.
  write_file(opt / ".tavrin.update-Ab12cd" / "bin" / "half", "half");
  fs::create_directories(opt / "elsewhere");
  write_file(opt / "elsewhere" / "keep", "keep");
  // A symlink of the right name form pointing at a real folder: the link must stay and the folder
  // behind it must keep its content.
  fs::create_directory_symlink(opt / "elsewhere", opt / ".tavrin.update-Link01");
  write_file(opt / ".tavrin.update-Ab12cdX" / "keep", "keep");     // not mkdtemp's length
  write_file(opt / ".tavrin-two.update-Ab12cd" / "keep", "keep");  // another install's
  // A regular file of the right name form, which must stay.
  write_file(opt / ".tavrin.update-Ef34gh", "a file");
  // Only root can hand a folder to another user ID, so this case runs only as root.
  if (::geteuid() == 0) {
    // Another user's folder of the same name form is not ours to remove.
    write_file(opt / ".tavrin.update-Other1" / "keep", "keep");
    ASSERT_EQ(::chown((opt / ".tavrin.update-Other1").c_str(), 4242, 4242), 0);
  }

  const std::string archive = new_release();
  publish("0.2.0", archive, "/files/update.tar.gz");
  ASSERT_NE(check_text().find("0.2.0"), std::string::npos);
  EXPECT_EQ(install_text(), "restarted");
  EXPECT_EQ(read_file(root_ / kExecutablePath), "new program");

  // Only the staging folder that matches every rule is gone; each neighbour below is kept.
  EXPECT_FALSE(fs::exists(opt / ".tavrin.update-Ab12cd"));
  EXPECT_TRUE(fs::is_symlink(opt / ".tavrin.update-Link01"));
  EXPECT_EQ(read_file(opt / "elsewhere" / "keep"), "keep");
  EXPECT_TRUE(fs::exists(opt / ".tavrin.update-Ab12cdX" / "keep"));
  EXPECT_TRUE(fs::exists(opt / ".tavrin-two.update-Ab12cd" / "keep"));
  EXPECT_TRUE(fs::is_regular_file(opt / ".tavrin.update-Ef34gh"));
  if (::geteuid() == 0) {
    EXPECT_TRUE(fs::exists(opt / ".tavrin.update-Other1" / "keep"));
  }
}

TEST_F(UpdateCommands, ACopyNotInstalledFromAnArchiveIsNotReplaced) {
  // The running test program's folder, which the expected error treats as not installed from an
  // update archive.
  env_.install_root = [] { return running_install_root(); };  // the test program's own folder
  publish("0.2.0", new_release(), "/files/update.tar.gz");
  ASSERT_TRUE(check_recorder_update(state_, env_, "main"));
  EXPECT_EQ(install_text(), "error: The update could not be installed. Try again.");
  EXPECT_TRUE(errors_.starts_with(
      "Update installation failed: this copy of Tavrin was not installed from an update archive"));
}

// A window other than "main" is refused before any network request, and no offer is stored.
TEST_F(UpdateCommands, OnlyTheMainWindowMayUpdate) {
  publish("0.2.0", new_release(), "/files/update.tar.gz");
  EXPECT_EQ(check_text("chooser"), "error: Open Settings to update Tavrin.");
  EXPECT_EQ(install_text("chooser"), "error: Open Settings to update Tavrin.");
  // requests() reads srv/requests.log, to which the server appends every request path.
  EXPECT_TRUE(server_->requests().empty());
  EXPECT_EQ(pending_version(), std::nullopt);
}

// An empty, all-whitespace or missing key counts as unconfigured: no request is made and install
// has no offer to use.
TEST_F(UpdateCommands, WithoutAKeyNothingIsAsked) {
  publish("0.2.0", new_release(), "/files/update.tar.gz");
  for (const char* blank : {"", "  \t\n"}) {
    env_.plugins["updater"]["pubkey"] = blank;
    EXPECT_EQ(check_text(), R"({"currentVersion":"0.1.0","configured":false,"update":null})");
  }
  env_.plugins["updater"].erase("pubkey");
  EXPECT_EQ(check_text(), R"({"currentVersion":"0.1.0","configured":false,"update":null})");
  EXPECT_TRUE(server_->requests().empty());
  EXPECT_EQ(install_text(), "error: Check for updates first.");
}

// After an offer is stored, every later failing check leaves it in place.
TEST_F(UpdateCommands, CheckFailuresKeepThePendingUpdate) {
  publish("0.2.0", new_release(), "/files/update.tar.gz");
  ASSERT_TRUE(check_recorder_update(state_, env_, "main"));

  // Offered over plain http: refused, nothing stored.
  Json manifest = parse_json(read_file(dir_ / "srv" / "manifest.json")).value();
  manifest["version"] = "0.3.0";
  // The download URL is moved to plain http on loopback; it is refused even though
  // `allow_loopback_http` is set, which only lets the endpoint use plain http.
  manifest["url"] = server_->http("/files/update.tar.gz");
  write_file(dir_ / "srv" / "manifest.json", manifest.dump());
  EXPECT_EQ(check_text(), "error: The update download must use a secure connection.");
  EXPECT_EQ(pending_version(), "0.2.0");
  EXPECT_EQ(errors_, "");

  // A malformed manifest, a failure status, an unreachable endpoint.
  write_file(dir_ / "srv" / "manifest.json", "{\"version\":");
  EXPECT_EQ(check_text(),
            "error: Updates could not be checked. Check your connection and try again.");
  EXPECT_TRUE(errors_.starts_with("Update check failed: the update manifest is not JSON"));
  EXPECT_TRUE(errors_.ends_with("\n"));
  errors_.clear();
  // A route the server does not serve, so the check gets a failure answer.
  env_.plugins = plugins(server_->https("/nothing-here"), key_.config_pubkey());
  EXPECT_EQ(check_text(),
            "error: Updates could not be checked. Check your connection and try again.");
  EXPECT_TRUE(errors_.starts_with("Update check failed: ")) << errors_;
  errors_.clear();
  // A certificate this updater does not trust.
  env_.plugins =
      plugins(server_->https("/velmo/{{target}}-{{arch}}/latest.json"), key_.config_pubkey());
  // Without the test certificate authority, the server's certificate cannot be verified and the
  // TLS connection fails.
  env_.updater.ca_file.reset();
  EXPECT_EQ(check_text(),
            "error: Updates could not be checked. Check your connection and try again.");
  EXPECT_EQ(pending_version(), "0.2.0");

  // Settings that cannot work: said at once, nothing on standard error.
  errors_.clear();
  // A plain-http endpoint that is not loopback is rejected from the settings alone, with no
  // request and nothing written to standard error.
  env_.plugins = plugins("http://updates.example/velmo/latest.json", key_.config_pubkey());
  EXPECT_EQ(check_text(), "error: Updates are not configured correctly in this build.");
  EXPECT_EQ(errors_, "");
  EXPECT_EQ(pending_version(), "0.2.0");
}

// A transfer that stops moving fails within the stall bound, long before its total time-out; the
// lock lifts, and the same update installs once the server sends again. A transfer that is slow
// but keeps moving outlasts the stall bound and completes.
TEST_F(UpdateCommands, AStalledTransferFailsWithinTheStallBound) {
  // A 2 s stall bound against a ten-minute total time-out, so only the stall rule can end the
  // transfer within the 30 s given below.
  env_.updater.stall_time = std::chrono::seconds(2);
  env_.updater.request_timeout = std::chrono::minutes(10);
  const std::string archive = large_release();
  publish("0.2.0", archive, "/stall/update.tar.gz");
  ASSERT_TRUE(check_recorder_update(state_, env_, "main"));

  // Created only after the check, so the manifest was served whole and the offer is stored before
  // the download stalls.
  write_file(dir_ / "srv" / "stall", "");
  EXPECT_EQ(within(std::chrono::seconds(30), [&] { return install_text(); }),
            "error: The update could not be downloaded or verified. Try again.");
  ASSERT_FALSE(events_.empty());
  for (auto& phase : phases()) EXPECT_EQ(phase, "downloading");
  // The /stall route sends exactly half the archive, so the last event shows half the size
  // downloaded and the full total.
  EXPECT_EQ(events_.back()["downloaded"], archive.size() / 2);
  EXPECT_EQ(events_.back()["total"], archive.size());
  EXPECT_TRUE(errors_.starts_with("Update download/verification failed: ")) << errors_;
  EXPECT_TRUE(idle());
  EXPECT_EQ(pending_version(), "0.2.0");
  EXPECT_EQ(snapshot(root_), before_);

  // The manifest check stalls the same way, and keeps the update it had.
  errors_.clear();
  // The manifest also stalls while srv/stall exists.
  EXPECT_EQ(within(std::chrono::seconds(30), [&] { return check_text(); }),
            "error: Updates could not be checked. Check your connection and try again.");
  EXPECT_TRUE(errors_.starts_with("Update check failed: ")) << errors_;
  EXPECT_EQ(pending_version(), "0.2.0");

  // Without srv/stall, /stall serves the archive whole, so the same stored offer now installs.
  fs::remove(dir_ / "srv" / "stall");
  events_.clear();
  EXPECT_EQ(within(std::chrono::seconds(30), [&] { return install_text(); }), "restarted");
  EXPECT_EQ(read_file(root_ / kExecutablePath), "new program");

  // About 4 s at 16 KiB/s: twice the stall bound, never below its rate.
  publish("0.3.0", archive, "/slow/update.tar.gz");
  ASSERT_NE(check_text().find("0.3.0"), std::string::npos);
  events_.clear();
  EXPECT_EQ(within(std::chrono::seconds(30), [&] { return install_text(); }), "restarted");
  // About 16 pieces of 4 KiB reach the client, so at least 16 progress events are expected.
  EXPECT_GE(events_.size(), 16u);
  // One restart from the install after the stall was lifted, one from the slow install.
  EXPECT_EQ(restarts_, 2);
}

// The stall bound holds over the whole download: a server that redirects just before each bound
// fails it within about one bound, as one that only trickles fails by its average rate, though
// neither ever stays silent for a whole bound.
TEST_F(UpdateCommands, TheStallBoundHoldsAcrossRedirects) {
  // Five hops, each after 1.8 s of a 2 s bound: the second hop's wait ends it, before the third
  // is asked.
  expect_download_stalls(std::chrono::seconds(2), "/hops/5/update.tar.gz?wait=1800");
  // With 1.8 s of silence before each hop, 3.6 s has passed by the end of the second hop's wait,
  // past the 2 s bound; the third hop and the final file must therefore never be requested.
  for (auto& path : server_->requests()) {
    EXPECT_FALSE(path.starts_with("/hops/3/")) << path;
    EXPECT_NE(path, "/files/update.tar.gz");
  }
}

TEST_F(UpdateCommands, ATransferThatOnlyTricklesFailsByItsAverageRate) {
  // 7000 bytes every 7 s, a quarter of a 28 s bound: 1000 bytes a second, just under the bound's
  // 1024, though every burst is faster than that over the seconds around it.
  expect_download_stalls(std::chrono::seconds(28), "/bursts/update.tar.gz?bytes=7000&every=7000");
  ASSERT_FALSE(events_.empty());
  // Bursts come at about 0, 7, 14, 21 and 28 s, so no more than five bursts of 7000 bytes can
  // arrive before the 28 s bound ends the transfer.
  EXPECT_LE(events_.back()["downloaded"].get<std::uint64_t>(), 5u * 7000u);
}

// The redirect to plain http ends the download before any bytes arrive, so there are no progress
// events and the http file is never requested.
TEST_F(UpdateCommands, ARedirectToPlainHttpFailsTheDownload) {
  publish("0.2.0", new_release(), "/to-http/update.tar.gz");
  ASSERT_TRUE(check_recorder_update(state_, env_, "main"));
  EXPECT_EQ(install_text(), "error: The update could not be downloaded or verified. Try again.");
  EXPECT_TRUE(events_.empty());
  EXPECT_TRUE(errors_.starts_with("Update download/verification failed: ")) << errors_;
  for (auto& path : server_->requests()) EXPECT_NE(path, "/files/update.tar.gz");
}

// With `allow_loopback_http` set, a plain-http loopback endpoint is asked; cleared, the same
// settings are rejected as misconfigured.
TEST_F(UpdateCommands, ALocalEndpointOverPlainHttpIsAsked) {
  publish("0.2.0", new_release(), "/files/update.tar.gz");
  env_.plugins =
      plugins(server_->http("/velmo/{{target}}-{{arch}}/latest.json"), key_.config_pubkey());
  EXPECT_EQ(
      check_text(),
      R"({"currentVersion":"0.1.0","configured":true,"update":{"version":"0.2.0","notes":"Fixes"}})");
  env_.updater.allow_loopback_http = false;  // a release build
  EXPECT_EQ(check_text(), "error: Updates are not configured correctly in this build.");
}

// A 204 answer and an offer that is not newer both clear the stored offer, after which install has
// nothing to use.
TEST_F(UpdateCommands, ACheckWithoutAnOfferClearsTheSlot) {
  publish("0.2.0", new_release(), "/files/update.tar.gz");
  ASSERT_TRUE(check_recorder_update(state_, env_, "main"));
  withdraw();  // 204
  EXPECT_EQ(check_text(), R"({"currentVersion":"0.1.0","configured":true,"update":null})");
  EXPECT_EQ(install_text(), "error: Check for updates first.");

  // 0.1.0 equals the current version, so it is not offered.
  publish("0.1.0", new_release(), "/files/update.tar.gz");  // not newer
  EXPECT_EQ(check_text(), R"({"currentVersion":"0.1.0","configured":true,"update":null})");
  EXPECT_EQ(pending_version(), std::nullopt);
}

// The recording answer is checked before the guard; once the guard is marked as running an
// install, both commands are refused.
TEST_F(UpdateCommands, InstallRefusalsUnderTheGuard) {
  publish("0.2.0", new_release(), "/files/update.tar.gz");
  ASSERT_TRUE(check_recorder_update(state_, env_, "main"));
  // true gives the recording refusal, nullopt the busy refusal; neither emits progress or keeps
  // the guard.
  recording_ = true;
  EXPECT_EQ(install_text(), "error: Stop recording before updating.");
  recording_ = std::nullopt;
  EXPECT_EQ(install_text(), "error: The recorder is busy.");
  EXPECT_TRUE(idle());
  EXPECT_TRUE(events_.empty());

  recording_ = false;
  {
    auto guard = ensure_updater_idle(state_);
    ASSERT_TRUE(guard);
    // The mark outlasts the guard's scope: the check and install below are still refused after the
    // guard is dropped.
    guard->mark_install_running();
  }
  const auto asked = server_->requests().size();
  EXPECT_EQ(check_text(), "error: Wait for the update to finish.");
  // The check still makes its request and only refuses to store the result; the log grows by
  // exactly one path.
  EXPECT_EQ(server_->requests().size(), asked + 1);  // the check still asks the endpoint
  EXPECT_EQ(install_text(), "error: Wait for the update to finish.");
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(pending_version(), "0.2.0");
}

}  // namespace
}  // namespace tavrin::updates

namespace tavrin::updates {
namespace {

// The local build's own settings against the stand-in service: its loopback http endpoint, the
// key whose secret half the tests hold, and a manifest put up through the stand-in's control API.
TEST_F(UpdateCommands, TheLocalBuildUpdatesFromTheStandIn) {
  // Runs only when the build's own endpoint is a loopback http address.
  if (!loopback_http_endpoint_allowed()) GTEST_SKIP() << "a build with a real update endpoint";
  const fs::path log = dir_ / "standin.err";
  auto standin =
      spawn_process({"node", TAVRIN_TEST_STANDIN_SCRIPT, "--site-port", "0", "--auth-port", "0"},
                    {.stdout_path = "/dev/null", .stderr_path = log});
  ASSERT_TRUE(standin) << standin.error();
  struct Stop {
    Child& child;
    ~Stop() {
      child.kill();
      child.wait();
    }
  } stop{*standin};
  // Polls the log every 20 ms for up to 60 s until a line holding the prefix and a following comma
  // appears.
  std::string site;
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       site.empty() && std::chrono::steady_clock::now() < deadline;) {
    const std::string text = read_file(log);
    const std::string prefix = "web service ";
    if (auto at = text.find(prefix);
        at != std::string::npos && text.find(',', at) != std::string::npos)
      site = text.substr(at + prefix.size(), text.find(',', at) - at - prefix.size());
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(site.empty()) << read_file(log);

  // The configured endpoint, moved to the stand-in's port.
  std::string endpoint(config::kUpdateEndpoint);
  endpoint.replace(0, endpoint.find("/velmo/"), site);
  env_.plugins = plugins(endpoint, std::string(config::kUpdatePubkey));
  env_.updater.allow_loopback_http = true;
  EXPECT_EQ(check_text(), R"({"currentVersion":"0.1.0","configured":true,"update":null})");

  const std::string archive = new_release();
  write_file(dir_ / "srv" / "update.tar.gz", archive);
  Json body = {{"platform", "linux-" + std::string(update_arch())},
               {"manifest",
                {{"version", "0.2.0"},
                 {"notes", nullptr},
                 {"url", server_->https("/files/update.tar.gz")},
                 {"signature", sign(local_build_key(), archive, {versioned("0.2.0")})}}}};
  // curl -sf exits with a failure on an HTTP error status, so a rejected post fails the assertion
  // below.
  auto posted =
      run_process({"curl", "-sf", "-o", "/dev/null", "-H", "content-type: application/json",
                   "--data-binary", body.dump(), site + "/__standin/update"});
  ASSERT_TRUE(posted && posted->success());
  // The posted null notes come back as null in the check result.
  EXPECT_EQ(
      check_text(),
      R"({"currentVersion":"0.1.0","configured":true,"update":{"version":"0.2.0","notes":null}})");
  EXPECT_EQ(install_text(), "restarted");
  EXPECT_EQ(read_file(root_ / kExecutablePath), "new program");
}

}  // namespace
}  // namespace tavrin::updates
