// A fake capture library and device key for the recording command tests, and a fixture that
// puts the library, the seals and the recorder state in a private folder.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "recording/recording_commands.h"
#include "tavrin/base/text.h"
#include "tavrin/test_support/temp_folder.h"

namespace tavrin::recording::testing {

namespace fs = std::filesystem;

inline constexpr const char* kArtwork = "0f8fad5b-d9cb-469f-a165-70867728950e";
inline constexpr std::int64_t kClock = 1712345678901;

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(text.data(), std::streamsize(text.size()));
}

// The capture library's C functions over one process-wide script. Hooks run outside the fake's
// own lock, so they may call back into the commands.
struct FakeCapture {
  std::mutex lock;
  std::vector<std::string> calls;  // "quality 1", "start 7 <path> 1 0 1", "pause 1", "stop", ...
  std::int32_t start_result = 0;
  bool start_creates_file = true;  // like the library: the take file exists once a start ran
  std::int32_t pause_result = 0;
  std::int32_t stop_result = 0;
  std::string take_bytes = "finished take bytes";             // what the stop leaves in the file
  std::optional<std::string> verdict = std::string("clear");  // nullopt: NULL
  int verdicts_given = 0;
  int verdicts_freed = 0;
  std::string started_path;
  std::function<void()> during_start, during_pause, during_stop;

  static FakeCapture*& current() {
    static FakeCapture* fake = nullptr;
    return fake;
  }

  // A copy runs, so that a hook may replace itself.
  static void run(const std::function<void()>& hook) {
    if (auto copy = hook) copy();
  }

  void record(std::string call) {
    std::lock_guard guard(lock);
    calls.push_back(std::move(call));
  }
  std::vector<std::string> recorded() {
    std::lock_guard guard(lock);
    return calls;
  }

  static std::int32_t start(std::uint32_t window, const char* path, std::int32_t microphone,
                            std::int32_t system_audio, std::int32_t shows_cursor) {
    FakeCapture& f = *current();
    f.record("start " + std::to_string(window) + " " + path + " " + std::to_string(microphone) +
             " " + std::to_string(system_audio) + " " + std::to_string(shows_cursor));
    f.started_path = path_from_text(path);  // the path's text form, as the library takes it
    if (f.start_creates_file) write_text(f.started_path, "");
    run(f.during_start);
    return f.start_result;
  }
  static std::int32_t set_paused(std::int32_t paused) {
    FakeCapture& f = *current();
    f.record("pause " + std::to_string(paused));
    run(f.during_pause);
    return f.pause_result;
  }
  static std::int32_t stop() {
    FakeCapture& f = *current();
    f.record("stop");
    run(f.during_stop);
    if (f.stop_result == 0 && !f.started_path.empty() && fs::exists(f.started_path)) {
      write_text(f.started_path, f.take_bytes);
    }
    return f.stop_result;
  }
  static void set_quality(std::int32_t saver) {
    current()->record("quality " + std::to_string(saver));
  }
  static void watch_start() { current()->record("watch-start"); }
  static void watch_set_paused(std::int32_t paused) {
    current()->record("watch-pause " + std::to_string(paused));
  }
  static char* watch_finish() {
    FakeCapture& f = *current();
    f.record("watch-finish");
    if (!f.verdict) return nullptr;
    ++f.verdicts_given;
    return ::strdup(f.verdict->c_str());
  }
  static void string_free(char* text) {
    ++current()->verdicts_freed;
    std::free(text);
  }

  static tavrin::recording::CaptureApi api() {
    tavrin::recording::CaptureApi api;
    api.capture_start = &start;
    api.capture_set_paused = &set_paused;
    api.capture_stop = &stop;
    api.capture_set_quality = &set_quality;
    api.ai_watch_start = &watch_start;
    api.ai_watch_set_paused = &watch_set_paused;
    api.ai_watch_finish = &watch_finish;
    api.string_free = &string_free;
    return api;
  }
};

// A stand-in device key: the "signature" of a digest is the digest twice, each byte flipped by the
// key's own mask, so signatures of another key (another mask) do not verify.
class FakeKey final : public tavrin::sync::DeviceKey {
 public:
  explicit FakeKey(std::string text = "device-key", std::uint8_t mask = 0x5a)
      : text_(std::move(text)), mask_(mask) {}
  bool sign_fails = false;
  // Runs inside sign, on the signing thread, before it answers.
  std::function<void()> during_sign;

  const std::string& text() const { return text_; }
  tavrin::seal::Signature signature_of(std::span<const std::uint8_t> data) const {
    tavrin::seal::Signature out{};
    for (std::size_t i = 0; i < out.size(); ++i) {
      out[i] = static_cast<std::uint8_t>((data.empty() ? 0 : data[i % data.size()]) ^ mask_);
    }
    return out;
  }

  std::optional<std::string> public_key_text() override { return text_; }
  std::int32_t sign(std::span<const std::uint8_t> data, tavrin::seal::Signature& out) override {
    if (during_sign) during_sign();
    if (sign_fails) return -1;
    out = signature_of(data);
    return 64;
  }
  bool verify(const tavrin::seal::Digest& message,
              const tavrin::seal::Signature& signature) override {
    return signature == signature_of(message);
  }

 private:
  std::string text_;
  std::uint8_t mask_;
};

// Collects progress reports from any thread.
class ProgressLog {
 public:
  tavrin::library::ProgressSink sink() {
    return [this](const tavrin::library::RecorderProgress& progress) {
      std::lock_guard guard(lock_);
      reports_.push_back(progress);
      changed_.notify_all();
    };
  }
  std::vector<tavrin::library::RecorderProgress> reports() {
    std::lock_guard guard(lock_);
    return reports_;
  }
  // Waits (up to a generous limit) until `count` reports have come.
  bool wait_for(std::size_t count) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, std::chrono::seconds(60),
                             [&] { return reports_.size() >= count; });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<tavrin::library::RecorderProgress> reports_;
};

// A private library: videos, documents, home and the application data in one temporary folder,
// the fake capture library installed, and the commands over a fresh recorder state.
class CommandsTest : public ::testing::Test {
 protected:
  CommandsTest() {
    FakeCapture::current() = &capture;
    folders.videos = dir.path() / "Videos";
    folders.documents = dir.path() / "Documents";
    folders.home = dir.path();
    folders.app_data = dir.path() / "data" / "art.tavrin.recorder";
  }
  ~CommandsTest() override { FakeCapture::current() = nullptr; }

  tavrin::recording::RecordingCommands& commands() {
    if (!commands_) {
      tavrin::library::LibraryContext library;
      library.folders = [this] { return folders; };
      commands_.emplace(tavrin::recording::RecordingCommands::Parts{
          state, updates, std::move(library), FakeCapture::api(), &key, progress.sink(),
          [this] { return clock; }, quit_seal_bound, quit_capture_bound});
    }
    return *commands_;
  }

  tavrin::recording::StartRecordingArgs start_args(std::uint32_t window = 7) const {
    tavrin::recording::StartRecordingArgs args;
    args.artwork_id = kArtwork;
    args.window_id = window;
    args.microphone = true;
    args.system_audio = false;
    args.shows_cursor = true;
    args.quality = "normal";
    args.title = "Sunset study";
    args.source = "Krita - sunset.kra";
    args.shot = "data:image/png;base64,AAAA";
    args.take = 3;
    args.started_at = 1712345670000;
    return args;
  }

  fs::path artwork_folder() const { return dir.path() / "Videos" / "Tavrin" / kArtwork; }
  fs::path take_at(std::int64_t ms) const {
    return artwork_folder() / (std::to_string(ms) + ".mp4");
  }
  fs::path seal_of(const fs::path& take) const {
    return dir.path() / "data" / "art.tavrin.recorder" / "seals" / take.parent_path().filename() /
           (take.filename().string() + ".seal.json");
  }

  // Starts a take and answers its path.
  fs::path start() {
    auto path = commands().start_recording(start_args());
    EXPECT_TRUE(path) << path.error().text;
    return path ? fs::path(*path) : fs::path();
  }

  tavrin::testing::TempFolder dir;
  FakeCapture capture;
  FakeKey key;
  ProgressLog progress;
  tavrin::library::UserFolders folders;
  // The monotonic clock by which the recorder state counts a take's time; it moves when told.
  std::chrono::steady_clock::time_point steady{};
  tavrin::recording::RecorderState state{[this] { return steady; }};
  tavrin::updates::UpdateState updates;
  std::int64_t clock = kClock;
  std::chrono::milliseconds quit_seal_bound = tavrin::recording::kQuitSealBound;
  std::chrono::milliseconds quit_capture_bound = tavrin::recording::kQuitCaptureBound;

 private:
  std::optional<tavrin::recording::RecordingCommands> commands_;
};

}  // namespace tavrin::recording::testing
