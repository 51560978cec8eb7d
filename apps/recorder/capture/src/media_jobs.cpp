#include "media_jobs.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>

#include "job_writer.h"
#include "lapse.h"
#include "media/media_source.h"
#include "mp4_output.h"
#include "tavrin/lapse_budget.h"

namespace tavrin::capture {

namespace media_text {

std::vector<std::string> split(std::string_view text, char separator, bool keep_empty) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    const std::string_view piece =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (keep_empty || !piece.empty()) pieces.emplace_back(piece);
    if (end == std::string_view::npos) return pieces;
    start = end + 1;
  }
}

std::optional<double> parse_number(std::string_view piece) {
  double value = 0;
  const char* end = piece.data() + piece.size();
  const auto [stop, error] = std::from_chars(piece.data(), end, value);
  if (error != std::errc() || stop != end || piece.empty()) return std::nullopt;
  return value;
}

std::vector<double> parse_times(std::string_view text) {
  std::vector<double> times;
  for (const std::string& piece : split(text, ',', false)) {
    if (auto value = parse_number(piece)) times.push_back(*value);
  }
  return times;
}

}  // namespace media_text

namespace {

constexpr std::int64_t kMeterEvery = 15;  // samples read between two progress stores

std::uint64_t unsigned_count(std::int64_t value) {
  return static_cast<std::uint64_t>(std::max<std::int64_t>(value, 0));
}

// --- time-lapse from takes ---

class TakesLapse {
 public:
  TakesLapse(std::string destination, std::int64_t stride, std::int64_t first_total)
      : destination_(std::move(destination)), stride_(stride), first_total_(first_total) {}

  // Reads every sample of a source, using each stride-th of the running count.
  Result<> read(MediaSource& source);
  Result<> finish(std::int64_t planned);

 private:
  // One sample taken from the source; `picture` null for a sample that was not decoded.
  Result<> sample(const AVFrame* picture);
  Result<> use(const AVFrame* picture);
  Result<> drain(AVCodecContext* decoder, AVFrame* picture, bool all_intra);
  void after_sample();
  std::int64_t written() const { return writer_ ? writer_->written() : 0; }

  std::string destination_;
  std::int64_t stride_;
  std::int64_t first_total_;
  std::int64_t read_ = 0;
  std::unique_ptr<JobWriter> writer_;
  BgraConverter converter_;
};

Result<> TakesLapse::use(const AVFrame* picture) {
  if (!writer_) {
    const int w = picture->width;
    const int h = picture->height;
    if (w < 2 || h < 2 || w % 2 || h % 2) {
      return fail(CaptureFailure::failed, "the first frame of the takes has an odd size");
    }
    auto writer = JobWriter::open(destination_, {w, h});
    if (!writer) return std::unexpected(writer.error());
    writer_ = std::move(*writer);
  }
  // A frame that cannot be converted or fitted is dropped; the next one may well be.
  FramePtr frame = converter_.convert(picture, {picture->width, picture->height});
  if (!frame) return {};
  auto appended = writer_->append(frame);
  if (!appended) return std::unexpected(appended.error());
  return {};
}

void TakesLapse::after_sample() {
  if (read_ % kMeterEvery == 0) {
    const auto done = unsigned_count(read_);
    LapseMeter::shared().store(done, std::max(unsigned_count(first_total_), done),
                               unsigned_count(written()));
  }
}

Result<> TakesLapse::sample(const AVFrame* picture) {
  const std::int64_t index = read_++;
  if (picture && index % stride_ == 0) {
    if (auto used = use(picture); !used) return used;
  }
  after_sample();
  return {};
}

// Takes every picture the decoder has ready. In an all-intra source only the used packets were
// sent, so each picture is a used sample already counted; otherwise each picture is the next
// sample.
Result<> TakesLapse::drain(AVCodecContext* decoder, AVFrame* picture, bool all_intra) {
  for (;;) {
    const int rc = avcodec_receive_frame(decoder, picture);
    if (rc < 0) return {};
    Result<> taken = all_intra ? use(picture) : sample(picture);
    av_frame_unref(picture);
    if (!taken) return taken;
  }
}

Result<> TakesLapse::read(MediaSource& source) {
  auto decoder = source.decoder();
  if (!decoder) return {};  // a source that cannot be decoded adds nothing
  ff::Packet packet(av_packet_alloc());
  ff::FramePtr picture(av_frame_alloc());
  if (!packet || !picture) return fail(CaptureFailure::failed, "out of memory");
  // Our takes are all key frames: a sample that is not used need not be decoded at all.
  const bool all_intra = source.all_intra();
  while (source.read_packet(packet.get())) {
    bool send = true;
    if (all_intra) {
      send = read_ % stride_ == 0;
      ++read_;
    }
    int rc = 0;
    if (send) rc = avcodec_send_packet(*decoder, packet.get());
    av_packet_unref(packet.get());
    if (all_intra) after_sample();
    // A damaged packet costs its picture; any other decoding error ends this source.
    if (rc < 0 && rc != AVERROR_INVALIDDATA) break;
    if (auto drained = drain(*decoder, picture.get(), all_intra); !drained) return drained;
  }
  avcodec_send_packet(*decoder, nullptr);
  return drain(*decoder, picture.get(), all_intra);
}

Result<> TakesLapse::finish(std::int64_t planned) {
  const auto total = std::max(unsigned_count(first_total_), unsigned_count(read_));
  LapseMeter::shared().store(total, total, unsigned_count(written()));
  if (!writer_) return fail(CaptureFailure::failed, "the takes gave no frame");
  if (auto padded = writer_->pad_tail(planned); !padded) return padded;
  return writer_->finish();
}

}  // namespace

Result<> make_timelapse(const std::string& sources, const std::string& destination) {
  std::vector<std::unique_ptr<MediaSource>> entries;
  double seconds = 0;
  double frames = 0;
  for (const std::string& path : media_text::split(sources, '\n', false)) {
    auto source = MediaSource::open(path);
    if (!source) continue;  // unreadable, or no video: adds nothing
    const double duration = (*source)->duration().value_or(0);
    // A take that names no rate of its own has the rate this library writes.
    double rate = (*source)->frame_rate().value_or(lapse::kFrameRate);
    if (!(rate > 0)) rate = lapse::kFrameRate;
    if (std::isfinite(duration) && duration > 0) {
      seconds += duration;
      frames += duration * rate;
    }
    entries.push_back(std::move(*source));
  }
  if (entries.empty()) return fail(CaptureFailure::failed, "none of the takes can be read");

  const std::int64_t planned = lapse::timelapse_output_frames(seconds);
  // Beyond 2^53 samples the counts are no longer exact numbers.
  if (!std::isfinite(frames) || frames > 9007199254740992.0) {
    return fail(CaptureFailure::failed, "the takes are too long");
  }
  std::int64_t stride = static_cast<std::int64_t>(std::ceil(frames / static_cast<double>(planned)));
  if (stride < 2) stride = 1;
  const auto estimate = static_cast<std::int64_t>(std::round(frames));
  const std::int64_t first_total = estimate > 1 ? estimate : 1;
  LapseMeter::shared().store(0, unsigned_count(first_total), 0);

  TakesLapse lapse(destination, stride, first_total);
  for (auto& entry : entries) {
    if (auto read = lapse.read(*entry); !read) return read;
    entry.reset();  // close each take once it is read
  }
  return lapse.finish(planned);
}

Result<> remux_at_times(const std::string& source_path, const std::string& times_text,
                        const std::string& destination) {
  const std::vector<double> times = media_text::parse_times(times_text);
  if (times.empty()) return fail(CaptureFailure::failed, "no time to copy");
  const auto wanted = static_cast<std::int64_t>(times.size());

  auto source = MediaSource::open(source_path);
  if (!source) return std::unexpected(source.error());
  const AVCodecParameters* parameters = (*source)->parameters();
  if (parameters->codec_id != AV_CODEC_ID_H264 ||
      parameters->codec_tag != MKTAG('a', 'v', 'c', '1')) {
    return fail(CaptureFailure::failed, "the take is not H.264 in 'avc1' form");
  }
  if (parameters->width > 3840 || parameters->height > 3840) {
    return fail(CaptureFailure::failed, "the take is larger than 3840 pixels");
  }
  // Only the samples that are kept are read, where the take's index allows it.
  StoredSamples samples(**source, source_path);
  if (!samples.ready()) return fail(CaptureFailure::failed, "out of memory");

  // From here on the output is ours: it is removed unless it is finished.
  auto created = Mp4Output::create(destination, true);
  if (!created) return std::unexpected(created.error());
  std::unique_ptr<Mp4Output> output = std::move(*created);
  if (auto added = output->add_video_stream(parameters); !added) return added;
  if (auto header = output->write_header(); !header) return header;
  LapseMeter::shared().store(0, unsigned_count(wanted), 0);

  // The samples in file order; each meets at most one wanted time, the first one it reaches.
  std::int64_t next = 0;
  while (next < wanted && samples.next()) {
    const double p = samples.seconds();
    const double t = times[static_cast<std::size_t>(next)];
    if (!(p + 0.002 >= t)) continue;
    if (!(std::fabs(p - t) < 0.05)) {
      return fail(CaptureFailure::failed, "the take has no frame at a wanted time");
    }
    if (!samples.key()) {
      return fail(CaptureFailure::failed, "the frame at a wanted time is no key frame");
    }
    AVPacket* packet = samples.packet();
    if (!packet) break;  // unreadable: the take ends here
    // The stored bytes with new timing: shown at next/15 s for 1/15 s, decoded in that order.
    packet->pts = packet->dts = next;
    packet->duration = 1;
    packet->pos = -1;
    if (auto written = output->write_packet(packet); !written) return written;
    ++next;
    LapseMeter::shared().store(unsigned_count(next), unsigned_count(wanted), unsigned_count(next));
  }
  if (next < wanted) return fail(CaptureFailure::failed, "the take ended before a wanted time");
  if (auto finished = output->finish(); !finished) {
    output->discard();
    return finished;
  }
  return {};
}

Result<> encode_at_times(const std::string& sources_text, const std::string& times_text,
                         const std::string& destination) {
  const auto sources = media_text::split(sources_text, '\n', true);
  const auto lines = media_text::split(times_text, '\n', true);
  if (sources.empty() || sources.size() != lines.size()) {
    return fail(CaptureFailure::failed, "each take needs one line of times");
  }
  struct Entry {
    const std::string* path;
    std::vector<double> times;
  };
  std::vector<Entry> entries;
  std::int64_t wanted = 0;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    Entry entry{&sources[i], {}};
    for (double value : media_text::parse_times(lines[i])) {
      // Media times are whole 1/600 s.
      if (std::isfinite(value) && value >= 0) entry.times.push_back(std::round(value * 600) / 600);
    }
    if (entry.times.empty()) continue;  // this take gives no frame and is never opened
    wanted += static_cast<std::int64_t>(entry.times.size());
    entries.push_back(std::move(entry));
  }
  if (wanted == 0) return fail(CaptureFailure::failed, "no time to encode");

  LapseMeter::shared().store(0, unsigned_count(wanted), 0);
  std::unique_ptr<JobWriter> writer;  // removes its output unless finished
  BgraConverter converter;
  for (const Entry& entry : entries) {
    auto grabber = FrameGrabber::open(*entry.path);
    if (!grabber) return std::unexpected(grabber.error());
    for (double t : entry.times) {
      auto picture = (*grabber)->picture_at(t);
      if (!picture) return std::unexpected(picture.error());
      // An odd picture is squeezed by one pixel into the even size below it.
      const int w = (*picture)->width - (*picture)->width % 2;
      const int h = (*picture)->height - (*picture)->height % 2;
      if (w < 2 || h < 2) return fail(CaptureFailure::failed, "a picture is too small");
      FramePtr frame = converter.convert(*picture, {w, h});
      if (!frame) return fail(CaptureFailure::failed, "a picture could not be converted");
      if (!writer) {
        auto opened = JobWriter::open(destination, {w, h});
        if (!opened) return std::unexpected(opened.error());
        writer = std::move(*opened);
      }
      auto appended = writer->append(frame);
      if (!appended) return std::unexpected(appended.error());
      if (*appended == JobWriter::Appended::not_fitted) continue;
      const auto written = unsigned_count(writer->written());
      LapseMeter::shared().store(written, unsigned_count(wanted), written);
    }
  }
  if (!writer) return fail(CaptureFailure::failed, "no picture was encoded");
  if (auto padded = writer->pad_tail(wanted); !padded) return padded;
  if (auto finished = writer->finish(); !finished) return finished;
  LapseMeter::shared().store(unsigned_count(wanted), unsigned_count(wanted),
                             unsigned_count(writer->written()));
  return {};
}

}  // namespace tavrin::capture
