// The writer of a live take as the recorder sees it: frames are handed over with their index and
// encoded on the writer's own thread, so the capture thread never waits for the encoder. The
// hand-over holds at most six frames; "ready" means there is room for one more.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "capture_failure.h"
#include "frame.h"
#include "mp4_writer.h"
#include "sizing.h"

namespace tavrin::capture {

class TakeWriter {
 public:
  virtual ~TakeWriter() = default;
  // Room for one more frame right now.
  virtual bool ready() = 0;
  // Waits up to `limit` for room; false when there is none or the writer has failed.
  virtual bool wait_ready(std::chrono::milliseconds limit) = 0;
  // Queues the picture as frame `index`; false when refused (no room, or the writer failed).
  virtual bool append(FramePtr picture, std::int64_t index) = 0;
  // Writes out every queued frame and finishes the file.
  virtual Result<> finish() = 0;
  // Stops and removes the file this writer created.
  virtual void cancel() = 0;
};

// What a take's file looks like; fixed when the take starts.
struct TakeFormat {
  PixelSize size;
  std::int64_t bit_rate = 0;
};

// The real take writer: an Mp4Writer fed by a thread of its own through a queue of six frames.
class TakeFileWriter final : public TakeWriter {
 public:
  static constexpr std::size_t kQueueDepth = 6;

  static Result<std::unique_ptr<TakeFileWriter>> create(const std::string& path,
                                                        const TakeFormat& format);
  ~TakeFileWriter() override;  // cancels an unfinished take

  bool ready() override;
  bool wait_ready(std::chrono::milliseconds limit) override;
  bool append(FramePtr picture, std::int64_t index) override;
  Result<> finish() override;
  void cancel() override;

 private:
  explicit TakeFileWriter(std::unique_ptr<Mp4Writer> writer);
  void run();
  void stop_thread();

  struct Item {
    FramePtr picture;
    std::int64_t index;
  };
  std::unique_ptr<Mp4Writer> writer_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Item> queue_;
  bool closing_ = false;    // no more frames: the thread drains the queue and ends
  bool cancelled_ = false;  // drop what is queued
  bool closed_ = false;     // finish or cancel has run
  std::string failure_;     // the first encoding failure; later frames are refused
  std::thread thread_;
};

}  // namespace tavrin::capture
