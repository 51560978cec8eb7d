// Time-lapse planning, the order of the library's ways of writing it, and the progress loop: with
// a fake library for the order and the reports, and once with the real capture library.
#include "recording/timelapse.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "library/take_facts.h"
#include "tavrin/base/files.h"
#include "tavrin/base/process.h"
#include "tavrin/test_support/temp_folder.h"

namespace tavrin::recording {
namespace {

namespace fs = std::filesystem;
using media::Mp4Facts;

Mp4Facts facts(double duration, double rate = 15, std::vector<double> keys = {}) {
  Mp4Facts f;
  f.duration = duration;
  f.frame_rate = rate;
  f.all_sync = keys.empty();
  f.key_frame_times = std::move(keys);
  return f;
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    pieces.push_back(text.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) return pieces;
    start = end + 1;
  }
}

TEST(TimelapsePlan, OneLongTakeGetsTheMiddleOfEachRun) {
  // 300 s at 15 fps: 4500 frames, budget 450, stride 10.
  const auto plan = plan_timelapse({facts(300)});
  ASSERT_TRUE(plan);
  const auto times = split(*plan, ',');
  ASSERT_EQ(times.size(), 450u);
  EXPECT_EQ(times[0], "0.333");
  EXPECT_EQ(times[1], "1.000");
  EXPECT_EQ(times[2], "1.667");
  EXPECT_EQ(times.back(), "299.667");

  // Half a second: every frame in real time, never beyond the last frame.
  EXPECT_EQ(plan_timelapse({facts(0.5)}), "0.033,0.100,0.167,0.233,0.300,0.367,0.433,0.433");
}

TEST(TimelapsePlan, SeveralTakesShareTheBudgetByTheirFrames) {
  // The empty take gives no frame but keeps its line.
  const auto plan = plan_timelapse({facts(100), facts(0), facts(20, 30)});
  ASSERT_TRUE(plan);
  const auto lines = split(*plan, '\n');
  ASSERT_EQ(lines.size(), 3u);
  // 1500 + 600 frames: budget floor(1.5 × 120) = 180, stride ceil(2100 / 180) = 12.
  EXPECT_EQ(split(lines[0], ',').size(), 125u);
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(split(lines[2], ',').size(), 50u);
  EXPECT_EQ(split(lines[2], ',')[0], "0.200");
}

TEST(TimelapsePlan, CasesWithoutAPlan) {
  std::vector<double> seven = {0, 1, 2, 3, 4, 5, 6};
  std::vector<double> crowded = {0, 0.01, 0.02, 0.03, 0.04, 0.05, 0.06, 0.07};
  const struct {
    const char* what;
    std::vector<std::optional<Mp4Facts>> takes;
  } cases[] = {
      {"an unreadable take", {facts(60), std::nullopt}},
      {"seven key frames", {facts(60), facts(10, 15, seven)}},
      {"all key frames merge into one time", {facts(10, 15, crowded)}},
      {"no take has frames", {facts(0), facts(std::nan(""))}},
      {"no take", {}},
  };
  for (const auto& c : cases) EXPECT_FALSE(plan_timelapse(c.takes)) << c.what;
}

TEST(TimelapsePlan, TimesSnapToTheNearestKeyFrameAndMerge) {
  std::vector<double> keys;
  for (int k = 0; k < 10; ++k) keys.push_back(k);
  // 10 s at 1 fps: stride 1, times 0.5, 1.5, ..., 8.5, 9: each tie goes to the earlier key frame.
  EXPECT_EQ(plan_timelapse({facts(10, 1, keys)}),
            "0.000,1.000,2.000,3.000,4.000,5.000,6.000,7.000,8.000,9.000");
  // 10 s at 15 fps: stride 10, times 0.333, 1.000, 1.667, 2.333, ...; 1.667 and 2.333 both snap
  // to 2.0, which is kept once.
  const auto plan = plan_timelapse({facts(10, 15, keys)});
  EXPECT_EQ(plan, "0.000,1.000,2.000,3.000,4.000,5.000,6.000,7.000,8.000,9.000");
}

// --- the worker and the progress loop, with a fake library ---

struct FakeLibrary {
  std::mutex lock;
  std::vector<std::string> calls;
  std::vector<std::int32_t> remux_codes;   // per call; missing: 0
  std::vector<std::uint64_t> remux_sizes;  // file size written per call
  std::int32_t encode_code = 0;
  std::int32_t make_code = 0;
  bool encode_throws = false;
  std::chrono::milliseconds delay{0};
  std::atomic<std::uint64_t> done{0}, total{0}, written{0};
  int remux_calls = 0;
};
FakeLibrary* fake = nullptr;

void write_size(const char* path, std::uint64_t size) {
  std::ofstream(path, std::ios::binary).put('x');
  fs::resize_file(path, size);
}

std::int32_t fake_remux(const char* source, const char* times, const char* destination) {
  std::lock_guard lock(fake->lock);
  fake->calls.push_back(std::string("remux ") + source + " " + times);
  const int n = fake->remux_calls++;
  const std::int32_t code = n < int(fake->remux_codes.size()) ? fake->remux_codes[n] : 0;
  const std::uint64_t size = n < int(fake->remux_sizes.size()) ? fake->remux_sizes[n] : 2000;
  write_size(destination, size);
  return code;
}
std::int32_t fake_encode(const char* sources, const char* times, const char* destination) {
  {
    std::lock_guard lock(fake->lock);
    fake->calls.push_back(std::string("encode ") + sources + " " + times);
    if (fake->encode_throws) throw std::runtime_error("the worker dies");
  }
  write_size(destination, 3000);
  return fake->encode_code;
}
std::int32_t fake_make(const char* sources, const char* destination) {
  {
    std::lock_guard lock(fake->lock);
    fake->calls.push_back(std::string("make ") + sources);
  }
  std::this_thread::sleep_for(fake->delay);  // the job's work, while the caller polls
  write_size(destination, 4000);
  fake->written = 30;  // the job's last store
  fake->done = 90;
  fake->total = 90;
  return fake->make_code;
}
void fake_progress(std::uint64_t* done, std::uint64_t* total, std::uint64_t* written) {
  *done = fake->done;
  *total = fake->total;
  *written = fake->written;
}

class TimelapseWorker : public ::testing::Test {
 protected:
  void SetUp() override { fake = &library; }
  void TearDown() override { fake = nullptr; }
  std::vector<std::string> calls() {
    std::lock_guard lock(library.lock);
    return library.calls;
  }
  static constexpr LapseApi api{&fake_make, &fake_remux, &fake_encode, &fake_progress};
  FakeLibrary library;
  tavrin::testing::TempFolder dir;
};

TEST_F(TimelapseWorker, OneTakeIsThinnedUntilItFits) {
  const auto out = dir.path() / "lapse.mp4";
  library.remux_sizes = {90'000'000, media::kUploadSizeLimit};
  EXPECT_EQ(timelapse_worker(api, "take", "0.1,0.2,0.3,0.4,0.5", out.string(), out), 0);
  EXPECT_EQ(calls(),
            (std::vector<std::string>{"remux take 0.1,0.2,0.3,0.4,0.5", "remux take 0.1,0.3,0.5"}));
  EXPECT_EQ(fs::file_size(out), media::kUploadSizeLimit);
}

TEST_F(TimelapseWorker, FailuresFallBackToEncodingThenSampling) {
  const auto out = dir.path() / "lapse.mp4";
  library.remux_codes = {0, 4};
  library.remux_sizes = {media::kUploadSizeLimit + 1, 10};
  library.encode_code = 4;
  library.make_code = 0;
  EXPECT_EQ(timelapse_worker(api, "take", "1.000,2.000,3.000", out.string(), out), 0);
  EXPECT_EQ(calls(),
            (std::vector<std::string>{"remux take 1.000,2.000,3.000", "remux take 1.000,3.000",
                                      "encode take 1.000,2.000,3.000", "make take"}));

  // Several takes go straight to encoding; without a plan only sampling is tried.
  library.calls.clear();
  library.encode_code = 0;
  fs::remove(out);
  EXPECT_EQ(timelapse_worker(api, "a\nb", "1.000\n", out.string(), out), 0);
  EXPECT_EQ(timelapse_worker(api, "a\nb", std::nullopt, out.string(), out), 0);
  EXPECT_EQ(calls(), (std::vector<std::string>{"encode a\nb 1.000\n", "make a\nb"}));

  // Seven steps too large: then encoding.
  library.calls.clear();
  library.remux_calls = 0;
  library.remux_sizes.assign(7, 90'000'000);
  library.remux_codes.clear();
  EXPECT_EQ(timelapse_worker(api, "take", "1,2,3", out.string(), out), 0);
  EXPECT_EQ(calls().size(), 8u);
  EXPECT_EQ(calls().back(), "encode take 1,2,3");
}

TEST_F(TimelapseWorker, ProgressWhileWaitingAndTheFinalReport) {
  // The meter still shows a previous job (written 300) while this one works; the answer is never
  // below what was seen.
  library.written = 300;
  library.done = 5;
  library.total = 0;
  library.delay = std::chrono::milliseconds(700);
  std::vector<library::RecorderProgress> events;
  std::mutex events_lock;
  const library::ProgressSink sink = [&](const library::RecorderProgress& p) {
    std::lock_guard lock(events_lock);
    events.push_back(p);
  };
  const auto out = dir.path() / "lapse.mp4";
  const auto take = dir.path() / "missing.mp4";
  const auto seconds = build_timelapse({take}, out, sink, api);
  ASSERT_TRUE(seconds) << seconds.error();
  EXPECT_EQ(*seconds, 20u);
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front().phase, library::ProgressPhase::lapse);
  EXPECT_EQ(events.front().output_seconds, 20u);
  EXPECT_EQ(events.back(),
            (library::RecorderProgress{library::ProgressPhase::lapse, 90, 90, 4000, 20}));

  // A job done within the first period: exactly one report, the final one.
  events.clear();
  library.delay = std::chrono::milliseconds(0);
  library.written = 0;
  fs::remove(out);
  ASSERT_TRUE(build_timelapse({take}, out, sink, api));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], (library::RecorderProgress{library::ProgressPhase::lapse, 90, 90, 4000, 2}));
}

TEST_F(TimelapseWorker, FailedBuilds) {
  const auto out = dir.path() / "lapse.mp4";
  const auto take = dir.path() / "missing.mp4";
  library.make_code = 4;
  auto failed = build_timelapse({take}, out, {}, api);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), kLapseBuildError);
  EXPECT_FALSE(fs::exists(out)) << "a failed build removes its output";

  // Paths the texts cannot carry are refused before any work.
  library.calls.clear();
  EXPECT_FALSE(build_timelapse({dir.path() / "a\nb.mp4"}, out, {}, api));
  EXPECT_TRUE(calls().empty());
}

// --- with the real capture library ---

TEST(TimelapseBuild, OneTakeBecomesATenTimesFasterFile) {
  // In a folder whose name is not UTF-8 too: the library is handed the path's text form.
  for (const std::string folder : {"takes", "V\xff\xfe \xef\xbf\xbd"}) {
    SCOPED_TRACE(::testing::PrintToString(folder));
    tavrin::testing::TempFolder dir;
    const auto take = dir.make_folder(folder) / "1700000000000.mp4";
    SpawnOptions quiet;
    quiet.stdout_path = dir.path() / "ffmpeg.log";
    quiet.stderr_path = dir.path() / "ffmpeg.log";
    const auto made = run_process(
        {"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=s=64x48:r=15:d=20", "-c:v",
         "libx264", "-g", "1", "-bf", "0", "-pix_fmt", "yuv420p", take.string()},
        quiet);
    ASSERT_TRUE(made && made->success());
    const auto out = take.parent_path() / "lapse.mp4";
    std::vector<library::RecorderProgress> events;
    const auto seconds = build_timelapse(
        {take}, out, [&](const library::RecorderProgress& p) { events.push_back(p); });
    ASSERT_TRUE(seconds) << seconds.error();
    EXPECT_EQ(*seconds, 2u);  // 20 s recorded: 30 frames at 15 per second
    const auto lapse = media::read_mp4_facts(out);
    ASSERT_TRUE(lapse);
    EXPECT_NEAR(lapse->duration, 2.0, 1e-6);
    EXPECT_TRUE(lapse->all_sync);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().done, 30u);
    EXPECT_EQ(events.back().total, 30u);
  }
}

// --- time-lapse files beside the takes ---

TEST(LapseNoteText, StrictReading) {
  const LapseNote note{"1.mp4\n2.mp4", 12, 3456};
  EXPECT_EQ(format_lapse_note(note), R"({"takes":"1.mp4\n2.mp4","seconds":12,"bytes":3456})");
  EXPECT_EQ(parse_lapse_note(format_lapse_note(note)), note);
  EXPECT_EQ(parse_lapse_note(R"( {"bytes":3456,"seconds":12,"takes":"1.mp4\n2.mp4","x":[1]} )"),
            note);
  EXPECT_EQ(parse_lapse_note(R"(["1.mp4\n2.mp4",12,3456])"), note);
  for (const char* bad :
       {R"({"takes":"a","seconds":1,"seconds":1,"bytes":2})", R"({"takes":"a","seconds":1})",
        R"({"takes":"a","seconds":-1,"bytes":2})", R"({"takes":"a","seconds":1.5,"bytes":2})",
        R"(["a",1,2,3])", R"({"takes":"a","seconds":1,"bytes":2} x)",
        R"({"takes":["a"],"seconds":1,"bytes":2})", ""}) {
    EXPECT_FALSE(parse_lapse_note(bad)) << bad;
  }
}

// A fake library whose jobs put a prepared MP4 (or a file of a chosen size) at the destination.
struct CopyingLibrary {
  fs::path result;                    // copied to the destination on success
  std::optional<std::uint64_t> size;  // instead: a file of this size
  std::int32_t code = 0;
  std::atomic<int> calls{0};
};
CopyingLibrary* copying = nullptr;

std::int32_t put_result(const char* destination) {
  ++copying->calls;
  if (copying->size) {
    write_size(destination, *copying->size);
  } else {
    fs::copy_file(copying->result, destination);
  }
  return copying->code;
}
std::int32_t copying_make(const char*, const char* destination) {
  return put_result(destination);
}
std::int32_t copying_jobs(const char*, const char*, const char* destination) {
  return put_result(destination);
}
void no_progress(std::uint64_t* done, std::uint64_t* total, std::uint64_t* written) {
  *done = *total = *written = 0;
}

// Takes and time-lapses made once by ffmpeg: a take of 20 s and a 2-second time-lapse of it.
class LapseFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fixtures_ = new tavrin::testing::TempFolder;
    make(fixtures_->path() / "take.mp4", 20);
    make(fixtures_->path() / "lapse.mp4", 2);
  }
  static void TearDownTestSuite() {
    delete fixtures_;
    fixtures_ = nullptr;
  }
  static void make(const fs::path& path, int seconds) {
    SpawnOptions quiet;
    quiet.stdout_path = quiet.stderr_path = "/dev/null";
    const auto made = run_process({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                   "testsrc2=s=64x48:r=15:d=" + std::to_string(seconds), "-c:v",
                                   "libx264", "-g", "1", "-bf", "0", path.string()},
                                  quiet);
    ASSERT_TRUE(made && made->success());
  }
  static fs::path fixture(const char* name) { return fixtures_->path() / name; }

  void SetUp() override {
    library.result = fixture("lapse.mp4");
    copying = &library;
  }
  void TearDown() override { copying = nullptr; }

  // A take of the library: 20 s of video at <artwork folder>/<ms>.mp4.
  fs::path add_take(const fs::path& folder, std::uint64_t ms) {
    fs::create_directories(folder);
    const auto take = folder / (std::to_string(ms) + ".mp4");
    fs::copy_file(fixture("take.mp4"), take);
    return take;
  }

  static constexpr LapseApi api{&copying_make, &copying_jobs, &copying_jobs, &no_progress};
  CopyingLibrary library;
  tavrin::testing::TempFolder dir;

 private:
  static tavrin::testing::TempFolder* fixtures_;
};
tavrin::testing::TempFolder* LapseFiles::fixtures_ = nullptr;

TEST_F(LapseFiles, UploadCopyIsBuiltOnceAndThenReused) {
  const auto take = add_take(dir.path(), 1700000000000);
  const auto copy = dir.path() / "upload-1700000000000.mp4";
  auto seconds = prepare_recording_timelapse(take, copy, {}, api);
  ASSERT_TRUE(seconds) << seconds.error();
  EXPECT_EQ(*seconds, 2u);
  EXPECT_EQ(library.calls, 1);
  EXPECT_TRUE(lapse_is_current(take, copy));
  ASSERT_TRUE(prepare_recording_timelapse(take, copy, {}, api));
  EXPECT_EQ(library.calls, 1) << "a current copy is reused";

  // A copy older than its take, or of 1024 bytes, is built again.
  fs::last_write_time(copy, fs::last_write_time(take) - std::chrono::seconds(10));
  EXPECT_FALSE(lapse_is_current(take, copy));
  ASSERT_TRUE(prepare_recording_timelapse(take, copy, {}, api));
  EXPECT_EQ(library.calls, 2);
  fs::resize_file(copy, 1024);
  EXPECT_FALSE(lapse_is_current(take, copy));
  ASSERT_TRUE(prepare_recording_timelapse(take, copy, {}, api));
  EXPECT_EQ(library.calls, 3);
  // No temporary file is left beside it.
  int files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 2);
}

TEST_F(LapseFiles, TakeThatIsATimelapseIsCopiedAsItIs) {
  // A take of 20 recorded seconds whose own length is already 2 s.
  const auto take = dir.path() / "1700000000000.mp4";
  fs::copy_file(fixture("lapse.mp4"), take);
  ASSERT_TRUE(library::write_take_facts(take, library::TakeFacts{20, std::nullopt, true}));
  const auto copy = dir.path() / "upload-1700000000000.mp4";
  const auto seconds = prepare_recording_timelapse(take, copy, {}, api);
  ASSERT_TRUE(seconds) << seconds.error();
  EXPECT_EQ(*seconds, 2u);
  EXPECT_EQ(library.calls, 0);
  std::ifstream a(take, std::ios::binary), b(copy, std::ios::binary);
  EXPECT_TRUE(std::equal(std::istreambuf_iterator<char>(a), {}, std::istreambuf_iterator<char>(b)));

  // A take of 32 bytes is no time-lapse to copy: it is built.
  fs::resize_file(take, 32);
  fs::remove(copy);
  ASSERT_TRUE(prepare_recording_timelapse(take, copy, {}, api));
  EXPECT_EQ(library.calls, 1);
}

TEST_F(LapseFiles, UploadCopyFailures) {
  const auto take = add_take(dir.path(), 1700000000000);
  const auto copy = dir.path() / "upload-1700000000000.mp4";
  library.size = media::kUploadSizeLimit + 1;
  auto failed = prepare_recording_timelapse(take, copy, {}, api);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), media::kLapseTooLargeForTake);
  EXPECT_FALSE(fs::exists(copy));

  library.size.reset();
  library.code = 4;
  failed = prepare_recording_timelapse(take, copy, {}, api);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), kLapseBuildError);
  EXPECT_FALSE(fs::exists(copy));
}

class ArtworkLapse : public LapseFiles {
 protected:
  static constexpr const char* kArtwork = "0f0e0d0c-0b0a-0908-0706-050403020100";
  void SetUp() override {
    LapseFiles::SetUp();
    parts.library.folders = [this] { return library::UserFolders{dir.path(), {}, dir.path(), {}}; };
    parts.library.current_recording_path = [this] { return recording; };
    parts.api = api;
    parts.verify_seal = [this](const fs::path& take) {
      sync::SealCheck check;
      if (take.filename() == changed) check.integrity = seal::SealStatus::changed;
      return check;
    };
    folder = dir.path() / "Tavrin" / kArtwork;
  }
  TimelapseJobParts parts;
  fs::path folder;
  std::optional<std::string> recording;
  std::string changed;
};

TEST_F(ArtworkLapse, BuiltOnceWithItsNoteThenReused) {
  add_take(folder, 2000);
  add_take(folder, 1000);
  const auto answer = prepare_timelapse_job(parts, kArtwork);
  ASSERT_TRUE(answer) << answer.error();
  const auto lapse = folder / "timelapse-process.mp4";
  const auto size = fs::file_size(lapse);
  EXPECT_EQ(*answer, (ArtworkTimelapse{lapse.string(), {"1000.mp4", "2000.mp4"}, size, 0}));
  std::ifstream in(folder / "timelapse-process.json");
  const std::string note(std::istreambuf_iterator<char>(in), {});
  EXPECT_EQ(note,
            R"({"takes":"1000.mp4\n2000.mp4","seconds":0,"bytes":)" + std::to_string(size) + "}");
  EXPECT_EQ(library.calls, 1);

  // Unchanged: reused, answering the note's seconds.
  write_file_atomic(folder / "timelapse-process.json",
                    R"(["1000.mp4\n2000.mp4",7,)" + std::to_string(size) + "]");
  const auto reused = prepare_timelapse_job(parts, kArtwork);
  ASSERT_TRUE(reused);
  EXPECT_EQ(reused->seconds, 7u);
  EXPECT_EQ(library.calls, 1);

  // A note whose size is off by one: built again.
  write_file_atomic(folder / "timelapse-process.json",
                    format_lapse_note({"1000.mp4\n2000.mp4", 7, size + 1}));
  ASSERT_TRUE(prepare_timelapse_job(parts, kArtwork));
  EXPECT_EQ(library.calls, 2);
}

TEST_F(ArtworkLapse, ANoteThatIsNoFileIsNotWaitedOn) {
  add_take(folder, 1000);
  ASSERT_TRUE(prepare_timelapse_job(parts, kArtwork));
  // Where the note belongs, a FIFO that nothing writes: the note counts as absent, and the
  // time-lapse is built again.
  const fs::path note = folder / "timelapse-process.json";
  fs::remove(note);
  ASSERT_EQ(::mkfifo(note.c_str(), 0600), 0);
  auto job = std::async(std::launch::async, [&] { return prepare_timelapse_job(parts, kArtwork); });
  const bool answered = job.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  if (!answered) {
    // A reader waiting for a writer goes on (and reads nothing) once one comes and goes.
    ::close(::open(note.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
  }
  EXPECT_TRUE(answered) << "the build waited for the note";
  ASSERT_TRUE(job.get());
  EXPECT_EQ(library.calls, 2);
  EXPECT_TRUE(fs::is_regular_file(note));
}

TEST_F(ArtworkLapse, Refusals) {
  // Only the take being recorded: nothing to build.
  const auto only = add_take(folder, 1000);
  recording = only.string();
  auto answer = prepare_timelapse_job(parts, kArtwork);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), kNoSegmentText);
  recording.reset();

  // A take changed after its seal: no file is built or removed.
  add_take(folder, 2000);
  add_take(folder, 3000);
  changed = "2000.mp4";
  answer = prepare_timelapse_job(parts, kArtwork);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), sync::kSealChangedText);
  EXPECT_EQ(library.calls, 0);
  changed.clear();

  // Too large: removed, and no note.
  library.size = media::kUploadSizeLimit + 1;
  answer = prepare_timelapse_job(parts, kArtwork);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), media::kLapseTooLargeForArtwork);
  EXPECT_FALSE(fs::exists(folder / "timelapse-process.mp4"));
  EXPECT_FALSE(fs::exists(folder / "timelapse-process.json"));
}

// A library that writes part of its output and then never returns, until it is killed.
std::int32_t stalling_make(const char*, const char* destination) {
  std::ofstream(destination, std::ios::binary) << std::string(4096, 'x') << std::flush;
  for (;;) ::pause();
}
std::int32_t stalling_jobs(const char*, const char*, const char* destination) {
  return stalling_make(nullptr, destination);
}

// Runs `build` in a child process and kills it once a file whose name starts with `prefix` has
// appeared in `folder`: what a crash in the middle of a build leaves behind.
void kill_while_writing(const std::function<void()>& build, const fs::path& folder,
                        std::string_view prefix) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    build();
    ::_exit(0);
  }
  const auto written = [&] {
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().filename().string().starts_with(prefix)) return true;
    }
    return false;
  };
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!written() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(written()) << "the build wrote nothing";
}

TEST_F(ArtworkLapse, WhatAKilledBuildLeavesIsRemovedAtStartAndNothingElse) {
  const fs::path legacy = dir.path() / "data" / "recordings" / kArtwork;
  parts.library.folders = [this] {
    return library::UserFolders{dir.path(), {}, dir.path(), dir.path() / "data"};
  };
  const auto take = add_take(folder, 1700000000000);
  const auto copy = library::upload_copy_path(take);
  LapseApi stalling{&stalling_make, &stalling_jobs, &stalling_jobs, &no_progress};
  parts.api = stalling;
  kill_while_writing([&] { (void)prepare_recording_timelapse(take, copy, {}, stalling); }, folder,
                     ".upload-1700000000000.mp4.");
  kill_while_writing([&] { (void)prepare_timelapse_job(parts, kArtwork); }, folder,
                     ".timelapse-process.mp4.");
  fs::create_directories(legacy);
  fs::copy_file(fixture("take.mp4"), legacy / ".upload-42.mp4.Ab3dEf6hIj9k");
  std::vector<fs::path> leftovers;
  for (const fs::path& where : {folder, legacy}) {
    for (const auto& entry : fs::directory_iterator(where)) {
      if (entry.path().filename().string().starts_with('.')) leftovers.push_back(entry.path());
    }
  }
  ASSERT_EQ(leftovers.size(), 3u);

  // Beside them, what must stay: the take, its facts and finished copy, names of another shape,
  // a link and a folder of the leftovers' shape, and that shape outside an artwork folder.
  const fs::path outside = dir.path() / "outside.mp4";
  fs::copy_file(fixture("lapse.mp4"), outside);
  const std::vector<fs::path> kept = {
      take,
      folder / "1700000000000.json",
      copy,
      folder / ".upload-1700000000000.mp4.short",
      folder / ".upload-1700000000000.mp4.Ab3dEf6hIj9k.part",
      folder / ".upload-segment.mp4.Ab3dEf6hIj9k",
      folder / ".upload-+17.mp4.Ab3dEf6hIj9k",
      folder / ".timelapse-process.json.Ab3dEf6hIj9k",
      folder / "upload-1700000000000.mp4.Ab3dEf6hIj9k",
      folder.parent_path() / ".upload-1.mp4.Ab3dEf6hIj9k",
      folder.parent_path() / "not-an-artwork" / ".upload-1.mp4.Ab3dEf6hIj9k",
  };
  for (const auto& path : kept) {
    fs::create_directories(path.parent_path());
    if (!fs::exists(path)) std::ofstream(path) << "kept";
  }
  fs::create_directory(folder / ".upload-1.mp4.Ab3dEf6hIj9z");
  fs::create_symlink(outside, folder / ".upload-2.mp4.Ab3dEf6hIj9k");

  library::remove_stale_lapse_files(parts.library);
  for (const auto& path : leftovers) EXPECT_FALSE(fs::exists(path)) << path;
  for (const auto& path : kept) EXPECT_TRUE(fs::exists(path)) << path;
  EXPECT_TRUE(fs::is_directory(folder / ".upload-1.mp4.Ab3dEf6hIj9z"));
  EXPECT_TRUE(fs::is_symlink(folder / ".upload-2.mp4.Ab3dEf6hIj9k"));
  EXPECT_TRUE(fs::exists(outside));

  // Without a recordings folder nothing is made.
  const tavrin::testing::TempFolder empty;
  library::LibraryContext none{[&] { return library::UserFolders{empty.path(), {}, {}, {}}; }, {}};
  library::remove_stale_lapse_files(none);
  EXPECT_FALSE(fs::exists(empty.path() / "Tavrin"));
}

}  // namespace
}  // namespace tavrin::recording
