#include "media/media_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

namespace tavrin::capture {

Result<std::unique_ptr<MediaSource>> MediaSource::open(const std::string& path) {
  // FFmpeg reports what its muxers and demuxers do on standard error; only errors belong there.
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_ERROR); });
  std::unique_ptr<MediaSource> source(new MediaSource);
  ff::Dictionary options;
  // "file:" keeps a path with a colon from naming another protocol; the white list keeps the
  // demuxer from following references to anything but local files.
  options.set("protocol_whitelist", "file");
  AVFormatContext* format = nullptr;
  int rc = avformat_open_input(&format, ("file:" + path).c_str(), nullptr, options.address());
  if (rc < 0) return foreign_error(ff::describe(("cannot read " + path).c_str(), rc));
  source->format_.reset(format);
  rc = avformat_find_stream_info(format, nullptr);
  if (rc < 0) return foreign_error(ff::describe(("cannot read " + path).c_str(), rc));
  // The first video stream, as the file lists them.
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
        !(format->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
      source->stream_ = format->streams[i];
      break;
    }
  }
  if (!source->stream_) return fail(CaptureFailure::failed, path + " has no video");
  // Only the video is read.
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    if (format->streams[i] != source->stream_) format->streams[i]->discard = AVDISCARD_ALL;
  }
  return source;
}

std::optional<double> MediaSource::duration() const {
  if (format_->duration == AV_NOPTS_VALUE) return std::nullopt;
  return static_cast<double>(format_->duration) / AV_TIME_BASE;
}

std::optional<double> MediaSource::frame_rate() const {
  const AVRational rate = stream_->avg_frame_rate;
  if (rate.num == 0 || rate.den == 0) return std::nullopt;
  return av_q2d(rate);
}

bool MediaSource::all_intra() const {
  if (stream_->codecpar->video_delay > 0) return false;
  const int count = avformat_index_get_entries_count(stream_);
  if (count <= 0) return false;
  for (int i = 0; i < count; ++i) {
    const AVIndexEntry* entry = avformat_index_get_entry(stream_, i);
    if (!entry || !(entry->flags & AVINDEX_KEYFRAME)) return false;
  }
  return true;
}

bool MediaSource::read_packet(AVPacket* packet) {
  for (;;) {
    if (av_read_frame(format_.get(), packet) < 0) return false;
    if (packet->stream_index == stream_->index) return true;
    av_packet_unref(packet);
  }
}

double MediaSource::seconds(std::int64_t timestamp) const {
  if (timestamp == AV_NOPTS_VALUE) return std::numeric_limits<double>::quiet_NaN();
  return static_cast<double>(timestamp) * av_q2d(stream_->time_base);
}

Result<AVCodecContext*> MediaSource::decoder() {
  if (decoder_) return decoder_.get();
  const AVCodec* codec = avcodec_find_decoder(stream_->codecpar->codec_id);
  if (!codec) return fail(CaptureFailure::failed, "no decoder for this video");
  ff::CodecContext context(avcodec_alloc_context3(codec));
  if (!context) return fail(CaptureFailure::failed, "out of memory");
  int rc = avcodec_parameters_to_context(context.get(), stream_->codecpar);
  if (rc < 0) return foreign_error(ff::describe("decoder parameters", rc));
  context->pkt_timebase = stream_->time_base;
  context->thread_count = 0;
  rc = avcodec_open2(context.get(), codec, nullptr);
  if (rc < 0) return foreign_error(ff::describe("opening the decoder", rc));
  decoder_ = std::move(context);
  return decoder_.get();
}

Result<> MediaSource::seek(double seconds) {
  const double tick = av_q2d(stream_->time_base);
  const double position = std::clamp(seconds, -1e12, 1e12) / tick;
  const auto timestamp = static_cast<std::int64_t>(std::llround(position));
  int rc = av_seek_frame(format_.get(), stream_->index, timestamp, AVSEEK_FLAG_BACKWARD);
  // A time ahead of the first key frame: read from the start.
  if (rc < 0) rc = av_seek_frame(format_.get(), -1, 0, AVSEEK_FLAG_BYTE | AVSEEK_FLAG_BACKWARD);
  if (rc < 0) return foreign_error(ff::describe("seeking", rc));
  if (decoder_) avcodec_flush_buffers(decoder_.get());
  return {};
}

std::int64_t MediaSource::file_size() const {
  return format_->pb ? avio_size(format_->pb) : -1;
}

StoredSamples::StoredSamples(MediaSource& source, const std::string& path)
    : source_(source), packet_(av_packet_alloc()) {
  if (packet_ && !use_index(path)) samples_.clear();
}

// The index stands for the packets when the demuxer gives each entry as one packet, unchanged:
// no entry is marked to be dropped, every entry lies inside the whole file, and presentation
// follows decoding with no offset (no reordering delay, and the first packet's presentation time
// is its decoding time, which rules out a shift of all times). The file is opened once more for
// reading the chosen bytes, and only when it still has the size the demuxer saw.
bool StoredSamples::use_index(const std::string& path) {
  AVStream* stream = source_.stream();
  if (stream->codecpar->video_delay > 0) return false;
  const std::int64_t size = source_.file_size();
  const int count = avformat_index_get_entries_count(stream);
  if (count <= 0 || size <= 0) return false;
  samples_.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const AVIndexEntry* entry = avformat_index_get_entry(stream, i);
    if (!entry || (entry->flags & AVINDEX_DISCARD_FRAME) || entry->size <= 0 || entry->pos < 0 ||
        entry->size > size || entry->pos > size - entry->size) {
      return false;
    }
    samples_.push_back(
        {entry->pos, entry->timestamp, entry->size, (entry->flags & AVINDEX_KEYFRAME) != 0});
  }
  if (!source_.read_packet(packet_.get())) return false;
  pending_ = true;
  const Sample& first = samples_.front();
  if (packet_->pts != packet_->dts || packet_->dts != first.timestamp ||
      packet_->pos != first.position || packet_->size != first.size) {
    return false;
  }
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info;
  if (!file || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size != size) {
    return false;
  }
  file_ = std::move(file);
  pending_ = false;
  av_packet_unref(packet_.get());
  return true;
}

bool StoredSamples::next() {
  if (!packet_) return false;
  if (indexed()) {
    if (at_ >= samples_.size()) return false;
    ++at_;
    return true;
  }
  if (pending_) {
    pending_ = false;
    return true;
  }
  av_packet_unref(packet_.get());
  return source_.read_packet(packet_.get());
}

double StoredSamples::seconds() const {
  return source_.seconds(indexed() ? samples_[at_ - 1].timestamp : packet_->pts);
}

bool StoredSamples::key() const {
  return indexed() ? samples_[at_ - 1].key : (packet_->flags & AV_PKT_FLAG_KEY) != 0;
}

AVPacket* StoredSamples::packet() {
  if (!indexed()) return packet_.get();
  // The packet the demuxer would give: the stored bytes with their times and key flag.
  const Sample& sample = samples_[at_ - 1];
  av_packet_unref(packet_.get());
  if (av_new_packet(packet_.get(), sample.size) < 0) return nullptr;
  for (int done = 0; done < sample.size;) {
    const ssize_t n = ::pread(file_.get(), packet_->data + done,
                              static_cast<std::size_t>(sample.size - done), sample.position + done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return nullptr;
    done += static_cast<int>(n);
  }
  packet_->stream_index = source_.stream()->index;
  packet_->pts = packet_->dts = sample.timestamp;
  packet_->pos = sample.position;
  if (sample.key) packet_->flags |= AV_PKT_FLAG_KEY;
  return packet_.get();
}

FramePtr BgraConverter::convert(const AVFrame* picture, PixelSize size) {
  if (!picture || picture->width <= 0 || picture->height <= 0) return nullptr;
  converter_.reset(sws_getCachedContext(converter_.release(), picture->width, picture->height,
                                        static_cast<AVPixelFormat>(picture->format), size.width,
                                        size.height, AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr,
                                        nullptr));
  if (!converter_) return nullptr;
  // The picture's own matrix and range (taken on every call: sources may be tagged apart), into
  // full-range RGB as the writer expects it.
  const bool full_range = picture->color_range == AVCOL_RANGE_JPEG;
  const int* matrix = sws_getCoefficients(picture->colorspace);
  sws_setColorspaceDetails(converter_.get(), matrix, full_range ? 1 : 0, matrix, 1, 0, 1 << 16,
                           1 << 16);
  std::shared_ptr<Frame> frame = pool_.acquire(size.width, size.height);
  if (!frame) return nullptr;
  std::uint8_t* target[4] = {frame->pixels, nullptr, nullptr, nullptr};
  const int target_stride[4] = {static_cast<int>(frame->stride), 0, 0, 0};
  sws_scale(converter_.get(), picture->data, picture->linesize, 0, picture->height, target,
            target_stride);
  return frame;
}

Result<std::unique_ptr<FrameGrabber>> FrameGrabber::open(const std::string& path) {
  auto source = MediaSource::open(path);
  if (!source) return std::unexpected(source.error());
  std::unique_ptr<FrameGrabber> grabber(new FrameGrabber);
  grabber->source_ = std::move(*source);
  if (auto decoder = grabber->source_->decoder(); !decoder) {
    return std::unexpected(decoder.error());
  }
  grabber->all_intra_ = grabber->source_->all_intra();
  grabber->before_.reset(av_frame_alloc());
  grabber->last_.reset(av_frame_alloc());
  if (!grabber->before_ || !grabber->last_) {
    return fail(CaptureFailure::failed, "out of memory");
  }
  return grabber;
}

Result<> FrameGrabber::restart_at(double seconds) {
  av_frame_unref(before_.get());
  av_frame_unref(last_.get());
  have_before_ = have_last_ = at_end_ = draining_ = false;
  held_.reset();
  to_send_.clear();
  return source_->seek(seconds);
}

Result<> FrameGrabber::decode_until(double seconds) {
  AVCodecContext* decoder = *source_->decoder();
  ff::FramePtr next(av_frame_alloc());
  if (!next) return fail(CaptureFailure::failed, "out of memory");
  while (!at_end_ && !(have_last_ && source_->seconds(last_->best_effort_timestamp) >= seconds)) {
    const int rc = avcodec_receive_frame(decoder, next.get());
    if (rc == 0) {
      av_frame_unref(before_.get());
      av_frame_move_ref(before_.get(), last_.get());
      av_frame_move_ref(last_.get(), next.get());
      have_before_ = have_last_;
      have_last_ = true;
      continue;
    }
    if (rc == AVERROR_EOF) {
      at_end_ = true;
      break;
    }
    if (rc != AVERROR(EAGAIN)) return foreign_error(ff::describe("decoding", rc));
    if (!to_send_.empty()) {
      ff::Packet packet = std::move(to_send_.front());
      to_send_.pop_front();
      const int sent = avcodec_send_packet(decoder, packet.get());
      // A damaged packet costs its picture, not the source.
      if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_INVALIDDATA &&
          sent != AVERROR_EOF) {
        return foreign_error(ff::describe("decoding", sent));
      }
      continue;
    }
    if (draining_) {
      at_end_ = true;
      break;
    }
    ff::Packet packet(av_packet_alloc());
    if (!packet) return fail(CaptureFailure::failed, "out of memory");
    if (source_->read_packet(packet.get())) {
      // In a video of key frames only, a picture that a later one still precedes the wanted time
      // is never needed: it is held back undecoded until the next packet shows which it is.
      if (all_intra_ && source_->seconds(packet->pts) < seconds) {
        held_ = std::move(packet);
        continue;
      }
      if (held_) to_send_.push_back(std::move(held_));
      to_send_.push_back(std::move(packet));
    } else {
      if (held_) to_send_.push_back(std::move(held_));
      to_send_.push_back(nullptr);  // drain what the decoder holds
      draining_ = true;
    }
  }
  return {};
}

Result<const AVFrame*> FrameGrabber::picture_at(double seconds) {
  if (!std::isfinite(seconds)) return fail(CaptureFailure::failed, "no picture at that time");
  // Decoding runs forward only; a time behind the decoded run, or far ahead of it, starts a new
  // run at the key frame before it.
  bool restart = !have_last_;
  if (have_last_) {
    const double earliest =
        source_->seconds((have_before_ ? before_ : last_)->best_effort_timestamp);
    const double latest = source_->seconds(last_->best_effort_timestamp);
    if (seconds < earliest || seconds > latest + 2.0 || std::isnan(latest)) restart = true;
  }
  if (restart) {
    if (auto restarted = restart_at(seconds); !restarted) return std::unexpected(restarted.error());
  }
  if (auto decoded = decode_until(seconds); !decoded) return std::unexpected(decoded.error());

  const AVFrame* after = nullptr;
  const AVFrame* before = nullptr;
  if (have_last_ && source_->seconds(last_->best_effort_timestamp) >= seconds) {
    after = last_.get();
    if (have_before_) before = before_.get();
  } else if (have_last_) {
    before = last_.get();  // the end of the video came first
  }
  const AVFrame* best = nullptr;
  double best_distance = std::numeric_limits<double>::infinity();
  for (const AVFrame* candidate : {before, after}) {
    if (!candidate) continue;
    const double distance = std::fabs(source_->seconds(candidate->best_effort_timestamp) - seconds);
    if (distance < best_distance) {
      best = candidate;
      best_distance = distance;
    }
  }
  if (!best || !(best_distance <= kTolerance)) {
    return fail(CaptureFailure::failed, "no picture near the wanted time");
  }
  return best;
}

}  // namespace tavrin::capture
