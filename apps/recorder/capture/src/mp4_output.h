// An MP4 file that this process creates and owns: the path is claimed exclusively (an existing
// file is never replaced), every byte goes through the descriptor we created, and a file that
// is not finished is removed again, but only while the path still names our own file.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "capture_failure.h"
#include "ffmpeg_util.h"
#include "tavrin/base/fd.h"
#include "tavrin/lapse_budget.h"

namespace tavrin::capture {

// The time base of every output: one tick a frame.
inline constexpr AVRational kFrameTime{1, lapse::kFrameRate};

class Mp4Output {
 public:
  // `faststart`: the movie header goes ahead of the media data (outputs meant for playback over
  // the network). Without it the header is written last, so an unfinished file has none, which
  // is how the readers of takes tell an interrupted take.
  static Result<std::unique_ptr<Mp4Output>> create(const std::string& path, bool faststart);
  ~Mp4Output();  // discards a file that was not finished
  Mp4Output(const Mp4Output&) = delete;
  Mp4Output& operator=(const Mp4Output&) = delete;

  // One video stream with the given parameters, timed in frames (kFrameTime). Then write_header().
  Result<> add_video_stream(const AVCodecParameters* parameters);
  Result<> write_header();
  // A packet timed in frames (pts, dts, duration); the muxer takes its data.
  Result<> write_packet(AVPacket* packet);
  // Writes the trailer (the movie header), flushes, syncs and closes. A file that fails here is
  // closed and left in place; discard() removes it.
  Result<> finish();
  // Closes and removes our file (also after a failed finish).
  void discard();

  const std::string& path() const { return path_; }

 private:
  struct FileIo;
  Mp4Output() = default;
  void close_all();

  std::string path_;
  UniqueFd fd_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  bool faststart_ = false;
  bool header_written_ = false;
  bool done_ = false;  // finished or discarded
  AVFormatContext* format_ = nullptr;
  AVStream* stream_ = nullptr;
};

}  // namespace tavrin::capture
