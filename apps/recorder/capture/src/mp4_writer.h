// H.264 in MP4, the form of every file this library writes: High profile with an automatic
// level, every frame a key frame (so frames can later be copied out one by one), frame n shown at
// n/15 s and lasting 1/15 s, BGRA pictures converted to 4:2:0 with BT.709 colour tags.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "capture_failure.h"
#include "ffmpeg_util.h"
#include "frame.h"
#include "frame_fit.h"
#include "mp4_output.h"
#include "sizing.h"

namespace tavrin::capture {

struct Mp4WriterOptions {
  PixelSize size;                     // output size, both sides even and at least 2
  std::int64_t bit_rate = 1'200'000;  // average bits per second
  bool faststart = false;             // movie header ahead of the media data
  // A live take: x264 keeps no frames back (no lookahead, sliced threads), so memory stays low
  // and each frame is in the file shortly after it was handed over.
  bool live = false;
  // Pictures one pixel larger than the output in either direction lose that row or column
  // instead of being rescaled: a window of odd size is recorded sharp at the even size below.
  bool trim_odd_edge = false;
  const char* preset = "veryfast";
};

class Mp4Writer {
 public:
  // Claims the path exclusively and writes the file's header.
  static Result<std::unique_ptr<Mp4Writer>> create(const std::string& path,
                                                   const Mp4WriterOptions& options);
  ~Mp4Writer();  // discards an unfinished file

  // Encodes the picture as frame `index` (shown at index/15 s). The same picture appended again
  // (the same FramePtr) is converted only once, but encoded anew each time: two identical IDR
  // pictures in a row would be invalid H.264.
  Result<> append(const FramePtr& picture, std::int64_t index);
  // Drains the encoder and finishes the file. A failure leaves the file in place.
  Result<> finish();
  // Removes our file.
  void discard();

  std::int64_t frames_written() const { return frames_written_; }
  PixelSize size() const { return options_.size; }
  const std::string& path() const { return output_->path(); }

 private:
  Mp4Writer() = default;
  Result<> load(const FramePtr& picture);
  Result<> drain();

  Mp4WriterOptions options_;
  std::unique_ptr<Mp4Output> output_;
  ff::CodecContext codec_;
  ff::FramePtr yuv_;
  ff::Packet packet_;
  ff::Sws converter_;
  FrameFitter fitter_;
  FramePtr loaded_;  // the picture whose conversion is in yuv_
  std::int64_t frames_written_ = 0;
};

}  // namespace tavrin::capture
