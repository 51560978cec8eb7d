// The time-lapse jobs, run through the library's C functions on takes made by the ffmpeg program
// and checked by reading their outputs back with ffprobe and ffmpeg. Each input frame shows its
// own number as two grey levels (units of 50 on the left, fifties on the right), so a test can
// tell which source frames made it into an output.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "lapse.h"
#include "media/media_source.h"
#include "media_jobs.h"
#include "support.h"
#include "tavrin_capture.h"

namespace tavrin::capture {
namespace {

using tavrin::capture::testing::probe;
using tavrin::capture::testing::run_for_output;
using tavrin::capture::testing::TempFolder;
using tavrin::capture::testing::top_level_boxes;
namespace fs = std::filesystem;

struct TakeShape {
  int width = 64;
  int height = 48;
  double rate = 15;
  double seconds = 1;
  int gop = 1;  // 1: every frame a key frame, like our takes
  std::string codec = "libx264";
  std::string pixel_format = "yuv420p";
};

// A take whose frame n shows n: left half 16 + 4 × (n mod 50), right half 16 + 4 × ⌊n / 50⌋.
fs::path make_take(const fs::path& path, const TakeShape& shape) {
  const std::string source = "nullsrc=s=" + std::to_string(shape.width) + "x" +
                             std::to_string(shape.height) + ":r=" + std::to_string(shape.rate) +
                             ":d=" + std::to_string(shape.seconds) +
                             ",format=yuv444p,geq=lum='if(lt(X,W/2),16+4*mod(N,50),16+4*floor(N/"
                             "50))':cb=128:cr=128,format=" +
                             shape.pixel_format;
  std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y",   "-f",
                                   "lavfi",  "-i", source,  "-c:v", shape.codec};
  if (shape.codec == "libx264") {
    for (const char* a : {"-bf", "0", "-crf", "12", "-preset", "ultrafast"}) argv.emplace_back(a);
    argv.insert(argv.end(), {"-g", std::to_string(shape.gop)});
  }
  if (shape.codec == "libx265") argv.insert(argv.end(), {"-x265-params", "log-level=error"});
  argv.push_back(path.string());
  EXPECT_TRUE(run_for_output(argv)) << "ffmpeg could not make " << path;
  return path;
}

// The frame numbers shown by each frame of a video (decoded by ffmpeg, read from the luma levels).
std::vector<int> shown_numbers(const fs::path& file, int width, int height) {
  auto bytes = run_for_output(
      {"ffmpeg", "-v", "error", "-i", file.string(), "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"});
  std::vector<int> numbers;
  if (!bytes) return numbers;
  const std::size_t size = static_cast<std::size_t>(width) * height * 3 / 2;
  for (std::size_t at = 0; at + size <= bytes->size(); at += size) {
    const auto grey = [&](int x) {
      return static_cast<unsigned char>((*bytes)[at + (height / 2) * width + x]);
    };
    const int units = static_cast<int>(std::lround((grey(width / 4) - 16) / 4.0));
    const int fifties = static_cast<int>(std::lround((grey(width * 3 / 4) - 16) / 4.0));
    numbers.push_back(units + 50 * fifties);
  }
  return numbers;
}

// The luma level at (x, y) of frame `index`.
int grey_at(const fs::path& file, int index, int width, int height, int x, int y) {
  auto bytes = run_for_output({"ffmpeg", "-v", "error", "-i", file.string(), "-vf",
                               "select=eq(n\\," + std::to_string(index) + ")", "-frames:v", "1",
                               "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"});
  if (!bytes || bytes->size() != static_cast<std::size_t>(width) * height * 3 / 2) return -1;
  return static_cast<unsigned char>((*bytes)[y * width + x]);
}

// The MD5 of each stored packet, in order.
std::vector<std::string> packet_hashes(const fs::path& file) {
  auto text = run_for_output({"ffmpeg", "-v", "error", "-i", file.string(), "-map", "0:v", "-c",
                              "copy", "-f", "framemd5", "-"});
  std::vector<std::string> hashes;
  if (!text) return hashes;
  std::size_t start = 0;
  while (start < text->size()) {
    std::size_t end = text->find('\n', start);
    if (end == std::string::npos) end = text->size();
    const std::string line = text->substr(start, end - start);
    if (!line.empty() && line[0] != '#') hashes.push_back(line.substr(line.rfind(',') + 1));
    start = end + 1;
  }
  return hashes;
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

LapseMeter::Counters meter() {
  LapseMeter::Counters c;
  tavrin_lapse_progress(&c.done, &c.total, &c.written);
  return c;
}

void expect_meter(std::uint64_t done, std::uint64_t total, std::uint64_t written) {
  const auto c = meter();
  EXPECT_EQ(c.done, done);
  EXPECT_EQ(c.total, total);
  EXPECT_EQ(c.written, written);
}

// What every output of a job shares: H.264 at 15 frames per second without gaps, every frame a
// key frame, the movie header ahead of the media data.
void expect_lapse_form(const fs::path& file, std::size_t frames, int width, int height) {
  const auto p = probe(file);
  ASSERT_TRUE(p) << file;
  EXPECT_EQ(p->codec, "h264");
  EXPECT_EQ(p->width, width);
  EXPECT_EQ(p->height, height);
  ASSERT_EQ(p->pts.size(), frames);
  for (std::size_t n = 0; n < frames; ++n) {
    EXPECT_EQ(p->pts[n], static_cast<std::int64_t>(n)) << "frame " << n;
    EXPECT_TRUE(p->key[n]) << "frame " << n;
  }
  EXPECT_NEAR(p->duration, frames / 15.0, 1e-6);
  const auto boxes = top_level_boxes(file);
  const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
  const auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
  EXPECT_TRUE(moov != boxes.end() && moov < mdat) << "the movie header comes first";
}

// Takes shared by several cases, made once.
class MediaJobs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new TempFolder;
    make_take(*folder_ / "minute.mp4", {.seconds = 60});
    make_take(*folder_ / "five.mp4", {.seconds = 5});
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  static fs::path shared(const std::string& name) { return *folder_ / name; }

  TempFolder folder;

 private:
  static TempFolder* folder_;
};
TempFolder* MediaJobs::folder_ = nullptr;

TEST(MediaText, TimesAreWholeNumbersBetweenCommas) {
  using media_text::parse_times;
  const struct {
    std::string text;
    std::vector<double> times;
  } cases[] = {
      {"0.000,3.000,6.000", {0, 3, 6}},
      {"3.000, 6.000", {3}},  // a blank belongs to the piece, which is then no number
      {",0.000,,0.400,", {0, 0.4}},
      {"", {}},
      {"abc,1x,1.0.0", {}},
      {"2.5,1e1,-1.000", {2.5, 10, -1}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_times(c.text), c.times) << '"' << c.text << '"';
  }
  // Infinities and not-a-number texts are numbers: the job decides what they mean.
  const auto odd = parse_times("inf,nan,-inf");
  ASSERT_EQ(odd.size(), 3u);
  EXPECT_TRUE(std::isinf(odd[0]) && odd[0] > 0);
  EXPECT_TRUE(std::isnan(odd[1]));

  using media_text::split;
  EXPECT_EQ(split("a\n\nb\n", '\n', false), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(split("a\n\nb\n", '\n', true), (std::vector<std::string>{"a", "", "b", ""}));
  EXPECT_EQ(split("", '\n', true), (std::vector<std::string>{""}));
  EXPECT_EQ(split(" a ", '\n', false), (std::vector<std::string>{" a "}));
}

TEST(MediaText, NullArgumentsFail) {
  EXPECT_EQ(tavrin_make_timelapse(nullptr, "x.mp4"), 4);
  EXPECT_EQ(tavrin_make_timelapse("a.mp4", nullptr), 4);
  EXPECT_EQ(tavrin_remux_at_times("a.mp4", nullptr, "x.mp4"), 4);
  EXPECT_EQ(tavrin_encode_at_times(nullptr, "0", "x.mp4"), 4);
  tavrin_lapse_progress(nullptr, nullptr, nullptr);  // reads only
}

// --- time-lapse from takes ---

TEST_F(MediaJobs, TimelapseOfOneMinuteUsesEveryTenthFrame) {
  const auto out = folder / "lapse.mp4";
  // Read the meter all along: each store is one consistent triple of this job.
  std::atomic<bool> running = true;
  std::atomic<bool> consistent = true;
  std::thread reader([&] {
    while (running) {
      const auto c = meter();
      if (c.total == 900 && (c.done > c.total || (c.done % 15 != 0 && c.done != c.total) ||
                             c.written > (c.done + 9) / 10)) {
        consistent = false;
      }
    }
  });
  const int rc = tavrin_make_timelapse(shared("minute.mp4").c_str(), out.c_str());
  running = false;
  reader.join();
  ASSERT_EQ(rc, 0);
  EXPECT_TRUE(consistent) << "a store broke the meter's rules";
  expect_meter(900, 900, 90);
  expect_lapse_form(out, 90, 64, 48);
  std::vector<int> expected;
  for (int n = 0; n < 900; n += 10) expected.push_back(n);
  EXPECT_EQ(shown_numbers(out, 64, 48), expected);
}

TEST_F(MediaJobs, TimelapseOfShortTakesAndTheirPadding) {
  const struct {
    TakeShape take;
    std::vector<int> shown;
  } cases[] = {
      // 5 s: budget 15, stride 5.
      {{.seconds = 5}, {0, 5, 10, 15, 20, 25, 30, 35, 40, 45, 50, 55, 60, 65, 70}},
      // 0.2 s: 3 frames, already the budget.
      {{.seconds = 0.2}, {0, 1, 2}},
      // One frame: padded to two.
      {{.seconds = 1.0 / 15}, {0, 0}},
      // 30 s at 30 frames per second: budget 45, stride 20.
      {{.rate = 30, .seconds = 30}, {}},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE("case " + std::to_string(index));
    const auto take = make_take(folder / ("take" + std::to_string(index) + ".mp4"), c.take);
    const auto out = folder / ("lapse" + std::to_string(index++) + ".mp4");
    ASSERT_EQ(tavrin_make_timelapse(take.c_str(), out.c_str()), 0);
    if (c.shown.empty()) {
      expect_lapse_form(out, 45, 64, 48);
      std::vector<int> expected;
      for (int n = 0; n < 900; n += 20) expected.push_back(n);
      EXPECT_EQ(shown_numbers(out, 64, 48), expected);
      expect_meter(900, 900, 45);
    } else {
      expect_lapse_form(out, c.shown.size(), 64, 48);
      EXPECT_EQ(shown_numbers(out, 64, 48), c.shown);
    }
  }
}

TEST_F(MediaJobs, TimelapseCountsSamplesAcrossTakesAndFitsOtherSizes) {
  // 5 s + 5 s: budget 15, 150 samples, stride 10; the second take's frames 5, 15, ... are the
  // samples 80, 90, ... of the running count.
  const auto narrow = make_take(folder / "narrow.mp4", {.width = 32, .seconds = 5});
  const auto out = folder / "lapse.mp4";
  const std::string sources = shared("five.mp4").string() + "\n\n" + narrow.string() + "\n";
  ASSERT_EQ(tavrin_make_timelapse(sources.c_str(), out.c_str()), 0);
  expect_lapse_form(out, 15, 64, 48);
  const auto shown = shown_numbers(out, 64, 48);
  ASSERT_EQ(shown.size(), 15u);
  for (int k = 0; k < 8; ++k) EXPECT_EQ(shown[k], 10 * k);
  // The narrow picture sits centred with 16 black columns at each side.
  EXPECT_LT(grey_at(out, 8, 64, 48, 4, 24), 24);
  EXPECT_LT(grey_at(out, 8, 64, 48, 60, 24), 24);
  EXPECT_NEAR(grey_at(out, 8, 64, 48, 24, 24), 16 + 4 * 5, 3);  // its own frame 5, left half
  EXPECT_NEAR(grey_at(out, 14, 64, 48, 24, 24), 16 + 4 * 15, 3) << "frame 65 → 15 mod 50";
  expect_meter(150, 150, 15);
}

TEST_F(MediaJobs, TimelapseSkipsTakesWithoutVideo) {
  const auto audio = folder / "audio.mp4";
  ASSERT_TRUE(run_for_output({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                              "sine=frequency=440:duration=2", "-c:a", "aac", audio.string()}));
  const auto out = folder / "lapse.mp4";
  const std::string sources = audio.string() + "\n" + (folder / "missing.mp4").string() + "\n" +
                              shared("five.mp4").string();
  ASSERT_EQ(tavrin_make_timelapse(sources.c_str(), out.c_str()), 0);
  expect_lapse_form(out, 15, 64, 48);
}

TEST_F(MediaJobs, TimelapseFailures) {
  // Nothing usable: the destination and the meter stay as they were.
  LapseMeter::shared().store(7, 8, 9);
  const auto out = folder / "lapse.mp4";
  std::ofstream(out) << "keep";
  const std::string missing = (folder / "a.mp4").string() + "\n" + (folder / "b.mp4").string();
  EXPECT_EQ(tavrin_make_timelapse(missing.c_str(), out.c_str()), 4);
  EXPECT_EQ(tavrin_make_timelapse("\n\n", out.c_str()), 4);
  expect_meter(7, 8, 9);
  EXPECT_EQ(read_all(out), "keep");
  // A file at the destination is never replaced, and never removed by the job.
  EXPECT_EQ(tavrin_make_timelapse(shared("five.mp4").c_str(), out.c_str()), 4);
  EXPECT_EQ(read_all(out), "keep");

  // A first frame of odd size: the job fails after its start and leaves no file.
  const auto odd = make_take(folder / "odd.mp4",
                             {.width = 63, .height = 48, .seconds = 1, .pixel_format = "yuv444p"});
  const auto odd_out = folder / "odd-lapse.mp4";
  EXPECT_EQ(tavrin_make_timelapse(odd.c_str(), odd_out.c_str()), 4);
  EXPECT_FALSE(fs::exists(odd_out));
  expect_meter(0, 15, 0);
}

// --- remux at times ---

TEST_F(MediaJobs, RemuxCopiesTheChosenFramesAsStored) {
  const auto out = folder / "remux.mp4";
  ASSERT_EQ(tavrin_remux_at_times(shared("five.mp4").c_str(), "0.000,0.400,0.800", out.c_str()), 0);
  expect_lapse_form(out, 3, 64, 48);
  const auto p = probe(out);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->durations, (std::vector<std::int64_t>{1, 1, 1}));
  const auto source = packet_hashes(shared("five.mp4"));
  ASSERT_GT(source.size(), 12u);
  EXPECT_EQ(packet_hashes(out), (std::vector<std::string>{source[0], source[6], source[12]}));
  expect_meter(3, 3, 3);

  // One time, one frame: no padding.
  const auto single = folder / "single.mp4";
  ASSERT_EQ(tavrin_remux_at_times(shared("five.mp4").c_str(), "2.000", single.c_str()), 0);
  expect_lapse_form(single, 1, 64, 48);
  EXPECT_EQ(shown_numbers(single, 64, 48), std::vector<int>{30});
}

TEST_F(MediaJobs, RemuxMeetsEachTimeWithinItsWindow) {
  // Frames lie at n/15 s: 0.9333, 1.0, 1.0667, ...
  const struct {
    const char* times;
    int result;
    std::vector<int> shown;
  } cases[] = {
      {"0.9985", 0, {15}},  // 1.0 is 0.0015 s late
      {"1.04", 0, {16}},    // 1.0 is too early; 1.0667 is 0.027 s late
      {"1.01", 4, {}},      // 1.0 too early; 1.0667 is 0.057 s late
      {"1.0,1.0", 4, {}},   // a sample is never used twice
      {"0.0,6.0", 4, {}},   // past the last frame
      {"0.0,inf", 4, {}},   // no frame meets an infinity
      {"2.0,1.0", 4, {}},   // decreasing: the walk has passed 1.0
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.times);
    const auto out = folder / ("remux" + std::to_string(index++) + ".mp4");
    ASSERT_EQ(tavrin_remux_at_times(shared("five.mp4").c_str(), c.times, out.c_str()), c.result);
    if (c.result == 0) {
      EXPECT_EQ(shown_numbers(out, 64, 48), c.shown);
    } else {
      EXPECT_FALSE(fs::exists(out)) << "a failed job removes its output";
    }
  }
}

TEST_F(MediaJobs, RemuxRefusals) {
  const auto gop = make_take(folder / "gop.mp4", {.seconds = 2, .gop = 5});
  const auto hevc = make_take(folder / "hevc.mp4", {.seconds = 1, .codec = "libx265"});
  const auto wide = make_take(folder / "wide.mp4", {.width = 3842, .height = 16, .seconds = 0.2});
  const auto square =
      make_take(folder / "square.mp4", {.width = 3840, .height = 3840, .seconds = 0.07});
  const auto out = folder / "remux.mp4";

  // A frame that is no key frame fails once the output exists; the output goes again.
  EXPECT_EQ(tavrin_remux_at_times(gop.c_str(), "0.0,0.4", out.c_str()), 4);
  EXPECT_FALSE(fs::exists(out));
  EXPECT_EQ(tavrin_remux_at_times(gop.c_str(), "0.0,0.6667", out.c_str()), 0) << "frame 10 is key";
  fs::remove(out);

  // Refused before anything is written: the meter and the destination stay.
  LapseMeter::shared().store(7, 8, 9);
  for (const auto& [source, times] :
       std::vector<std::pair<fs::path, const char*>>{{hevc, "0.0"},
                                                     {wide, "0.0"},
                                                     {folder / "missing.mp4", "0.0"},
                                                     {shared("five.mp4"), ""},
                                                     {shared("five.mp4"), "a,b"}}) {
    SCOPED_TRACE(source.string() + " at " + times);
    std::ofstream(out) << "keep";
    EXPECT_EQ(tavrin_remux_at_times(source.c_str(), times, out.c_str()), 4);
    EXPECT_EQ(read_all(out), "keep");
    fs::remove(out);
  }
  expect_meter(7, 8, 9);
  EXPECT_EQ(tavrin_remux_at_times(square.c_str(), "0.0", out.c_str()), 0) << "3840 is allowed";

  // An existing destination is never replaced.
  std::ofstream(folder / "kept.mp4") << "keep";
  EXPECT_EQ(tavrin_remux_at_times(shared("five.mp4").c_str(), "0.0", (folder / "kept.mp4").c_str()),
            4);
  EXPECT_EQ(read_all(folder / "kept.mp4"), "keep");
}

// Bytes this process has read so far (read, pread and the like), as the kernel counts them.
std::uint64_t bytes_read() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

// A take of noisy 320x240 frames (tens of kilobytes each), all key frames like our own, or with a
// key frame every `gop` frames and up to `b_frames` frames decoded ahead of their turn.
fs::path make_noisy_take(const fs::path& path, int gop, int b_frames = 0) {
  EXPECT_TRUE(run_for_output({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                              "testsrc2=s=320x240:r=15:d=8,noise=alls=60:allf=t", "-c:v", "libx264",
                              "-preset", "ultrafast", "-crf", "12", "-bf", std::to_string(b_frames),
                              "-g", std::to_string(gop), path.string()}));
  return path;
}

TEST_F(MediaJobs, StoredSamplesFromTheIndexAreThePacketsInFileOrder) {
  // Frames decoded ahead of their turn are shown at other times than the index gives: such a take
  // is walked packet by packet, with the same result.
  const struct {
    fs::path take;
    bool indexed;
  } cases[] = {{make_noisy_take(folder / "intra.mp4", 1), true},
               {make_noisy_take(folder / "gop.mp4", 7), true},
               {shared("five.mp4"), true},
               {make_noisy_take(folder / "reordered.mp4", 7, 2), false}};
  for (const auto& [take, indexed] : cases) {
    SCOPED_TRACE(take.filename().string());
    auto walked = MediaSource::open(take);
    auto read = MediaSource::open(take);
    ASSERT_TRUE(walked && read);
    StoredSamples samples(**walked, take);
    EXPECT_EQ(samples.indexed(), indexed);
    ff::Packet expected(av_packet_alloc());
    std::size_t count = 0;
    // Every second sample is loaded: skipping the bytes of a sample must not shift the next one.
    for (; (*read)->read_packet(expected.get()); ++count) {
      ASSERT_TRUE(samples.next()) << "sample " << count;
      EXPECT_EQ(samples.seconds(), (*read)->seconds(expected->pts)) << "sample " << count;
      EXPECT_EQ(samples.key(), (expected->flags & AV_PKT_FLAG_KEY) != 0) << "sample " << count;
      if (count % 2 == 1) {
        const AVPacket* packet = samples.packet();
        ASSERT_NE(packet, nullptr);
        EXPECT_EQ(packet->pts, expected->pts);
        EXPECT_EQ(packet->dts, expected->dts);
        EXPECT_EQ(packet->flags, expected->flags);
        EXPECT_EQ(packet->side_data_elems, expected->side_data_elems);
        ASSERT_EQ(packet->size, expected->size);
        EXPECT_EQ(std::memcmp(packet->data, expected->data, packet->size), 0) << "sample " << count;
      }
      av_packet_unref(expected.get());
    }
    EXPECT_GT(count, 70u);
    EXPECT_FALSE(samples.next()) << "the walk ends with the packets";
  }
}

TEST_F(MediaJobs, RemuxOfALongTakeReadsOnlyTheKeptSamplesAndTheIndex) {
  const auto take = make_noisy_take(folder / "take.mp4", 1);
  const auto file_size = fs::file_size(take);
  // Every tenth frame, as a time-lapse of this take keeps them.
  std::string times;
  std::vector<std::size_t> kept;
  for (std::size_t n = 0; n < 120; n += 10) {
    times += (times.empty() ? "" : ",") + std::to_string(n / 15.0);
    kept.push_back(n);
  }
  const auto source = probe(take);
  ASSERT_TRUE(source);
  ASSERT_EQ(source->pts.size(), 120u);
  const auto sizes =
      run_for_output({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                      "packet=size", "-of", "csv=p=0", take.string()});
  ASSERT_TRUE(sizes);
  std::vector<std::uint64_t> sample_sizes;
  for (const auto& line : media_text::split(*sizes, '\n', false)) {
    sample_sizes.push_back(std::stoull(line));
  }
  ASSERT_EQ(sample_sizes.size(), 120u);
  std::uint64_t kept_bytes = 0;
  for (std::size_t n : kept) kept_bytes += sample_sizes[n];

  // What opening the take costs (its header, the index, the first samples the demuxer probes):
  // the job may read that and the kept samples, nothing more.
  std::uint64_t before = bytes_read();
  ASSERT_TRUE(MediaSource::open(take));
  const std::uint64_t opening = bytes_read() - before;

  const auto out = folder / "lapse.mp4";
  before = bytes_read();
  ASSERT_EQ(tavrin_remux_at_times(take.c_str(), times.c_str(), out.c_str()), 0);
  const std::uint64_t job = bytes_read() - before;
  // Moving the movie header ahead of the media data reads the output back once.
  const std::uint64_t output = fs::file_size(out);
  EXPECT_LE(job, opening + kept_bytes + output) << "of a take of " << file_size << " bytes";
  EXPECT_LT(job, file_size / 3);

  // The output holds the kept samples as stored, timed one frame each.
  expect_lapse_form(out, kept.size(), 320, 240);
  const auto source_hashes = packet_hashes(take);
  std::vector<std::string> expected;
  for (std::size_t n : kept) expected.push_back(source_hashes[n]);
  EXPECT_EQ(packet_hashes(out), expected);
}

// --- encode at times ---

TEST_F(MediaJobs, EncodeTakesTheWantedMomentsInTheGivenOrder) {
  const auto out = folder / "encode.mp4";
  // The second take has an empty line: it gives no frame and is never opened. Times out of order
  // keep their order; a negative time and an infinity are dropped.
  const std::string sources = shared("minute.mp4").string() + "\n" + (folder / "none.mp4").string();
  ASSERT_EQ(
      tavrin_encode_at_times(sources.c_str(), "2.000,0.000,1.000,-2.000,inf,10\n", out.c_str()), 0);
  expect_lapse_form(out, 4, 64, 48);
  EXPECT_EQ(shown_numbers(out, 64, 48), (std::vector<int>{30, 0, 15, 150}));
  expect_meter(4, 4, 4);

  // One time: padded to two frames, the meter counts the padding in `written` at the end.
  const auto single = folder / "single.mp4";
  ASSERT_EQ(tavrin_encode_at_times(shared("five.mp4").c_str(), "1.000", single.c_str()), 0);
  EXPECT_EQ(shown_numbers(single, 64, 48), (std::vector<int>{15, 15}));
  expect_meter(1, 1, 2);

  // Twenty times: twenty frames, no padding.
  std::string twenty;
  for (int n = 0; n < 20; ++n) twenty += (n ? "," : "") + std::to_string(n * 0.2);
  const auto many = folder / "many.mp4";
  ASSERT_EQ(tavrin_encode_at_times(shared("five.mp4").c_str(), twenty.c_str(), many.c_str()), 0);
  expect_lapse_form(many, 20, 64, 48);
  expect_meter(20, 20, 20);
}

TEST_F(MediaJobs, EncodeFitsLaterTakesIntoTheFirstSize) {
  const auto narrow = make_take(folder / "narrow.mp4", {.width = 32, .seconds = 1});
  const auto odd = make_take(folder / "odd.mp4",
                             {.width = 65, .height = 49, .seconds = 1, .pixel_format = "yuv444p"});
  const auto out = folder / "encode.mp4";
  const std::string sources = shared("five.mp4").string() + "\n" + narrow.string();
  ASSERT_EQ(tavrin_encode_at_times(sources.c_str(), "1.0\n0.4", out.c_str()), 0);
  expect_lapse_form(out, 2, 64, 48);
  EXPECT_LT(grey_at(out, 1, 64, 48, 4, 24), 24) << "black bar at the left";
  EXPECT_NEAR(grey_at(out, 1, 64, 48, 24, 24), 16 + 4 * 6, 3);

  // An odd picture is squeezed into the even size below it.
  const auto squeezed = folder / "squeezed.mp4";
  ASSERT_EQ(tavrin_encode_at_times(odd.c_str(), "0.0,0.5", squeezed.c_str()), 0);
  expect_lapse_form(squeezed, 2, 64, 48);
}

TEST_F(MediaJobs, EncodeTakesFramesBetweenKeyFrames) {
  // Key frames every 5 frames: the pictures at frames 6, 18 and 2 are decoded from the key
  // frames before them (the last one after going back).
  const auto gop = make_take(folder / "gop.mp4", {.seconds = 2, .gop = 5});
  const auto out = folder / "encode.mp4";
  ASSERT_EQ(tavrin_encode_at_times(gop.c_str(), "0.400,1.200,0.133", out.c_str()), 0);
  EXPECT_EQ(shown_numbers(out, 64, 48), (std::vector<int>{6, 18, 2}));
}

TEST_F(MediaJobs, EncodeFailures) {
  const auto out = folder / "encode.mp4";
  const auto five = shared("five.mp4").string();
  LapseMeter::shared().store(7, 8, 9);
  // Refused before the job starts: the destination and the meter stay.
  for (const auto& [sources, times] : std::vector<std::pair<std::string, std::string>>{
           {five + "\n", "1.0"},  // 2 lines of takes, 1 of times
           {five, "abc"},         // no usable time
           {(folder / "none.mp4").string() + "\n" + five, "x\n"}}) {  // letters, then empty
    SCOPED_TRACE(sources + " / " + times);
    std::ofstream(out) << "keep";
    EXPECT_EQ(tavrin_encode_at_times(sources.c_str(), times.c_str(), out.c_str()), 4);
    EXPECT_EQ(read_all(out), "keep");
  }
  expect_meter(7, 8, 9);
  // An existing destination is never replaced.
  EXPECT_EQ(tavrin_encode_at_times(five.c_str(), "1.0", out.c_str()), 4);
  EXPECT_EQ(read_all(out), "keep");
  fs::remove(out);

  // A missing take, or a time with no picture near it, fails after the start: the output that
  // was begun is removed.
  const std::string both = five + "\n" + (folder / "none.mp4").string();
  EXPECT_EQ(tavrin_encode_at_times(both.c_str(), "1.0\n1.0", out.c_str()), 4);
  EXPECT_FALSE(fs::exists(out));
  EXPECT_EQ(tavrin_encode_at_times(five.c_str(), "1.0,9.0", out.c_str()), 4);
  EXPECT_FALSE(fs::exists(out));
  expect_meter(1, 2, 1);
}

}  // namespace
}  // namespace tavrin::capture
