// The MP4 writers, checked by reading their files back with ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "frame.h"
#include "frame_fit.h"
#include "job_writer.h"
#include "mp4_writer.h"
#include "support.h"
#include "take_writer.h"

namespace tavrin::capture {
namespace {

using tavrin::capture::testing::decode_rgb;
using tavrin::capture::testing::probe;
using tavrin::capture::testing::TempFolder;
using tavrin::capture::testing::top_level_boxes;

// A picture in one colour (0xRRGGBB).
FramePtr solid(int width, int height, std::uint32_t rgb) {
  // Fills every row through row(y), one 32-bit word per pixel, with 0xFF above the colour, so
  // 0x102030 is stored as 0xFF102030.
  auto frame = allocate_frame(width, height);
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(frame->row(y));
    std::fill(row, row + width, 0xFF000000u | rgb);
  }
  return frame;
}

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Binary mode hands the bytes back unchanged, so tests can compare a file's whole contents with
  // the text written into it.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool contains(const std::vector<std::string>& boxes, const std::string& name) {
  return std::find(boxes.begin(), boxes.end(), name) != boxes.end();
}

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros cannot appear in a function that
// returns a value; on failure it prints the error message and returns nullptr, which the caller's
// ASSERT_TRUE then stops on.
std::unique_ptr<TakeFileWriter> take_writer(const std::filesystem::path& path, PixelSize size) {
  auto writer = TakeFileWriter::create(path, TakeFormat{size, 1'200'000});
  EXPECT_TRUE(writer) << (writer ? "" : writer.error().message);
  return writer ? std::move(*writer) : nullptr;
}

// Ten frames, each a different colour: frame n is 0x102030 × (n + 1), from 0x102030 up to 0xA141E0
// for n = 9, which still fits in 24 bits so the alpha byte is never overwritten.
TEST(TakeWriter, AllKeyFramesOneTickApartWithTheMovieHeaderLast) {
  TempFolder folder;
  const auto path = folder / "take.mp4";
  auto writer = take_writer(path, {320, 240});
  ASSERT_TRUE(writer);
  for (int n = 0; n < 10; ++n) {
    // The writer is waited on before every append, with a 30 s bound so a stuck encoder fails the
    // test rather than hanging it.
    ASSERT_TRUE(writer->wait_ready(std::chrono::seconds(30)));
    ASSERT_TRUE(writer->append(solid(320, 240, 0x102030u * (n + 1)), n));
  }
  ASSERT_TRUE(writer->finish());

  const auto p = probe(path);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->codec, "h264");
  EXPECT_EQ(p->profile, "High");
  EXPECT_EQ(p->width, 320);
  EXPECT_EQ(p->height, 240);
  // A 1/15 time base with ten frames of one tick each gives 10 / 15 ≈ 0.667 s.
  EXPECT_EQ(p->time_base, "1/15");
  EXPECT_NEAR(p->duration, 10.0 / 15, 1e-6);
  EXPECT_EQ(p->color_space, "bt709");
  EXPECT_EQ(p->color_range, "tv");
  // The presentation times must equal the index given to append, each lasting one tick and each a
  // key frame.
  ASSERT_EQ(p->pts.size(), 10u);
  for (std::size_t n = 0; n < 10; ++n) {
    EXPECT_EQ(p->pts[n], static_cast<std::int64_t>(n));
    EXPECT_EQ(p->durations[n], 1);
    EXPECT_TRUE(p->key[n]) << "frame " << n;
  }
  // The file must open with ftyp and end with moov, so the movie header is written only by finish.
  const auto boxes = top_level_boxes(path);
  ASSERT_GE(boxes.size(), 3u);
  EXPECT_EQ(boxes.front(), "ftyp");
  EXPECT_EQ(boxes.back(), "moov") << "a take writes its movie header last";
}

// While frames are appended and finish has not been called, the file on disk already has boxes but
// no moov; finish adds it.
TEST(TakeWriter, UnfinishedTakeHasNoMovieHeader) {
  TempFolder folder;
  const auto path = folder / "take.mp4";
  auto writer = take_writer(path, {64, 64});
  ASSERT_TRUE(writer);
  for (int n = 0; n < 3; ++n) {
    ASSERT_TRUE(writer->wait_ready(std::chrono::seconds(30)));
    ASSERT_TRUE(writer->append(solid(64, 64, 0x00FF00), n));
  }
  EXPECT_FALSE(contains(top_level_boxes(path), "moov"));
  ASSERT_TRUE(writer->finish());
  EXPECT_TRUE(contains(top_level_boxes(path), "moov"));
}

// The same FramePtr is appended four times; four distinct presentation times show that none is
// dropped as a repeat.
TEST(TakeWriter, RepeatedPictureIsEncodedAsSeparateDecodableFrames) {
  TempFolder folder;
  const auto path = folder / "take.mp4";
  auto writer = take_writer(path, {64, 48});
  ASSERT_TRUE(writer);
  const FramePtr picture = solid(64, 48, 0xC02040);
  for (int n = 0; n < 4; ++n) {
    ASSERT_TRUE(writer->wait_ready(std::chrono::seconds(30)));
    ASSERT_TRUE(writer->append(picture, n));
  }
  ASSERT_TRUE(writer->finish());
  const auto p = probe(path);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->pts, (std::vector<std::int64_t>{0, 1, 2, 3}));
  // Decodes frame 3 and reads the red byte of the centre pixel, row 24 and column 32: (24 × 64 +
  // 32) × 3 = 4704; the tolerance of 6 allows for lossy coding.
  const auto rgb = decode_rgb(path, 3, 64, 48);
  ASSERT_TRUE(rgb);
  EXPECT_NEAR((*rgb)[(24 * 64 + 32) * 3 + 0], 0xC0, 6);
}

// create must fail with CaptureFailure::failed when the path already exists, and the earlier bytes
// must stay as they were.
TEST(TakeWriter, NeverReplacesAnExistingFile) {
  TempFolder folder;
  const auto path = folder / "take.mp4";
  std::ofstream(path) << "an earlier take";
  auto writer = TakeFileWriter::create(path, TakeFormat{{64, 64}, 1'200'000});
  ASSERT_FALSE(writer);
  EXPECT_EQ(writer.error().failure, CaptureFailure::failed);
  EXPECT_EQ(read_all(path), "an earlier take");
}

TEST(TakeWriter, CancelRemovesOnlyItsOwnFile) {
  TempFolder folder;
  const auto path = folder / "take.mp4";
  {
    auto writer = take_writer(path, {64, 64});
    ASSERT_TRUE(writer);
    // Cancelling with nothing appended deletes the file that create made.
    writer->cancel();
    EXPECT_FALSE(std::filesystem::exists(path));
  }
  {
    auto writer = take_writer(path, {64, 64});
    ASSERT_TRUE(writer);
    // Someone moves our file away and puts theirs at the path: theirs must survive.
    std::filesystem::rename(path, folder / "moved.mp4");
    std::ofstream(path) << "someone else's";
    writer->cancel();
    EXPECT_EQ(read_all(path), "someone else's");
  }
}

// The 101 × 61 stripes are written into a 100 × 60 take; keeping columns 0 to 99 as they are
// leaves even columns white and odd ones black.
TEST(TakeWriter, OddSizedPictureLosesItsLastColumnInsteadOfBeingRescaled) {
  TempFolder folder;
  const auto path = folder / "take.mp4";
  auto writer = take_writer(path, {100, 60});
  ASSERT_TRUE(writer);
  // Alternating one-pixel columns: any rescaling would smear them.
  auto stripes = allocate_frame(101, 61);
  for (int y = 0; y < 61; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(stripes->row(y));
    for (int x = 0; x < 101; ++x) row[x] = x % 2 ? 0xFF000000u : 0xFFFFFFFFu;
  }
  ASSERT_TRUE(writer->append(stripes, 0));
  ASSERT_TRUE(writer->finish());
  const auto rgb = decode_rgb(path, 0, 100, 60);
  ASSERT_TRUE(rgb);
  // Only columns 10 to 89 of row 30 are checked, with wide thresholds on the green byte at (30 ×
  // 100 + x) × 3 + 1, to allow for lossy coding.
  for (int x = 10; x < 90; ++x) {
    const int green = (*rgb)[(30 * 100 + x) * 3 + 1];
    if (x % 2) {
      EXPECT_LT(green, 80) << "column " << x;
    } else {
      EXPECT_GT(green, 175) << "column " << x;
    }
  }
}

// When the sizes match, fit hands back the very same pointer rather than a copy.
TEST(FrameFitting, EqualSizeIsTheSameBuffer) {
  FrameFitter fitter;
  const FramePtr frame = solid(1920, 1080, 0x808080);
  EXPECT_EQ(fitter.fit(frame, {1920, 1080}), frame);
}

// Masks off the alpha byte so results compare against plain 0xRRGGBB.
std::uint32_t pixel(const FramePtr& frame, int x, int y) {
  return reinterpret_cast<const std::uint32_t*>(frame->row(y))[x] & 0xFFFFFFu;
}

// 1280 × 720 and 1920 × 1080 share a 16:9 shape, so a scale of 1.5 covers the whole output; white
// at all four corners and the centre means there are no bars.
TEST(FrameFitting, SmallerPictureIsEnlargedToFill) {
  FrameFitter fitter;
  const FramePtr fitted = fitter.fit(solid(1280, 720, 0xFFFFFF), {1920, 1080});
  ASSERT_TRUE(fitted);
  for (auto [x, y] : {std::pair{0, 0}, {1919, 1079}, {960, 540}, {0, 1079}, {1919, 0}}) {
    EXPECT_EQ(pixel(fitted, x, y), 0xFFFFFFu) << x << "," << y;
  }
}

// The square is scaled to 1080 × 1080, leaving (1920 − 1080) / 2 = 420 black columns on each side:
// white runs from column 420 to 1499.
TEST(FrameFitting, SquarePictureIsCentredBetweenBlackBars) {
  FrameFitter fitter;
  const FramePtr fitted = fitter.fit(solid(1000, 1000, 0xFFFFFF), {1920, 1080});
  ASSERT_TRUE(fitted);
  for (int y : {0, 540, 1079}) {
    EXPECT_EQ(pixel(fitted, 419, y), 0u);
    EXPECT_EQ(pixel(fitted, 420, y), 0xFFFFFFu);
    EXPECT_EQ(pixel(fitted, 1499, y), 0xFFFFFFu);
    EXPECT_EQ(pixel(fitted, 1500, y), 0u);
  }
  // 1280 × 1024 in the same output: 1350 × 1080 between bars of 285 pixels.
  const FramePtr wide = fitter.fit(solid(1280, 1024, 0xFFFFFF), {1920, 1080});
  // 1280 × 1080 / 1024 = 1350, and (1920 − 1350) / 2 = 285, so the last white column is 285 + 1350
  // − 1 = 1634.
  EXPECT_EQ(pixel(wide, 284, 500), 0u);
  EXPECT_EQ(pixel(wide, 285, 500), 0xFFFFFFu);
  EXPECT_EQ(pixel(wide, 1634, 500), 0xFFFFFFu);
  EXPECT_EQ(pixel(wide, 1635, 500), 0u);
}

// Each row gives the planned count passed to pad_tail, the frames appended and the frames expected
// in the file: one planned and one appended still yields two; 9 of 2700 yields 15; 16 appended of
// 20 planned stays 16, so appended frames are never cut back.
TEST(JobWriter, MovieHeaderFirstAndTailPaddingTable) {
  const struct {
    std::int64_t planned;
    int appended;
    std::size_t frames;
  } cases[] = {{1, 1, 2}, {2, 1, 2}, {2700, 9, 15}, {2700, 15, 15}, {20, 16, 16}, {7, 3, 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE("planned " + std::to_string(c.planned) + ", appended " +
                 std::to_string(c.appended));
    TempFolder folder;
    const auto path = folder / "lapse.mp4";
    auto job = JobWriter::open(path, {64, 48});
    ASSERT_TRUE(job);
    for (int i = 0; i < c.appended; ++i) {
      ASSERT_TRUE((*job)->append(solid(64, 48, 0x010101u * (i * 10))));
    }
    ASSERT_TRUE((*job)->pad_tail(c.planned));
    ASSERT_TRUE((*job)->finish());
    // Drops the writer before probing, so the file is read only after the job is gone.
    job->reset();
    const auto p = probe(path);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->pts.size(), c.frames);
    // At 15 frames a second, the expected duration is frames / 15, e.g. 15 frames last exactly 1
    // s.
    EXPECT_NEAR(p->duration, c.frames / 15.0, 1e-6);
    EXPECT_TRUE(std::all_of(p->key.begin(), p->key.end(), [](bool k) { return k; }));
    const auto boxes = top_level_boxes(path);
    const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
    const auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
    // Unlike a take, a job's moov must come before its mdat.
    EXPECT_LT(moov, mdat) << "job outputs put their movie header first";
  }
}

TEST(JobWriter, CleanUpRemovesAnUnfinishedOutputButNeverAnExistingFile) {
  TempFolder folder;
  const auto path = folder / "lapse.mp4";
  {
    // This job is destroyed after one append without finish, and the output it created must be
    // removed with it.
    auto job = JobWriter::open(path, {64, 48});
    ASSERT_TRUE(job);
    ASSERT_TRUE((*job)->append(solid(64, 48, 0)));
    EXPECT_TRUE(std::filesystem::exists(path));
  }
  EXPECT_FALSE(std::filesystem::exists(path));

  {
    auto job = JobWriter::open(path, {64, 48});
    ASSERT_TRUE(job);
    // pad_tail on a job with no appended frame must fail with CaptureFailure::failed, and the
    // output is still removed when the job goes away.
    const Result<> padded = (*job)->pad_tail(10);
    ASSERT_FALSE(padded) << "a job that produced nothing fails";
    EXPECT_EQ(padded.error().failure, CaptureFailure::failed);
  }
  EXPECT_FALSE(std::filesystem::exists(path));

  // A file already at the path makes open fail, and its contents must be left untouched.
  std::ofstream(path) << "keep";
  EXPECT_FALSE(JobWriter::open(path, {64, 48}));
  EXPECT_EQ(read_all(path), "keep");
}

TEST(JobWriter, OddOutputSizeIsRefused) {
  TempFolder folder;
  // An odd width is refused before any file is created.
  EXPECT_FALSE(JobWriter::open(folder / "a.mp4", {63, 48}));
  EXPECT_FALSE(std::filesystem::exists(folder / "a.mp4"));
}

}  // namespace
}  // namespace tavrin::capture
