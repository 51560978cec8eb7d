#include "preview.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "jpeg.h"

namespace tavrin::capture {
namespace {

constexpr double kWantedFor = 1.2;        // seconds a poll keeps previews wanted
constexpr double kMinimumSpacing = 0.25;  // seconds between the starts of two pictures
constexpr double kLongestSide = 1280;     // pixels

PreviewEncoder jpeg_preview_encoder() {
  // The encoder is used only on the preview's thread, one picture after another.
  auto encoder = std::make_shared<JpegEncoder>();
  return [encoder](const Frame& frame) -> std::optional<std::string> {
    auto jpeg = encoder->encode(frame, preview_size(frame.width, frame.height));
    if (!jpeg) return std::nullopt;
    return jpeg_data_url(*jpeg);
  };
}

Clock& steady_clock() {
  static SteadyClock* clock = new SteadyClock;  // never destroyed, like the recorder
  return *clock;
}

}  // namespace

PixelSize preview_size(int width, int height) {
  if (width <= 0 || height <= 0) return {0, 0};
  const double scale = std::min(kLongestSide / std::max(width, height), 1.0);
  // Whole pixels outwards, without letting 1366 × (1280 / 1366) become 1281 through the
  // rounding of the division.
  auto whole = [](double value) { return static_cast<int>(std::ceil(value - 1e-6)); };
  return {std::max(whole(width * scale), 1), std::max(whole(height * scale), 1)};
}

CapturePreview::CapturePreview() : CapturePreview(steady_clock(), jpeg_preview_encoder()) {}

CapturePreview::CapturePreview(Clock& clock, PreviewEncoder encoder)
    : clock_(clock), encoder_(std::move(encoder)) {}

CapturePreview::~CapturePreview() {
  {
    std::lock_guard lock(queue_lock_);
    closing_ = true;
  }
  queue_changed_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void CapturePreview::reset() {
  std::lock_guard lock(lock_);
  ++generation_;
  image_.reset();
  encoding_ = false;
  wanted_until_.reset();
  // The spacing of pictures is kept across takes: it only ever delays one picture by 0.25 s.
}

std::optional<std::string> CapturePreview::poll() {
  {
    std::lock_guard lock(lock_);
    wanted_until_ = clock_.now() + kWantedFor;
  }
  std::lock_guard lock(lock_);
  return image_;
}

CapturePreview::Counts CapturePreview::counts() {
  std::lock_guard lock(lock_);
  return counts_;
}

void CapturePreview::note(Sample& sample) {
  const double now = clock_.now();
  std::int64_t generation;
  {
    std::lock_guard lock(lock_);
    if (encoding_ || !wanted_until_ || !(*wanted_until_ > now)) return;
    if (last_encoded_ && now - *last_encoded_ < kMinimumSpacing) return;
    generation = generation_;
    last_encoded_ = now;
    encoding_ = true;
    ++counts_.started;
  }

  // Frames are immutable once a sample hands them out, so the job can own a reference to this
  // one instead of a copy of its pixels: the capture thread is held up by neither.
  FramePtr picture = sample.picture();
  if (!picture || picture->width <= 1 || picture->height <= 1) {
    // Nothing to show this time; the spacing still holds, so the next try comes 0.25 s later.
    finish(generation, std::nullopt);
    return;
  }

  {
    std::lock_guard lock(queue_lock_);
    if (!worker_.joinable() && !closing_) {
      try {
        worker_ = std::thread([this] { run_jobs(); });
      } catch (...) {
      }
    }
    if (worker_.joinable()) {
      queue_.push_back(Job{std::move(picture), generation});
      queue_changed_.notify_one();
      return;
    }
  }
  // No thread for the pictures (or closing): this picture is not made.
  finish(generation, std::nullopt);
}

void CapturePreview::run_jobs() {
  pthread_setname_np(pthread_self(), "tavrin-preview");
  for (;;) {
    Job job;
    {
      std::unique_lock lock(queue_lock_);
      queue_changed_.wait(lock, [this] { return closing_ || !queue_.empty(); });
      if (queue_.empty()) return;  // closing with nothing left to do
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    std::optional<std::string> picture;
    try {
      picture = encoder_(*job.picture);
    } catch (...) {
      picture.reset();  // a failed picture leaves the previous one in place
    }
    job.picture.reset();  // the frame goes back to its pool before the next job
    finish(job.generation, std::move(picture));
  }
}

void CapturePreview::finish(std::int64_t generation, std::optional<std::string> picture) {
  std::lock_guard lock(lock_);
  ++counts_.finished;
  // A reset since the picture was started: it belongs to an earlier take, and `encoding_`
  // already belongs to the new generation, which may have a picture of its own under way.
  if (generation_ != generation) return;
  if (picture) image_ = std::move(picture);
  encoding_ = false;
}

}  // namespace tavrin::capture
