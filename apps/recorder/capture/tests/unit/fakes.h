// Fakes for the recorder: a clock the test moves, a backend and a stream the test drives by
// hand, and a writer that records what it is given.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "capture_source.h"
#include "frame.h"
#include "recorder.h"
#include "take_writer.h"

namespace tavrin::capture::testing {

class FakeClock final : public Clock {
 public:
  double now() override { return seconds.load(); }
  void advance(double by) { seconds.store(seconds.load() + by); }
  std::atomic<double> seconds{1000.0};
};

class FakeSample final : public Sample {
 public:
  explicit FakeSample(FramePtr picture) : picture_(std::move(picture)) {}
  FramePtr picture() override {
    ++reads;
    return picture_;
  }
  int reads = 0;

 private:
  FramePtr picture_;
};

// A picture whose first byte tells which it is.
inline FramePtr numbered_picture(int number, int width = 4, int height = 4) {
  auto frame = allocate_frame(width, height);
  frame->pixels[0] = static_cast<std::uint8_t>(number);
  return frame;
}

class FakeSource final : public CaptureSource {
 public:
  explicit FakeSource(PixelSize size) : size_(size) {}
  ~FakeSource() override { stop(); }
  PixelSize window_size() const override { return size_; }
  Result<> start(const StreamConfig& config, SampleHandler handler) override {
    if (start_failure) return std::unexpected(*start_failure);
    std::lock_guard lock(mutex_);
    config_ = config;
    handler_ = std::move(handler);
    running_ = true;
    return {};
  }
  void stop() override {
    std::lock_guard lock(mutex_);
    running_ = false;
    *stopped = true;
  }
  // Delivers one sample as the stream's thread would; false when the stream is not running.
  bool deliver(FramePtr picture, int* reads = nullptr) {
    std::lock_guard lock(mutex_);  // one sample at a time, never after stop()
    if (!running_) return false;
    FakeSample sample(std::move(picture));
    handler_(sample);
    if (reads) *reads = sample.reads;
    return true;
  }
  StreamConfig config() {
    std::lock_guard lock(mutex_);
    return config_;
  }

  std::optional<CaptureError> start_failure;
  // Outlives the source, which goes away with its take.
  std::shared_ptr<std::atomic<bool>> stopped = std::make_shared<std::atomic<bool>>(false);

 private:
  PixelSize size_;
  std::mutex mutex_;
  SampleHandler handler_;
  StreamConfig config_;
  bool running_ = false;
};

class FakeBackend final : public CaptureBackend {
 public:
  bool access_granted() override { return access; }
  Result<std::unique_ptr<CaptureSource>> open_window(std::uint32_t window_id) override {
    if (before_open) before_open();
    if (window_id != known_window) return fail(CaptureFailure::missing_window, "no such window");
    auto source = std::make_unique<FakeSource>(window_size);
    source->start_failure = start_failure;
    last_source = source.get();
    last_stopped = source->stopped;
    return std::unique_ptr<CaptureSource>(std::move(source));
  }

  std::atomic<bool> access{true};
  std::uint32_t known_window = 7;
  PixelSize window_size{1000, 700};
  std::optional<CaptureError> start_failure;
  std::function<void()> before_open;  // runs inside the start, on its thread
  FakeSource* last_source = nullptr;  // valid while its take lasts
  std::shared_ptr<std::atomic<bool>> last_stopped;
};

struct WriterLog {
  std::mutex mutex;
  std::vector<std::pair<std::uint8_t, std::int64_t>> appended;  // picture number, index
  TakeFormat format;
  std::string path;
  bool finished = false;
  bool cancelled = false;
  bool appended_after_close = false;
  int room = -1;  // frames accepted before "not ready"; -1 = always ready
  std::condition_variable room_changed;
  void set_room(int frames) {
    {
      std::lock_guard lock(mutex);
      room = frames;
    }
    room_changed.notify_all();
  }
};

class FakeWriter final : public TakeWriter {
 public:
  explicit FakeWriter(std::shared_ptr<WriterLog> log) : log_(std::move(log)) {}
  bool ready() override {
    std::lock_guard lock(log_->mutex);
    return log_->room != 0;
  }
  bool wait_ready(std::chrono::milliseconds limit) override {
    std::unique_lock lock(log_->mutex);
    return log_->room_changed.wait_for(lock, limit, [this] { return log_->room != 0; });
  }
  bool append(FramePtr picture, std::int64_t index) override {
    std::lock_guard lock(log_->mutex);
    if (log_->finished || log_->cancelled) log_->appended_after_close = true;
    if (log_->room == 0) return false;
    if (log_->room > 0) --log_->room;
    log_->appended.emplace_back(picture->pixels[0], index);
    return true;
  }
  Result<> finish() override {
    std::lock_guard lock(log_->mutex);
    log_->finished = true;
    return {};
  }
  void cancel() override {
    std::lock_guard lock(log_->mutex);
    log_->cancelled = true;
  }

 private:
  std::shared_ptr<WriterLog> log_;
};

}  // namespace tavrin::capture::testing
