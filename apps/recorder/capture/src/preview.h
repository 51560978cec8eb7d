// The live preview of the window being recorded. The recorder offers it every sample on the
// capture thread; the executable polls it for the latest picture, a JPEG data URL.
//
// Pictures are made only while somebody asks for them: each poll keeps previews wanted for the
// next 1.2 seconds, a picture is started at most every 0.25 seconds, at most one is being made at
// a time, and scaling and compression run on a thread of the preview's own, never on the capture
// thread. A reset (every start and stop of a take) drops the picture and any picture still being
// made. Times are read from a monotonic clock, so setting the system clock cannot stall previews.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "capture_source.h"
#include "frame.h"
#include "sizing.h"

namespace tavrin::capture {

// The size of a preview picture of a width × height frame: scaled by min(1280 / longer side, 1),
// never enlarged, each side rounded up to whole pixels.
PixelSize preview_size(int width, int height);

// The preview picture of a frame: a JPEG data URL of it at preview_size, or nullopt.
using PreviewEncoder = std::function<std::optional<std::string>(const Frame&)>;

class CapturePreview {
 public:
  // The steady clock and the JPEG encoder.
  CapturePreview();
  // Tests bring their own clock (it must outlive the preview) and encoder.
  CapturePreview(Clock& clock, PreviewEncoder encoder);
  // Waits for the picture being made, if any.
  ~CapturePreview();
  CapturePreview(const CapturePreview&) = delete;
  CapturePreview& operator=(const CapturePreview&) = delete;

  // Drops the picture and any picture being made; previews are no longer wanted.
  void reset();
  // Offers one sample (on the capture thread). Reads its picture and hands it to the preview's
  // thread only when a picture is due; returns at once either way.
  void note(Sample& sample);
  // Keeps previews wanted for the next 1.2 seconds and gives the latest picture, if any. The
  // picture is one made before this call: the first poll of a take answers none.
  std::optional<std::string> poll();

  // Pictures started so far, and those of them that have ended (made, failed or dropped): for
  // tests and diagnostics.
  struct Counts {
    std::uint64_t started = 0;
    std::uint64_t finished = 0;
  };
  Counts counts();

 private:
  struct Job {
    FramePtr picture;
    std::int64_t generation;
  };
  void run_jobs();
  void finish(std::int64_t generation, std::optional<std::string> picture);

  Clock& clock_;
  PreviewEncoder encoder_;

  // Guards the fields below; never held while pictures are read, scaled or compressed.
  std::mutex lock_;
  std::optional<std::string> image_;
  std::int64_t generation_ = 0;
  bool encoding_ = false;
  std::optional<double> wanted_until_;  // previews are made while the clock reads less
  std::optional<double> last_encoded_;
  Counts counts_;

  // The jobs of the preview's thread, which is started with the first job.
  std::mutex queue_lock_;
  std::condition_variable queue_changed_;
  std::deque<Job> queue_;
  bool closing_ = false;
  std::thread worker_;
};

}  // namespace tavrin::capture
