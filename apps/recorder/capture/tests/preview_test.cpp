// The live preview's timing and generations over a clock the test moves, and its pictures.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "jpeg.h"
#include "preview.h"
#include "tavrin/base/encoding.h"
#include "unit/fakes.h"

namespace {

using tavrin::capture::CapturePreview;
using tavrin::capture::Clock;
using tavrin::capture::Frame;
using tavrin::capture::FramePtr;
using tavrin::capture::PixelSize;

using tavrin::capture::testing::FakeClock;
using tavrin::capture::testing::FakeSample;

FramePtr picture(int width = 64, int height = 48, std::uint8_t shade = 0x80) {
  auto frame = tavrin::capture::allocate_frame(width, height);
  for (int y = 0; y < height; ++y) std::fill(frame->row(y), frame->row(y) + width * 4, shade);
  return frame;
}

// An encoder that names each picture after its frame's size and first byte, and that a test can
// hold at a gate to keep a picture "being made".
class TestEncoder {
 public:
  tavrin::capture::PreviewEncoder function() {
    return [this](const Frame& frame) -> std::optional<std::string> {
      std::unique_lock lock(mutex_);
      ++entered_;
      changed_.notify_all();
      changed_.wait(lock, [this] { return open_; });
      ++made_;
      changed_.notify_all();
      return std::to_string(frame.width) + "x" + std::to_string(frame.height) + "#" +
             std::to_string(frame.pixels[0]);
    };
  }
  void close_gate() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }
  void open_gate() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  bool wait_entered(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return entered_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = true;
  int entered_ = 0;
  int made_ = 0;
};

// Waits until every picture started so far has been finished (stored or dropped).
bool settle(CapturePreview& preview) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < end) {
    const auto counts = preview.counts();
    if (counts.finished == counts.started) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

class Preview : public ::testing::Test {
 protected:
  // Offers one sample and lets its picture, if one was started, be finished.
  int offer(FramePtr frame) {
    FakeSample sample(std::move(frame));
    preview.note(sample);
    EXPECT_TRUE(settle(preview));
    return sample.reads;
  }

  FakeClock clock;
  TestEncoder encoder;
  CapturePreview preview{clock, encoder.function()};
};

TEST_F(Preview, WithoutPollsNoPictureIsEverMade) {
  for (int i = 0; i < 30; ++i) {
    EXPECT_EQ(offer(picture()), 0);  // the sample's pixels are not even read
    clock.seconds = clock.seconds + 1.0 / 15;
  }
  EXPECT_EQ(preview.counts().started, 0u);
  EXPECT_EQ(preview.poll(), std::nullopt);
}

TEST_F(Preview, APollWantsPicturesEveryQuarterSecondForOnePointTwoSeconds) {
  EXPECT_EQ(preview.poll(), std::nullopt);  // the first poll of a take has nothing yet
  const double polled_at = clock.now();
  std::vector<int> made_at;  // sample numbers, 1/15 s apart, that started a picture
  for (int k = 0; k < 45; ++k) {
    clock.seconds = polled_at + k / 15.0;
    const auto before = preview.counts().started;
    offer(picture(64, 48, static_cast<std::uint8_t>(k)));
    if (preview.counts().started != before) made_at.push_back(k);
  }
  // Every fourth sample (4/15 s ≥ 0.25 s) while wanted (until 1.2 s = 18/15), then none.
  EXPECT_EQ(made_at, (std::vector<int>{0, 4, 8, 12, 16}));
  EXPECT_EQ(preview.poll(), "64x48#16");

  // The next poll wants pictures again.
  clock.seconds = clock.seconds + 0.3;
  offer(picture(64, 48, 99));
  EXPECT_EQ(preview.poll(), "64x48#99");
}

TEST_F(Preview, AtMostOnePictureIsMadeAtATime) {
  preview.poll();
  encoder.close_gate();
  FakeSample first(picture(64, 48, 1));
  preview.note(first);
  ASSERT_TRUE(encoder.wait_entered(1));
  clock.seconds = clock.seconds + 1.0;  // well past the spacing, still wanted
  FakeSample second(picture(64, 48, 2));
  preview.note(second);
  EXPECT_EQ(second.reads, 0);
  encoder.open_gate();
  ASSERT_TRUE(settle(preview));
  EXPECT_EQ(preview.counts().started, 1u);
  EXPECT_EQ(preview.poll(), "64x48#1");
}

TEST_F(Preview, AResetDropsThePictureBeingMadeAndKeepsTheNextGeneration) {
  preview.poll();
  offer(picture(64, 48, 1));
  ASSERT_EQ(preview.poll(), "64x48#1");

  encoder.close_gate();
  clock.seconds = clock.seconds + 0.25;
  FakeSample old_take(picture(64, 48, 2));
  preview.note(old_take);
  ASSERT_TRUE(encoder.wait_entered(2));
  preview.reset();  // a new take starts while the old take's picture is being made
  EXPECT_EQ(preview.poll(), std::nullopt);

  // The new take's picture queues behind the old one.
  clock.seconds = clock.seconds + 0.25;
  FakeSample new_take(picture(64, 48, 3));
  preview.note(new_take);
  EXPECT_EQ(new_take.reads, 1);
  encoder.open_gate();
  ASSERT_TRUE(settle(preview));
  EXPECT_EQ(preview.poll(), "64x48#3");

  // And a reset with nothing under way leaves nothing, and wants nothing until the next poll.
  preview.reset();
  clock.seconds = clock.seconds + 0.25;
  EXPECT_EQ(offer(picture()), 0);
  EXPECT_EQ(preview.poll(), std::nullopt);
}

TEST_F(Preview, ASampleWithoutAPictureIsTriedAgainAQuarterSecondLater) {
  preview.poll();
  EXPECT_EQ(offer(nullptr), 1);
  EXPECT_EQ(offer(picture(1, 48)), 0);  // within 0.25 s of the failed try
  clock.seconds = clock.seconds + 0.25;
  EXPECT_EQ(offer(picture(1, 48)), 1);  // too small to show
  clock.seconds = clock.seconds + 0.25;
  EXPECT_EQ(offer(picture(64, 2, 7)), 1);
  EXPECT_EQ(preview.poll(), "64x2#7");
}

TEST(PreviewSize, ReducesToALongSideOf1280AndNeverEnlarges) {
  using tavrin::capture::preview_size;
  EXPECT_EQ(preview_size(1920, 1080), (PixelSize{1280, 720}));
  EXPECT_EQ(preview_size(640, 400), (PixelSize{640, 400}));
  EXPECT_EQ(preview_size(1366, 768), (PixelSize{1280, 720}));  // 719.6 rounds up
  EXPECT_EQ(preview_size(1080, 1920), (PixelSize{720, 1280}));
  EXPECT_EQ(preview_size(2560, 1), (PixelSize{1280, 1}));
}

TEST(PreviewPictures, AreJpegDataUrlsOfThePreviewSize) {
  CapturePreview preview;  // the real clock and encoder
  preview.poll();
  FakeSample sample(picture(1920, 1080, 0x40));
  preview.note(sample);
  ASSERT_TRUE(settle(preview));
  const std::optional<std::string> url = preview.poll();
  ASSERT_TRUE(url);
  const std::string prefix = "data:image/jpeg;base64,";
  ASSERT_EQ(url->rfind(prefix, 0), 0u);
  const auto jpeg = tavrin::decode_base64(std::string_view(*url).substr(prefix.size()));
  ASSERT_TRUE(jpeg);
  tjhandle handle = tjInitDecompress();
  int width = 0, height = 0, subsampling = 0, colourspace = 0;
  EXPECT_EQ(tjDecompressHeader3(handle, jpeg->data(), jpeg->size(), &width, &height, &subsampling,
                                &colourspace),
            0);
  tjDestroy(handle);
  EXPECT_EQ(width, 1280);
  EXPECT_EQ(height, 720);
}

}  // namespace

namespace {

// Decodes a JPEG to RGB; the size comes back in width and height.
std::vector<unsigned char> decode(const std::vector<std::uint8_t>& jpeg, int& width, int& height) {
  tjhandle handle = tjInitDecompress();
  int subsampling = 0, colourspace = 0;
  std::vector<unsigned char> rgb;
  if (tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), &width, &height, &subsampling,
                          &colourspace) == 0) {
    rgb.resize(static_cast<std::size_t>(width) * height * 3);
    if (tjDecompress2(handle, jpeg.data(), jpeg.size(), rgb.data(), width, 0, height, TJPF_RGB,
                      0) != 0) {
      rgb.clear();
    }
  }
  tjDestroy(handle);
  return rgb;
}

TEST(JpegEncoder, KeepsColoursWhenScalingAndWhenNot) {
  // Four quarters: black, white, red and blue (B, G, R, X in memory).
  auto frame = tavrin::capture::allocate_frame(640, 480);
  const std::uint32_t quarters[4] = {0xFF000000u, 0xFFFFFFFFu, 0xFFFF0000u, 0xFF0000FFu};
  for (int y = 0; y < 480; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(frame->row(y));
    for (int x = 0; x < 640; ++x) row[x] = quarters[(y >= 240) * 2 + (x >= 320)];
  }
  const std::uint32_t expected[4] = {0x000000, 0xFFFFFF, 0xFF0000, 0x0000FF};
  tavrin::capture::JpegEncoder encoder;
  std::vector<std::uint8_t> first;
  for (PixelSize size :
       {PixelSize{320, 240}, PixelSize{320, 240}, PixelSize{640, 480}, PixelSize{320, 240}}) {
    auto jpeg = encoder.encode(*frame, size);
    ASSERT_TRUE(jpeg);
    // The same picture twice gives the same bytes: nothing of an earlier picture lingers.
    if (size.width == 320) {
      if (first.empty()) first = *jpeg;
      EXPECT_EQ(*jpeg, first);
    }
    int width = 0, height = 0;
    const auto rgb = decode(*jpeg, width, height);
    ASSERT_EQ(width, size.width);
    ASSERT_EQ(height, size.height);
    for (int q = 0; q < 4; ++q) {
      const int x = (q % 2) * width / 2 + width / 4, y = (q / 2) * height / 2 + height / 4;
      const unsigned char* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
      for (int channel = 0; channel < 3; ++channel) {
        const int want = static_cast<int>((expected[q] >> (16 - 8 * channel)) & 0xFF);
        EXPECT_NEAR(p[channel], want, 6) << "quarter " << q << " channel " << channel << " at "
                                         << size.width << "x" << size.height;
      }
    }
  }
}

}  // namespace
