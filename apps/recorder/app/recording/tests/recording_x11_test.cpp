// The recording commands with the real capture library and device key, recording a real window
// of the X server named by $DISPLAY (Xvfb in the test run). Every test keeps its library, its
// application data and its key in a private folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "library/take_facts.h"
#include "media/mp4.h"
#include "recording/recording_commands.h"
#include "recording/takes.h"
#include "support.h"
#include "sync/seal_check.h"
#include "sync/tests/p256_key.h"
#include "tavrin/base/encoding.h"
#include "tavrin/seal/digest.h"
#include "tavrin/seal/seal.h"
#include "tavrin/test_support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace tavrin::library;
using namespace tavrin::recording;

constexpr const char* kArtwork = "0f8fad5b-d9cb-469f-a165-70867728950e";

// A window of this process that repaints itself in changing colours, so the capture always has
// fresh pictures to take.
class PaintedWindow {
 public:
  PaintedWindow() {
    // Xvfb refuses a connection now and then while clients come and go quickly; a refusal is
    // not the test's subject, so the window tries again for a while.
    for (int attempt = 0; attempt < 100; ++attempt) {
      if (connection_) xcb_disconnect(connection_);
      connection_ = xcb_connect(nullptr, nullptr);
      if (!xcb_connection_has_error(connection_)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (xcb_connection_has_error(connection_)) return;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    window_ = xcb_generate_id(connection_);
    const std::uint32_t values[] = {screen->black_pixel, XCB_EVENT_MASK_EXPOSURE};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 40, 40, 320, 240, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    const char title[] = "Tavrin recording test";
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NAME,
                        XCB_ATOM_STRING, 8, sizeof title - 1, title);
    gc_ = xcb_generate_id(connection_);
    xcb_create_gc(connection_, gc_, window_, 0, nullptr);
    xcb_map_window(connection_, window_);
    xcb_flush(connection_);
    // Mapped once the server has exposed it.
    while (xcb_generic_event_t* event = xcb_wait_for_event(connection_)) {
      const bool exposed = (event->response_type & 0x7f) == XCB_EXPOSE;
      std::free(event);
      if (exposed) {
        ready_ = true;
        break;
      }
    }
    painter_ = std::jthread([this](std::stop_token stop) {
      std::uint32_t colour = 0x204080;
      while (!stop.stop_requested()) {
        colour = (colour * 1103515245u + 12345u) & 0xffffffu;
        xcb_change_gc(connection_, gc_, XCB_GC_FOREGROUND, &colour);
        const xcb_rectangle_t all = {0, 0, 320, 240};
        xcb_poly_fill_rectangle(connection_, window_, gc_, 1, &all);
        xcb_flush(connection_);
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) std::free(event);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
      }
    });
  }
  ~PaintedWindow() {
    painter_ = {};
    if (connection_) xcb_disconnect(connection_);
  }

  bool ready() const { return ready_; }
  std::uint32_t id() const { return window_; }

 private:
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t window_ = 0;
  xcb_gcontext_t gc_ = 0;
  bool ready_ = false;
  std::jthread painter_;
};

// A private library, seal folder and device key, with the real capture library recording into it.
class RecordingLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X server ($DISPLAY is not set)";
    // The user's folders of this test only: the library, the seals and the device key.
    for (const auto& [name, value] :
         {std::pair{"HOME", dir_.path() / "home"}, std::pair{"XDG_DATA_HOME", dir_.path() / "data"},
          std::pair{"XDG_CONFIG_HOME", dir_.path() / "config"},
          std::pair{"XDG_VIDEOS_DIR", dir_.path() / "Videos"},
          std::pair{"XDG_DOCUMENTS_DIR", dir_.path() / "Documents"}}) {
      ::setenv(name, value.c_str(), 1);
    }
    commands_.emplace(RecordingCommands::Parts{state_,
                                               updates_,
                                               LibraryContext{},
                                               CaptureApi{},
                                               nullptr,
                                               [this](const RecorderProgress& report) {
                                                 std::lock_guard guard(reports_lock_);
                                                 reports_.push_back(report);
                                               },
                                               {}});
  }

  static tavrin::recording::StartRecordingArgs args(std::uint32_t window) {
    tavrin::recording::StartRecordingArgs a;
    a.artwork_id = kArtwork;
    a.window_id = window;
    a.shows_cursor = true;
    a.quality = "saver";
    a.title = "Test window";
    a.source = "Tavrin recording test";
    a.take = 1;
    a.started_at = 1;
    return a;
  }

  // Lets the capture record for a while (real time is what it records).
  static void record_for(std::chrono::milliseconds span) { std::this_thread::sleep_for(span); }

  fs::path artwork_folder() const { return dir_.path() / "Videos" / "Tavrin" / kArtwork; }
  fs::path seals_folder() const { return dir_.path() / "data" / "art.tavrin.recorder" / "seals"; }
  fs::path seal_of(const fs::path& take) const {
    return *tavrin::seal::seal_path(dir_.path() / "data" / "art.tavrin.recorder", take);
  }

  tavrin::testing::TempFolder dir_;
  RecorderState state_;
  tavrin::updates::UpdateState updates_;
  std::mutex reports_lock_;
  std::vector<RecorderProgress> reports_;
  std::optional<RecordingCommands> commands_;
};

class RecordingX11 : public RecordingLibrary {
 protected:
  void SetUp() override {
    RecordingLibrary::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(window_.ready()) << "the test window could not be shown on "
                                 << std::getenv("DISPLAY");
  }

  tavrin::recording::StartRecordingArgs args() const {
    return RecordingLibrary::args(window_.id());
  }

  PaintedWindow window_;
};

TEST_F(RecordingX11, StartPauseResumeDiscardLeavesNothingBehind) {
  const auto path = commands_->start_recording(args());
  ASSERT_TRUE(path) << path.error().text;
  EXPECT_EQ(fs::path(*path).parent_path(), artwork_folder());
  EXPECT_TRUE(fs::exists(*path));
  record_for(std::chrono::milliseconds(400));
  ASSERT_TRUE(commands_->set_recording_paused({true, 400, 2}));
  EXPECT_EQ(commands_->current_recording()->paused_at, 2);
  record_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(commands_->set_recording_paused({false, 600, std::nullopt}));
  EXPECT_EQ(commands_->current_recording()->paused_ms, 600);
  record_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(commands_->discard_recording());

  EXPECT_FALSE(commands_->current_recording());
  EXPECT_EQ(tavrin_capture_active(), 0);
  EXPECT_TRUE(fs::is_empty(artwork_folder()));
  EXPECT_FALSE(fs::exists(seals_folder()));
  std::lock_guard guard(reports_lock_);
  EXPECT_TRUE(reports_.empty());
}

TEST_F(RecordingX11, AWindowThatIsGoneIsRefusedAndLeavesNoFile) {
  auto a = args();
  a.window_id = 0x7ffffff0;  // no such window
  const auto refused = commands_->start_recording(a);
  ASSERT_FALSE(refused) << *refused;
  EXPECT_EQ(refused.error().text, kWindowGoneText);
  EXPECT_EQ(refused.error().kind, RecordingFailure::window_gone);
  EXPECT_FALSE(commands_->current_recording());
  EXPECT_TRUE(fs::is_empty(artwork_folder()));
}

TEST_F(RecordingX11, ATakeUnderAVideosFolderWhoseNameIsNotUtf8IsRecordedAndSealedThere) {
  const fs::path videos = dir_.path() / "V\xff\xfe";
  ::setenv("XDG_VIDEOS_DIR", videos.c_str(), 1);
  const auto started = commands_->start_recording(args());
  ASSERT_TRUE(started) << started.error().text;
  const fs::path take = videos / "Tavrin" / kArtwork / fs::path(*started).filename();
  EXPECT_EQ(*started, path_text(take));  // the page's text of the path, which holds its bytes
  record_for(std::chrono::milliseconds(800));
  const auto stopped = commands_->stop_recording(1);
  ASSERT_TRUE(stopped) << stopped.error().text;
  EXPECT_EQ(stopped->path, *started);
  EXPECT_TRUE(tavrin::media::read_mp4_facts(take));
  EXPECT_EQ(tavrin::sync::verify_recording_seal(take),
            (tavrin::sync::SealCheck{true, tavrin::seal::SealStatus::ok}));
  const auto listed = commands_->list_takes(kArtwork);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().path, *started);
}

TEST_F(RecordingX11, StopSealsTheTakeAndTheListingJudgesEveryCopy) {
  const auto started = commands_->start_recording(args());
  ASSERT_TRUE(started) << started.error().text;
  const auto second = commands_->start_recording(args());
  ASSERT_FALSE(second) << *second;
  EXPECT_EQ(second.error().text, kAlreadyRecordingText);
  record_for(std::chrono::milliseconds(1500));
  const auto stopped = commands_->stop_recording(2);
  ASSERT_TRUE(stopped) << stopped.error().text;
  EXPECT_EQ(stopped->path, *started);
  EXPECT_FALSE(commands_->current_recording());

  const fs::path take(stopped->path);
  // Our own reader sees the recorder's take as it was written: a finished MP4, every frame a key
  // frame, 15 frames a second.
  EXPECT_TRUE(tavrin::media::is_mp4_file(take));
  const auto mp4 = tavrin::media::read_mp4_facts(take);
  ASSERT_TRUE(mp4);
  EXPECT_TRUE(mp4->all_sync);
  EXPECT_TRUE(mp4->key_frame_times.empty());
  EXPECT_NEAR(mp4->frame_rate, 15.0, 0.01);
  EXPECT_GT(mp4->duration, 0.0);
  const auto facts = read_take_facts(take);
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->seconds, 2u);
  EXPECT_TRUE(!facts->ai_use || is_acceptable_verdict(*facts->ai_use));
  const auto seal = tavrin::seal::read_seal(seal_of(take));
  ASSERT_TRUE(seal);
  EXPECT_EQ(seal->bytes, fs::file_size(take));
  EXPECT_EQ(seal->publicKey, tavrin::sync::recorder_public_key().value());
  EXPECT_EQ(tavrin::sync::verify_recording_seal(take),
            (tavrin::sync::SealCheck{true, tavrin::seal::SealStatus::ok}));
  {
    std::lock_guard guard(reports_lock_);
    ASSERT_FALSE(reports_.empty());
    const std::uint64_t size = fs::file_size(take);
    EXPECT_EQ(reports_.back(), (RecorderProgress{ProgressPhase::save, size, size, size, 0}));
  }

  // Copies of the take under other names: one byte flipped under the take's own seal, sealed
  // by another device's key, and with its seal file cut short.
  const std::string stem = take.stem().string();
  const auto copy_named = [&](std::uint64_t offset) {
    const fs::path copy =
        take.parent_path() / (std::to_string(std::stoull(stem) + offset) + ".mp4");
    fs::copy_file(take, copy);
    return copy;
  };
  const fs::path flipped = copy_named(1), foreign = copy_named(2), truncated = copy_named(3);

  fs::copy_file(seal_of(take), seal_of(flipped));
  {
    const int fd = ::open(flipped.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    unsigned char byte = 0;
    ASSERT_EQ(::pread(fd, &byte, 1, 100), 1);
    byte ^= 0x10;
    ASSERT_EQ(::pwrite(fd, &byte, 1, 100), 1);
    // Written well after its seal, as any later change would be; a change within the seal's
    // own clock tick is beyond what a modification time can tell.
    const struct timespec later[2] = {{0, UTIME_OMIT}, {std::time(nullptr) + 5, 0}};
    ASSERT_EQ(::futimens(fd, later), 0);
    ::close(fd);
  }

  tavrin::testing::P256Key other;  // the key of "another device"
  const auto digest = tavrin::seal::digest_file(foreign);
  ASSERT_TRUE(digest);
  ASSERT_TRUE(tavrin::seal::write_seal(
      seal_of(foreign), {tavrin::seal::hex_digest(digest->digest),
                         tavrin::seal::encode_signature(other.sign(digest->digest)), other.text(),
                         digest->bytes, 2}));

  const std::string seal_text = tavrin::seal::seal_text(*seal).value();
  fs::create_directories(seal_of(truncated).parent_path());
  std::ofstream(seal_of(truncated), std::ios::binary) << seal_text.substr(0, seal_text.size() - 9);

  const auto listed =
      list_takes(commands_->library(), std::string(kArtwork), tavrin::sync::capture_device_key());
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 4u);
  using enum tavrin::recording::TakeIntegrity;
  const std::pair<fs::path, tavrin::recording::TakeIntegrity> want[] = {
      {take, ok}, {flipped, changed}, {foreign, unconfirmed}, {truncated, changed}};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(want[i].first);
    EXPECT_EQ((*listed)[i].path, want[i].first.string());
    EXPECT_TRUE((*listed)[i].sealed);
    EXPECT_EQ((*listed)[i].integrity, want[i].second);
  }
  EXPECT_EQ((*listed)[0].seconds, 2u);
  EXPECT_EQ((*listed)[0].ai_use, facts->ai_use);
}

TEST_F(RecordingX11, ATakeWithoutFactsIsListedWithTheLengthItHolds) {
  const auto started = commands_->start_recording(args());
  ASSERT_TRUE(started) << started.error().text;
  // Past the first ten seconds, from which the take gains frames again (one second of output
  // stands for anything from 1 to 10.67 s of recording).
  const auto recorded = std::chrono::seconds(12);
  record_for(recorded);
  // The capture stop alone, as when the facts could not be written.
  ASSERT_TRUE(commands_->stop_capture());
  ASSERT_TRUE(fs::exists(*started));
  EXPECT_FALSE(fs::exists(take_facts_path(*started)));

  // The take is listed with the length its frames stand for, at most the time it recorded.
  const auto listed =
      list_takes(commands_->library(), std::string(kArtwork), tavrin::sync::capture_device_key());
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  const TakeEntry& entry = listed->front();
  EXPECT_EQ(entry.path, *started);
  ASSERT_TRUE(entry.seconds);
  EXPECT_LE(*entry.seconds, std::uint64_t(recorded.count()));
  EXPECT_GE(*entry.seconds, std::uint64_t(recorded.count()) - 2);
  EXPECT_FALSE(entry.sealed);
  EXPECT_EQ(entry.integrity, tavrin::recording::TakeIntegrity::ok);
  EXPECT_EQ(entry.ai_use, std::nullopt);
}

// The capture suite's test window, painted once and then left alone unless told to animate: a
// take of it holds no frame until it changes.
class RecordingStillWindow : public RecordingLibrary {
 protected:
  std::uint32_t window() {
    if (!window_) window_.emplace();
    return window_->id();
  }
  void set_changing(bool changing) {
    window();
    ASSERT_TRUE(window_->command(changing ? "animate 30" : "animate 0"));
  }

  std::optional<tavrin::capture::testing::TestWindow> window_;
};

TEST_F(RecordingStillWindow, AStopKeepsATakeOnlyWhenTheWindowChanged) {
  const auto started = commands_->start_recording(args(window()));
  ASSERT_TRUE(started) << started.error().text;
  record_for(std::chrono::milliseconds(1500));
  const auto refused = commands_->stop_recording(2);
  ASSERT_FALSE(refused) << refused->path;
  EXPECT_EQ(refused.error(),
            (RecordingError{RecordingFailure::empty_take, std::string(kEmptyTakeText)}));
  // Neither the take nor its facts, upload copy or seal.
  EXPECT_TRUE(fs::is_empty(artwork_folder()));
  EXPECT_FALSE(fs::exists(seals_folder()));
  EXPECT_FALSE(commands_->current_recording());
  EXPECT_EQ(tavrin_capture_active(), 0);

  set_changing(true);
  const auto again = commands_->start_recording(args(window()));
  ASSERT_TRUE(again) << again.error().text;
  record_for(std::chrono::milliseconds(1500));
  const auto kept = commands_->stop_recording(2);
  ASSERT_TRUE(kept) << kept.error().text;
  EXPECT_TRUE(tavrin::media::read_mp4_facts(kept->path));
  EXPECT_TRUE(read_take_facts(kept->path));
  EXPECT_EQ(tavrin::sync::verify_recording_seal(kept->path),
            (tavrin::sync::SealCheck{true, tavrin::seal::SealStatus::ok}));
}

TEST_F(RecordingStillWindow, TheQuitStopRemovesATakeWithoutAFrameAndKeepsAnyOtherAsAStopDoes) {
  for (const bool changing : {false, true}) {
    SCOPED_TRACE(changing ? "a changing window" : "a still window");
    set_changing(changing);
    const auto started = commands_->start_recording(args(window()));
    ASSERT_TRUE(started) << started.error().text;
    // Half of it paused: the pause does not count.
    record_for(std::chrono::milliseconds(1000));
    ASSERT_TRUE(commands_->set_recording_paused({true, 0, std::nullopt}));
    record_for(std::chrono::milliseconds(1500));
    ASSERT_TRUE(commands_->set_recording_paused({false, 0, std::nullopt}));
    record_for(std::chrono::milliseconds(1000));
    const tavrin::recording::QuitStop stopped = commands_->stop_for_quit();
    EXPECT_EQ(stopped.path, *started);
    EXPECT_EQ(tavrin_capture_active(), 0);
    EXPECT_FALSE(commands_->current_recording());
    if (!changing) {
      EXPECT_EQ(stopped.kind, tavrin::recording::QuitStopKind::removed);
      EXPECT_TRUE(fs::is_empty(artwork_folder()));
      EXPECT_FALSE(fs::exists(seals_folder()));
      continue;
    }
    EXPECT_EQ(stopped.kind, tavrin::recording::QuitStopKind::kept);
    const auto facts = read_take_facts(*started);
    ASSERT_TRUE(facts);
    EXPECT_GE(facts->seconds, 2u);  // and the start's own moment
    EXPECT_LE(facts->seconds, 3u);
    ASSERT_TRUE(facts->ai_use);
    EXPECT_TRUE(tavrin::library::is_acceptable_verdict(*facts->ai_use));
    EXPECT_EQ(tavrin::sync::verify_recording_seal(*started),
              (tavrin::sync::SealCheck{true, tavrin::seal::SealStatus::ok}));
  }
}

}  // namespace
