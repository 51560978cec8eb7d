// Reading the video of an existing MP4 for the media jobs: its stored packets, its decoded
// pictures as BGRA frames, and the picture nearest to a given time.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture_failure.h"
#include "ffmpeg_util.h"
#include "frame.h"
#include "sizing.h"
#include "tavrin/base/fd.h"

namespace tavrin::capture {

struct FormatContextDeleter {
  void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};

// The first video stream of a media file. Only the local file is read: the path is never taken
// for a URL of another protocol, and no other file is opened on its behalf.
class MediaSource {
 public:
  // Fails when the file cannot be read as media or has no video stream.
  static Result<std::unique_ptr<MediaSource>> open(const std::string& path);

  AVStream* stream() const { return stream_; }
  const AVCodecParameters* parameters() const { return stream_->codecpar; }
  // The file's duration in seconds; nullopt when the file does not say.
  std::optional<double> duration() const;
  // The stream's average frame rate; nullopt when the file does not say.
  std::optional<double> frame_rate() const;
  // Whether every stored sample is a key frame and no frame depends on a later one, so that any
  // packet can be decoded on its own.
  bool all_intra() const;

  // The next stored packet of the video stream, in file order. false at the end of the file or
  // after a reading error (both end the reading).
  bool read_packet(AVPacket* packet);
  // Presentation time of a packet or frame timestamp in seconds; NaN when it has none.
  double seconds(std::int64_t timestamp) const;

  // The decoder, opened on first use.
  Result<AVCodecContext*> decoder();
  // Moves the reading to the key frame at or before `seconds` and empties the decoder.
  Result<> seek(double seconds);
  // The size of the file as the demuxer sees it; -1 when unknown.
  std::int64_t file_size() const;

 private:
  MediaSource() = default;
  std::unique_ptr<AVFormatContext, FormatContextDeleter> format_;
  AVStream* stream_ = nullptr;
  ff::CodecContext decoder_;
};

// The stored video samples of a source in file order, for copying them as they are: each
// sample's time and key flag, and its bytes only when asked for. Where the container's index (the
// sample table: offsets, sizes, decoding times, sync flags) gives exactly the packets that
// read_packet() would, the walk runs over the index and reads just the bytes of the samples asked
// for; otherwise it reads every packet in turn.
class StoredSamples {
 public:
  // Takes over the reading of `source` (opened from `path`), which must not have been read yet.
  StoredSamples(MediaSource& source, const std::string& path);
  StoredSamples(const StoredSamples&) = delete;
  StoredSamples& operator=(const StoredSamples&) = delete;

  // Moves to the next sample. false at the end of the samples or after a reading error.
  bool next();
  // The current sample's presentation time in seconds (NaN when it has none) and key flag.
  double seconds() const;
  bool key() const;
  // The current sample's packet, stored bytes included; null when they cannot be read. The
  // packet is the caller's to change until next().
  AVPacket* packet();

  // False when the walk could not be set up (no memory for a packet).
  bool ready() const { return packet_ != nullptr; }
  // True when the walk runs over the index.
  bool indexed() const { return static_cast<bool>(file_); }

 private:
  struct Sample {
    std::int64_t position;
    std::int64_t timestamp;
    int size;
    bool key;
  };
  bool use_index(const std::string& path);

  MediaSource& source_;
  ff::Packet packet_;
  bool pending_ = false;  // packet_ holds the first packet, read already but not yet walked
  std::vector<Sample> samples_;
  std::size_t at_ = 0;  // one past the current sample of the index
  UniqueFd file_;       // the file, while the walk runs over the index
};

// Decoded pictures as BGRA frames of a chosen size (the whole picture scaled into it), with the
// colour matrix and range the picture is tagged with.
class BgraConverter {
 public:
  FramePtr convert(const AVFrame* picture, PixelSize size);

 private:
  ff::Sws converter_;
  FramePool pool_{4};
};

// The picture of a source nearest to each wanted time, served from a short run of decoding: the
// reading seeks only when a time lies behind what has been decoded or far ahead of it.
class FrameGrabber {
 public:
  // How far from the wanted time a picture may lie.
  static constexpr double kTolerance = 0.5;

  static Result<std::unique_ptr<FrameGrabber>> open(const std::string& path);

  // The decoded picture nearest to `seconds` (the earlier of two equally near), when one lies
  // within the tolerance.
  Result<const AVFrame*> picture_at(double seconds);

 private:
  FrameGrabber() = default;
  Result<> decode_until(double seconds);
  Result<> restart_at(double seconds);

  std::unique_ptr<MediaSource> source_;
  bool all_intra_ = false;
  ff::Packet held_;                 // a packet not decoded yet (key frames only)
  std::deque<ff::Packet> to_send_;  // packets for the decoder; null: the end of the video
  bool draining_ = false;
  ff::FramePtr before_;  // the picture decoded before last_, if any
  ff::FramePtr last_;    // the last picture decoded, if any
  bool have_before_ = false;
  bool have_last_ = false;
  bool at_end_ = false;
};

}  // namespace tavrin::capture
