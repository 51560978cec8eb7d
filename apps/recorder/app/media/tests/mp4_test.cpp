/*
 * Tests the MP4 reader against hand-built box fixtures and against real files that FFmpeg writes.
 * The reader turns a byte source or a path into facts (duration, frame rate, whether every frame
 * is a key frame, and key frame times), reports whether a finished movie holds no sample, walks
 * boxes, and rounds seconds. Most fixture cases run through facts_of on memory. The FfmpegFiles
 * suite encodes into one temporary folder that is shared for the whole suite. It compares results
 * with ffprobe and then cuts and damages those files. Every answer, whatever the input, must also
 * pass expect_sound.
 */
#include "media/mp4.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "box_builder.h"
#include "tavrin/base/process.h"
#include "tavrin/base/text.h"
#include "tavrin/test_support/temp_folder.h"

namespace {

using namespace mp4test;
using tavrin::media::box_type;
using tavrin::media::MemorySource;
using tavrin::media::Mp4Facts;
using tavrin::media::read_mp4_facts;
namespace fs = std::filesystem;

// Reads the whole span as one source. The source only lives for this call, so the returned facts
// must not depend on it afterwards.
std::optional<Mp4Facts> facts_of(std::span<const std::uint8_t> bytes) {
  MemorySource source(bytes);
  return read_mp4_facts(source, source.size());
}

// Every answer of the reader keeps its promises, whatever the input.
void expect_sound(const std::optional<Mp4Facts>& facts) {
  // Returning no facts is always a sound answer; the promises below hold only for facts that are
  // present.
  if (!facts) return;
  EXPECT_TRUE(std::isfinite(facts->duration));
  EXPECT_GT(facts->duration, 0);
  EXPECT_TRUE(std::isfinite(facts->frame_rate));
  EXPECT_GT(facts->frame_rate, 0);
  // A track without a sync table is all-sync, and then it carries no key frame list at all, not a
  // list of every frame.
  if (facts->all_sync) {
    EXPECT_TRUE(facts->key_frame_times.empty());
  }
  // Key frame times come out in stream order, so each one must be at least the previous one.
  for (std::size_t i = 0; i < facts->key_frame_times.size(); ++i) {
    EXPECT_TRUE(std::isfinite(facts->key_frame_times[i]));
    if (i > 0) {
      EXPECT_LE(facts->key_frame_times[i - 1], facts->key_frame_times[i]);
    }
  }
}

// The shared test folder, written with the box builder's bytes.
class TempDir : public tavrin::testing::TempFolder {
 public:
  // Adapts the byte vector to TempFolder::write's string_view without copying, and returns the
  // written file's path.
  fs::path write(const std::string& name, const Bytes& bytes) const {
    return tavrin::testing::TempFolder::write(
        name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
};

Bytes read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // A missing or unreadable file leaves the stream failed, so this yields empty bytes rather than
  // throwing.
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// ---- Box fixtures, one row per rule ----

struct Case {
  const char* name;
  Bytes bytes;
  // When this is nullopt the reader must return nothing, and the fields below are not checked.
  std::optional<double> duration;  // nullopt: no facts
  // These defaults match take_trak, whose frames run at 15 per second with no sync table.
  double frame_rate = 15;
  bool all_sync = true;
  std::vector<double> key_frame_times = {};
};

std::vector<Case> cases() {
  // take_trak(n) gives n frames at 15 fps, so 150 frames read as 10 s, and 30 and 45 frames as 2 s
  // and 3 s in the rows below.
  const Bytes take = cat({ftyp(), moov({take_trak(150)}), mdat()});
  // Some traced rows follow. "duration from the table": 20·100 + 10·50 = 2500 ticks at 1000 gives
  // 2.5 s, and 30 frames / 2.5 s = 12 fps. "different deltas": sample 3 starts at 200 (0.2 s) and
  // sample 5 at 200 + 200 + 200 = 600 (0.6 s); the total is 800 ticks, so 0.8 s and 5 / 0.8 = 6.25
  // fps. "out of order": 5 gives 4·40/600, the following 3 and the repeated 5 are skipped, and 10
  // gives 9·40/600.
  return {
      {"empty", {}, std::nullopt},
      {"seven bytes", Bytes{0, 0, 0, 8, 'f', 't', 'y'}, std::nullopt},
      {"no movie box (unfinished take)", cat({ftyp(), mdat(4096)}), std::nullopt},
      {"take of 150 frames without stss", take, 10.0, 15.0, true},
      {"movie box first", cat({ftyp(), moov({take_trak(30)}), mdat()}), 2.0, 15.0, true},
      {"size 0 runs to the end", cat({ftyp(), mdat(), box_to_end("moov", payload(moov({take_trak(30)})))}),
       2.0, 15.0, true},
      {"size 0 before the movie box hides it",
       cat({ftyp(), box_to_end("mdat", Bytes(32, 0)), moov({take_trak(30)})}), std::nullopt},
      {"64-bit size", cat({ftyp(), box64("mdat", Bytes(40, 0)), moov({take_trak(30)})}), 2.0, 15.0,
       true},
      {"64-bit size of 15 stops the walk",
       cat({ftyp(), raw_box(1, "mdat", [] { Bytes b; put64(b, 15); return b; }()),
            moov({take_trak(30)})}),
       std::nullopt},
      {"32-bit size below 8 stops the walk", cat({ftyp(), raw_box(7, "free"), moov({take_trak(30)})}),
       std::nullopt},
      {"movie box overrunning the file", [] {
         // A complete movie box that is about to lose its last byte.
         Bytes b = cat({ftyp(), moov({take_trak(30)})});
         // Now the movie box's size claims one byte more than the file holds.
         b.resize(b.size() - 1);
         return b;
       }(),
       std::nullopt},
      {"child overrunning its parent after the tables: earlier boxes count",
       cat({ftyp(), moov({box("trak", {box("mdia", {mdhd(600, 1200), hdlr(),
                                                   box("minf", {stbl({stts({{30, 40}})})}),
                                                   raw_box(4096, "free")})})})}),
       2.0, 15.0, true},
      {"child overrunning its parent before the tables stops the walk there",
       cat({ftyp(), moov({box("trak", {box("mdia", {mdhd(600, 1200), hdlr(), raw_box(4096, "free"),
                                                   box("minf", {stbl({stts({{30, 40}})})})})})})}),
       std::nullopt},
      {"boxes split over repeated mdia boxes still make a track", [] {
         // mdhd and hdlr sit in the first mdia and the tables in a second, so the track's parts
         // are gathered across sibling boxes.
         Bytes t = box("trak", {box("mdia", {mdhd(600, 1200), hdlr()}),
                                box("mdia", {box("minf", {stbl({stts({{30, 40}})})})})});
         return cat({ftyp(), moov({t})});
       }(),
       2.0, 15.0, true},
      {"sound track only", cat({ftyp(), moov({trak(mdhd(44100, 88200), hdlr("soun"), stbl({stts({{86, 1024}})}))})}),
       std::nullopt},
      {"sound then video", cat({ftyp(), moov({trak(mdhd(44100, 88200), hdlr("soun"), stbl({stts({{86, 1024}})})), take_trak(45)})}),
       3.0, 15.0, true},
      {"last video track with facts wins",
       cat({ftyp(), moov({take_trak(45), take_trak(30),
                          video_trak(mdhd(0, 10), {stts({{1, 1}})})})}),
       2.0, 15.0, true},
      {"last movie box decides, even without a video track",
       cat({ftyp(), moov({take_trak(30)}), moov({})}), std::nullopt},
      {"last movie box decides", cat({ftyp(), moov({}), moov({take_trak(45)})}), 3.0, 15.0, true},
      {"mdhd version 1", cat({ftyp(), moov({video_trak(mdhd_v1(1000, 4000), {stts({{60, 66}})})})}),
       4.0, 15.0, true},
      {"mdhd version 1 with 31 bytes",
       cat({ftyp(), moov({video_trak(mdhd_v1(1000, 4000, 31), {stts({{60, 66}})})})}), std::nullopt},
      {"mdhd version 2", cat({ftyp(), moov({video_trak(mdhd_version(2), {stts({{60, 66}})})})}),
       std::nullopt},
      {"mdhd over 64 bytes counts as missing",
       cat({ftyp(), moov({video_trak(box("mdhd", [] { Bytes p = payload(mdhd(600, 1200)); p.resize(65, 0); return p; }()),
                                     {stts({{30, 40}})})})}),
       std::nullopt},
      {"timescale 0", cat({ftyp(), moov({video_trak(mdhd(0, 100), {stts({{30, 40}})})})}), std::nullopt},
      {"no stts", cat({ftyp(), moov({video_trak(mdhd(600, 1200), {})})}), std::nullopt},
      {"stts shorter than its count",
       cat({ftyp(), moov({video_trak(mdhd(600, 1200), {box("stts", [] { Bytes p; put32(p, 0); put32(p, 2); put32(p, 30); put32(p, 40); return p; }())})})}),
       std::nullopt},
      {"a later unreadable stts replaces a good one",
       cat({ftyp(), moov({video_trak(mdhd(600, 1200), {stts({{30, 40}}), box("stts", Bytes{})})})}),
       std::nullopt},
      {"empty stts and no mdhd duration", cat({ftyp(), moov({video_trak(mdhd(600, 0), {stts({})})})}),
       std::nullopt},
      {"empty stts with an mdhd duration", cat({ftyp(), moov({video_trak(mdhd(600, 1200), {stts({})})})}),
       2.0, 15.0, true},
      {"mdhd duration wins over the table", cat({ftyp(), moov({video_trak(mdhd(1000, 3000), {stts({{30, 66}})})})}),
       3.0, 10.0, true},
      {"duration from the table when mdhd says 0",
       cat({ftyp(), moov({video_trak(mdhd(1000, 0), {stts({{20, 100}, {10, 50}})})})}), 2.5, 12.0, true},
      {"no timing at all: 30 samples at timescale 600 is 2 s at 15 fps",
       cat({ftyp(), moov({video_trak(mdhd(600, 0), {stts({{30, 0}})})})}), 2.0, 15.0, true},
      {"0.04 s has 15 fps whatever its samples",
       cat({ftyp(), moov({video_trak(mdhd(1000, 40), {stts({{10, 4}})})})}), 0.04, 15.0, true},
      {"stss with every frame", cat({ftyp(), moov({video_trak(mdhd(600, 1200), {stts({{30, 40}}), stss({1, 2, 3})})})}),
       2.0, 15.0, false, {0.0, 40.0 / 600, 80.0 / 600}},
      {"sync number 0 skipped, numbers past the end stop the list",
       cat({ftyp(), moov({video_trak(mdhd(600, 1200), {stts({{10, 40}, {20, 40}}), stss({0, 1, 16, 31, 5})})})}),
       2.0, 15.0, false, {0.0, 600.0 / 600}},
      {"sync numbers out of order are skipped",
       cat({ftyp(), moov({video_trak(mdhd(600, 1200), {stts({{30, 40}}), stss({5, 3, 5, 10})})})}),
       2.0, 15.0, false, {160.0 / 600, 360.0 / 600}},
      {"key frames across entries of different deltas",
       cat({ftyp(), moov({video_trak(mdhd(1000, 0), {stts({{2, 100}, {0, 7}, {3, 200}}), stss({1, 3, 5})})})}),
       0.8, 6.25, false, {0.0, 0.2, 0.6}},
      {"empty stss means no key frames but is not all-sync",
       cat({ftyp(), moov({video_trak(mdhd(600, 1200), {stts({{30, 40}}), stss({})})})}), 2.0, 15.0, false},
      {"stss shorter than its count is all-sync",
       cat({ftyp(), moov({video_trak(mdhd(600, 1200), {stts({{30, 40}}), box("stss", [] { Bytes p; put32(p, 0); put32(p, 3); put32(p, 1); return p; }())})})}),
       2.0, 15.0, true},
      {"a later empty stss makes the track all-sync",
       cat({ftyp(), moov({video_trak(mdhd(600, 1200), {stts({{30, 40}}), stss({1, 16}), box("stss", Bytes{})})})}),
       2.0, 15.0, true},
      {"huge counts and timescale saturate instead of wrapping",
       cat({ftyp(), moov({video_trak(mdhd(0xFFFFFFFF, 0), {stts({{0xFFFFFFFF, 0}, {0xFFFFFFFF, 0}})})})}),
       double(std::numeric_limits<std::uint64_t>::max() / 15) / 4294967295.0,
       2.0 * 4294967295.0 / (double(std::numeric_limits<std::uint64_t>::max() / 15) / 4294967295.0),
       true},
  };
}

// Each row runs in a trace scope, so a failure names its row.
TEST(Mp4Reader, BoxFixtures) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    const auto facts = facts_of(c.bytes);
    expect_sound(facts);
    // Whether facts exist is asserted first, because the value checks below dereference both
    // optionals.
    ASSERT_EQ(facts.has_value(), c.duration.has_value());
    if (!facts) continue;
    // EXPECT_DOUBLE_EQ allows a few ULPs, so expected values written as fractions like 40.0 / 600
    // still match.
    EXPECT_DOUBLE_EQ(facts->duration, *c.duration);
    EXPECT_DOUBLE_EQ(facts->frame_rate, c.frame_rate);
    EXPECT_EQ(facts->all_sync, c.all_sync);
    ASSERT_EQ(facts->key_frame_times.size(), c.key_frame_times.size());
    for (std::size_t i = 0; i < c.key_frame_times.size(); ++i) {
      EXPECT_DOUBLE_EQ(facts->key_frame_times[i], c.key_frame_times[i]) << "key frame " << i;
    }
  }
}

// Only a finished movie that shows it holds no sample is empty; anything unread or unfinished is
// not, since an empty take is removed.
TEST(Mp4Reader, HoldsNoSample) {
  // No sample entries and an mdhd duration of 0: a track that plainly counts no sample.
  const Bytes empty_trak = video_trak(mdhd(15360, 0), {stts({})});
  // An mvex box announces fragments, whose samples this reader does not count, so the movie is not
  // called empty.
  const Bytes mvex = box("mvex", {box("trex", Bytes(24, 0))});
  // The payload holds version and flags of 0 and an entry count of 1, but no entry follows.
  const Bytes short_table = box("stts", Bytes{0, 0, 0, 0, 0, 0, 0, 1});  // says 1 entry, holds none
  const struct {
    const char* name;
    Bytes bytes;
    bool empty;
  } rows[] = {
      {"a movie without tracks (the writer finished before its first frame)",
       cat({ftyp(), box("free", Bytes(8, 0)), mdat(0), moov({})}), true},
      {"a track whose table counts no sample", cat({ftyp(), moov({empty_trak}), mdat(0)}), true},
      {"entries of zero samples",
       cat({ftyp(), moov({video_trak(mdhd(600, 0), {stts({{0, 40}, {0, 1}})})})}), true},
      {"one frame", cat({ftyp(), moov({take_trak(1)}), mdat()}), false},
      {"an empty track beside one with samples", cat({ftyp(), moov({empty_trak, take_trak(3)})}),
       false},
      {"samples in a track of sound",
       cat({ftyp(), moov({trak(mdhd(44100, 0), hdlr("soun"), stbl({stts({{2, 1024}})}))})}), false},
      {"no movie box (never finished)", cat({ftyp(), mdat(4096)}), false},
      {"nothing at all", {}, false},
      {"a track without a table", cat({ftyp(), moov({video_trak(mdhd(600, 1200), {})})}), false},
      {"a table shorter than its count",
       cat({ftyp(), moov({video_trak(mdhd(600, 0), {short_table})})}), false},
      {"fragments follow the movie", cat({ftyp(), moov({empty_trak, mvex})}), false},
      {"the last movie box decides", cat({ftyp(), moov({take_trak(3)}), moov({})}), true},
      {"the last movie box decides, with samples", cat({ftyp(), moov({}), moov({take_trak(3)})}),
       false},
  };
  // Each row is read from memory with the source's full size as its length.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    MemorySource source(row.bytes);
    EXPECT_EQ(tavrin::media::mp4_holds_no_sample(source, source.size()), row.empty);
  }

  // The path overload is checked on real files too.
  TempDir dir;
  EXPECT_TRUE(
      tavrin::media::mp4_holds_no_sample(dir.write("1.mp4", cat({ftyp(), mdat(0), moov({})}))));
  EXPECT_FALSE(
      tavrin::media::mp4_holds_no_sample(dir.write("2.mp4", cat({ftyp(), moov({take_trak(1)})}))));
  // Both a missing path and a directory answer false, so the caller never treats them as an empty
  // take.
  EXPECT_FALSE(tavrin::media::mp4_holds_no_sample(dir.path() / "missing.mp4"));
  EXPECT_FALSE(tavrin::media::mp4_holds_no_sample(dir.path()));
}

TEST(Mp4Reader, FrameOfEveryKeyFrameWithAndWithoutSyncTable) {
  // Sample numbers in stss are 1-based, so the list 1..150 names every frame.
  std::vector<std::uint32_t> all(150);
  for (std::uint32_t i = 0; i < 150; ++i) all[i] = i + 1;
  // Each frame is 1024 ticks at timescale 15360, which is 1/15 s. The mdhd duration 153600 gives
  // 10 s, and 150 frames over 10 s is 15 fps.
  const auto listed = facts_of(
      cat({ftyp(), moov({video_trak(mdhd(15360, 153600), {stts({{150, 1024}}), stss(all)})})}));
  ASSERT_TRUE(listed);
  EXPECT_FALSE(listed->all_sync);
  ASSERT_EQ(listed->key_frame_times.size(), 150u);
  // Frame i starts at i·1024/15360 = i/15 s.
  for (std::size_t i = 0; i < 150; ++i) EXPECT_DOUBLE_EQ(listed->key_frame_times[i], i / 15.0);

  // The same take without a sync table gives the all-sync answer and an empty list instead of 150
  // times.
  const auto unlisted = facts_of(cat({ftyp(), moov({take_trak(150)})}));
  ASSERT_TRUE(unlisted);
  EXPECT_TRUE(unlisted->all_sync);
  EXPECT_TRUE(unlisted->key_frame_times.empty());
}

TEST(Mp4Reader, TableLimits) {
  // stts: 1,000,000 entries are read; one more makes the track unusable.
  auto at_limit = facts_of(cat({ftyp(), moov({video_trak(mdhd(15, 0), {stts_of(1'000'000)})})}));
  // One million table entries still give facts, with the expected duration of 1,000,000 / 15 s.
  ASSERT_TRUE(at_limit);
  EXPECT_DOUBLE_EQ(at_limit->duration, 1'000'000 / 15.0);
  // One entry past the limit gives no facts at all, not a truncated sum.
  EXPECT_FALSE(facts_of(cat({ftyp(), moov({video_trak(mdhd(15, 0), {stts_of(1'000'001)})})})));

  // stss: 500,000 numbers are read; one more makes the track all-sync.
  std::vector<std::uint32_t> numbers(500'000);
  // The odd sample numbers 1, 3, …, 999,999 are strictly increasing and within the 1,000,000
  // samples, so all of them are kept.
  for (std::uint32_t i = 0; i < numbers.size(); ++i) numbers[i] = 2 * i + 1;
  const Bytes header = mdhd(15, 1'000'000);
  auto listed =
      facts_of(cat({ftyp(), moov({video_trak(header, {stts({{1'000'000, 1}}), stss(numbers)})})}));
  ASSERT_TRUE(listed);
  EXPECT_FALSE(listed->all_sync);
  EXPECT_EQ(listed->key_frame_times.size(), 500'000u);
  // 1,000,001 lies past the last sample, which by itself would only end the list. An all-sync
  // answer therefore shows that the count limit decided.
  numbers.push_back(1'000'001);
  auto too_many =
      facts_of(cat({ftyp(), moov({video_trak(header, {stts({{1'000'000, 1}}), stss(numbers)})})}));
  ASSERT_TRUE(too_many);
  EXPECT_TRUE(too_many->all_sync);
  EXPECT_TRUE(too_many->key_frame_times.empty());
}

// A 64-bit free box, a skip box with a child, then a box that declares a size of 3 and a box after
// it.
TEST(Mp4Reader, WalkReportsBoxesAndStopsAtBadSizes) {
  const Bytes bytes = cat({ftyp(), box64("free", Bytes(8, 0)), box("skip", {box("innr", Bytes{})}),
                           raw_box(3, "bad!"), box("late", Bytes{})});
  MemorySource source(bytes);
  std::vector<std::pair<std::uint32_t, std::uint64_t>> seen;
  // The callback gets the type, the payload start and the box end. Returning true descends into
  // the children, which here happens only for skip.
  tavrin::media::walk_mp4_boxes(source, 0, source.size(),
                                [&](std::uint32_t type, std::uint64_t payload, std::uint64_t end) {
                                  // end minus payload is the payload length. The 64-bit free box
                                  // reports 8, so its 16-byte header is not counted.
                                  seen.emplace_back(type, end - payload);
                                  return type == box_type("skip");
                                });
  // "late" lies behind the box whose size is below its own header.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].first, box_type("ftyp"));
  EXPECT_EQ(seen[1], std::make_pair(box_type("free"), std::uint64_t(8)));
  EXPECT_EQ(seen[2].first, box_type("skip"));
  EXPECT_EQ(seen[3].first, box_type("innr"));
}

TEST(Mp4Reader, DeepNestingIsBounded) {
  // Thousands of nested mdia boxes around the tables: no stack exhaustion, and the tables at the
  // bottom lie too deep to be reached.
  Bytes inner = stbl({stts({{30, 40}})});
  // 20,000 nested levels: building them is cheap, and reading them must neither recurse without
  // bound nor reach the tables.
  for (int i = 0; i < 20000; ++i) inner = box("mdia", inner);
  const auto facts = facts_of(cat({ftyp(), moov({box("trak", {mdhd(600, 1200), hdlr(), inner})})}));
  EXPECT_FALSE(facts);

  Bytes shallow = stbl({stts({{30, 40}})});
  // At 20 levels the tables are still found, so the depth limit lies between 20 and 20,000.
  for (int i = 0; i < 20; ++i) shallow = box("mdia", shallow);
  EXPECT_TRUE(facts_of(cat({ftyp(), moov({box("trak", {mdhd(600, 1200), hdlr(), shallow})})})));
}

TEST(Mp4Reader, WholeSeconds) {
  using tavrin::media::whole_seconds;
  // Any positive duration counts as at least one second.
  EXPECT_EQ(whole_seconds(0.4), 1u);
  // Halves round up (2.5 gives 3), and 2.49 rounds down to 2.
  EXPECT_EQ(whole_seconds(2.5), 3u);
  EXPECT_EQ(whole_seconds(2.49), 2u);
  EXPECT_EQ(whole_seconds(0.0), 0u);
  // Negative numbers and NaN give 0 instead of a wrapped or undefined conversion.
  EXPECT_EQ(whole_seconds(-1.0), 0u);
  EXPECT_EQ(whole_seconds(std::nan("")), 0u);
  // Values at or beyond 2^64 saturate to the largest uint64.
  EXPECT_EQ(whole_seconds(1e300), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(whole_seconds(18446744073709551616.0), std::numeric_limits<std::uint64_t>::max());
}

TEST(Mp4Reader, FilesOnDisk) {
  TempDir dir;
  using tavrin::media::is_mp4_file;
  using tavrin::media::mp4_whole_seconds;

  const Bytes head = ftyp();
  // The first 12 bytes of an ftyp box decide; 11 bytes are too few.
  EXPECT_FALSE(is_mp4_file(dir.write("eleven.mp4", Bytes(head.begin(), head.begin() + 11))));
  EXPECT_TRUE(is_mp4_file(dir.write("twelve.mp4", Bytes(head.begin(), head.begin() + 12))));
  // A file whose first box is not ftyp is not taken as MP4.
  EXPECT_FALSE(is_mp4_file(dir.write("other.mp4", box("free", Bytes(8, 0)))));
  EXPECT_FALSE(is_mp4_file(dir.path() / "missing.mp4"));
  EXPECT_FALSE(is_mp4_file(dir.path()));

  const fs::path take = dir.write("1.mp4", cat({ftyp(), moov({take_trak(38)}), mdat()}));
  EXPECT_TRUE(is_mp4_file(take));
  // 38 / 15 = 2.533 s rounds to 3.
  EXPECT_EQ(mp4_whole_seconds(take), 3u);  // 2.533 s
  ASSERT_TRUE(read_mp4_facts(take));
  EXPECT_DOUBLE_EQ(read_mp4_facts(take)->duration, 38 / 15.0);

  const fs::path short_take = dir.write("2.mp4", cat({ftyp(), moov({take_trak(6)})}));
  // 6 / 15 = 0.4 s still counts as 1 s.
  EXPECT_EQ(mp4_whole_seconds(short_take), 1u);  // 0.4 s

  // It is MP4 by its head, but without a movie box it has no facts and 0 seconds.
  const fs::path unfinished = dir.write("3.mp4", cat({ftyp(), mdat(1000)}));
  EXPECT_TRUE(is_mp4_file(unfinished));
  EXPECT_FALSE(read_mp4_facts(unfinished));
  EXPECT_EQ(mp4_whole_seconds(unfinished), 0u);

  EXPECT_FALSE(read_mp4_facts(dir.path() / "missing.mp4"));
  EXPECT_EQ(mp4_whole_seconds(dir.path() / "missing.mp4"), 0u);
  EXPECT_FALSE(read_mp4_facts(dir.path()));
  EXPECT_EQ(mp4_whole_seconds(dir.write("empty.mp4", {})), 0u);

  // A FIFO in place of a take must not hang the reader waiting for a writer.
  const fs::path fifo = dir.path() / "fifo.mp4";
  // Opening a FIFO for reading normally blocks until a writer appears, so a reader that did that
  // would hang here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(read_mp4_facts(fifo));
  EXPECT_FALSE(is_mp4_file(fifo));
}

// ---- Files written by FFmpeg, checked against ffprobe ----

class FfmpegFiles : public ::testing::Test {
 protected:
  // One folder serves every test of the suite and is deleted once, after the last test.
  static void SetUpTestSuite() { dir_ = new TempDir; }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  // Encodes a 2 s test picture and returns the file, or fails the test.
  static fs::path encode(const std::string& name, int rate, const std::vector<std::string>& extra) {
    // All outputs share the suite folder, so every caller passes its own file name.
    const fs::path out = dir_->path() / name;
    // This generates the lavfi test pattern at 64x48 for 2 s and encodes it with x264. -y
    // overwrites, and -nostdin keeps ffmpeg from reading the terminal.
    std::vector<std::string> argv = {
        "ffmpeg",  "-nostdin", "-v",
        "error",   "-y",       "-f",
        "lavfi",   "-i",       "testsrc=size=64x48:rate=" + std::to_string(rate),
        "-t",      "2",        "-c:v",
        "libx264", "-pix_fmt", "yuv420p"};
    // Extra flags go before the output path, because ffmpeg applies output options to the file
    // that follows them.
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(out.string());
    const auto status = tavrin::run_process(argv);
    // A failure is recorded but the path is still returned; the caller's reads then fail on their
    // own.
    EXPECT_TRUE(status && status->success()) << "ffmpeg failed for " << name;
    return out;
  }

  // ffprobe's view of the video stream: key=value lines of the requested entries.
  static std::map<std::string, std::string> probe(const fs::path& file, const std::string& entries,
                                                  const std::string& section = "stream") {
    // This one output file is overwritten by every call, so probes must not overlap.
    const fs::path out = dir_->path() / "probe.txt";
    tavrin::SpawnOptions options;
    options.stdout_path = out;
    const auto status =
        tavrin::run_process({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                             section + "=" + entries, "-of", "default=nw=1", file.string()},
                            options);
    EXPECT_TRUE(status && status->success());
    std::map<std::string, std::string> values;
    std::ifstream in(out);
    // default=nw=1 prints bare key=value lines without section wrappers. Any line without '=' is
    // ignored.
    for (std::string line; std::getline(in, line);) {
      const auto eq = line.find('=');
      if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
  }

  static std::vector<double> probe_key_frame_times(const fs::path& file) {
    const fs::path out = dir_->path() / "packets.txt";
    tavrin::SpawnOptions options;
    options.stdout_path = out;
    const auto status =
        tavrin::run_process({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                             "packet=dts_time,flags", "-of", "csv=p=0", file.string()},
                            options);
    EXPECT_TRUE(status && status->success());
    std::vector<double> times;
    std::ifstream in(out);
    for (std::string line; std::getline(in, line);) {
      const auto comma = line.find(',');
      // Each csv line is "dts_time,flags". Only packets whose flags start with K (key) are kept.
      if (comma == std::string::npos || line.compare(comma + 1, 1, "K") != 0) continue;
      // A time that does not parse is dropped instead of failing the list.
      if (auto t = tavrin::parse_double(line.substr(0, comma))) times.push_back(*t);
    }
    return times;
  }

  static void expect_matches_ffprobe(const fs::path& file, const Mp4Facts& facts) {
    auto stream = probe(file, "duration,nb_frames");
    const auto duration = tavrin::parse_double(stream["duration"]);
    const auto frames = tavrin::parse_uint64(stream["nb_frames"]);
    ASSERT_TRUE(duration && frames) << stream["duration"] << " " << stream["nb_frames"];
    EXPECT_NEAR(facts.duration, *duration, 1e-6);
    // ffprobe gives no frame rate to compare here, so it is derived the way the reader reports it:
    // frames divided by duration.
    EXPECT_NEAR(facts.frame_rate, double(*frames) / *duration, 1e-6);
  }

  static TempDir* dir_;
};
// The static member needs this one out-of-class definition.
TempDir* FfmpegFiles::dir_ = nullptr;

TEST_F(FfmpegFiles, AllIntraTakeHasNoSyncTable) {
  // The movie box is checked both after the media (the default) and moved before it (faststart).
  for (const bool faststart : {false, true}) {
    SCOPED_TRACE(faststart ? "faststart" : "movie box last");
    // -g 1 makes every frame a key frame, so x264's file carries no sync table, and the reader
    // must answer all-sync.
    std::vector<std::string> extra = {"-g", "1"};
    if (faststart) extra.insert(extra.end(), {"-movflags", "+faststart"});
    const fs::path file = encode(faststart ? "intra-fast.mp4" : "intra.mp4", 15, extra);
    const auto facts = read_mp4_facts(file);
    ASSERT_TRUE(facts);
    EXPECT_TRUE(facts->all_sync);
    EXPECT_TRUE(facts->key_frame_times.empty());
    EXPECT_DOUBLE_EQ(facts->duration, 2.0);
    EXPECT_DOUBLE_EQ(facts->frame_rate, 15.0);
    expect_matches_ffprobe(file, *facts);
    EXPECT_TRUE(tavrin::media::is_mp4_file(file));
    EXPECT_EQ(tavrin::media::mp4_whole_seconds(file), 2u);
  }
}

TEST_F(FfmpegFiles, KeyFramesMatchFfprobe) {
  // 25 fps for 2 s is 50 frames, and -g 10 gives 5 key frames. Without B-frames, decode order
  // equals display order, so ffprobe's dts times match the times the reader derives from the time
  // table.
  const fs::path file = encode("gop.mp4", 25, {"-g", "10", "-bf", "0"});
  const auto facts = read_mp4_facts(file);
  ASSERT_TRUE(facts);
  EXPECT_FALSE(facts->all_sync);
  expect_matches_ffprobe(file, *facts);
  const auto expected = probe_key_frame_times(file);
  ASSERT_EQ(facts->key_frame_times.size(), expected.size());
  // This guards against a trivially matching empty or tiny list.
  ASSERT_GE(expected.size(), 5u);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_NEAR(facts->key_frame_times[i], expected[i], 1e-6) << "key frame " << i;
  }
}

TEST_F(FfmpegFiles, FragmentedFileHasNoFacts) {
  // The movie box of a fragmented file describes no samples: its length lies in the fragments,
  // which the reader does not read.
  const fs::path file =
      encode("fragmented.mp4", 15, {"-g", "5", "-movflags", "+frag_keyframe+empty_moov"});
  EXPECT_TRUE(tavrin::media::is_mp4_file(file));
  EXPECT_FALSE(read_mp4_facts(file));
  EXPECT_EQ(tavrin::media::mp4_whole_seconds(file), 0u);
}

// Where the top-level movie box starts and ends, found with the walk itself.
std::pair<std::uint64_t, std::uint64_t> movie_box(const Bytes& bytes) {
  MemorySource source(bytes);
  // offset follows the end of the previous top-level box, which is where the current one starts.
  // Both results stay 0 when there is no movie box.
  std::uint64_t start = 0, end = 0, offset = 0;
  tavrin::media::walk_mp4_boxes(source, 0, source.size(),
                                [&](std::uint32_t type, std::uint64_t, std::uint64_t box_end) {
                                  if (type == box_type("moov"))
                                    std::tie(start, end) = std::pair(offset, box_end);
                                  // The offset is updated after the check, so a movie box records
                                  // its own start.
                                  offset = box_end;
                                  // Returning false keeps the walk at the top level.
                                  return false;
                                });
  return {start, end};
}

TEST_F(FfmpegFiles, UnfinishedTakeHasNoFacts) {
  // A take whose writing stopped before the movie box was written: FFmpeg writes it last.
  const Bytes whole = read_bytes(encode("whole.mp4", 15, {"-g", "1"}));
  const std::uint64_t moov_at = movie_box(whole).first;
  // This checks that the movie box really comes last, so the cut below removes only it.
  ASSERT_GT(moov_at, whole.size() / 2);
  // The cut keeps every byte before the movie box, which is like a writer stopped just before
  // finishing.
  const fs::path cut = dir_->write("cut.mp4", Bytes(whole.begin(), whole.begin() + moov_at));
  EXPECT_TRUE(tavrin::media::is_mp4_file(cut));
  EXPECT_FALSE(read_mp4_facts(cut));
  EXPECT_EQ(tavrin::media::mp4_whole_seconds(cut), 0u);
}

TEST_F(FfmpegFiles, TruncatedAndCorruptedFilesNeverBreakTheReader) {
  const Bytes tail = read_bytes(encode("tail.mp4", 15, {"-g", "5"}));
  const Bytes front = read_bytes(encode("front.mp4", 15, {"-g", "5", "-movflags", "+faststart"}));
  const auto tail_facts = facts_of(tail);
  const auto front_facts = facts_of(front);
  ASSERT_TRUE(tail_facts && front_facts);

  // Every cut of the file: with the movie box last, no shorter file has facts; with it first,
  // exactly the cuts that keep the whole movie box have the facts of the whole file.
  const std::span<const std::uint8_t> tail_bytes(tail), front_bytes(front);
  // With the movie box last, every proper prefix loses at least its final byte, so none may yield
  // facts.
  for (std::size_t n = 0; n < tail.size(); ++n) {
    ASSERT_FALSE(facts_of(tail_bytes.first(n))) << "cut at " << n;
  }
  const std::uint64_t front_moov_end = movie_box(front).second;
  for (std::size_t n = 0; n < front.size(); ++n) {
    const auto facts = facts_of(front_bytes.first(n));
    // Facts appear exactly when the prefix holds the whole movie box; the media after it is never
    // needed.
    ASSERT_EQ(facts.has_value(), n >= front_moov_end) << "cut at " << n;
    if (facts) {
      // Cuts that keep the movie box must give the whole file's key frames unchanged.
      EXPECT_EQ(facts->key_frame_times, front_facts->key_frame_times) << "cut at " << n;
    }
  }

  // Every byte of the movie box changed three ways: answers stay sound.
  const std::uint64_t moov_at = movie_box(tail).first;
  // In the tail file the movie box runs to the end of the file, so this covers every byte of it.
  for (std::size_t i = moov_at; i < tail.size(); ++i) {
    for (const std::uint8_t value :
         {std::uint8_t(0x00), std::uint8_t(0xFF), std::uint8_t(tail[i] ^ 0x80)}) {
      Bytes damaged = tail;
      damaged[i] = value;
      // Damage may make facts appear or vanish; only the soundness of the answer is required.
      expect_sound(facts_of(damaged));
    }
  }
}

}  // namespace
