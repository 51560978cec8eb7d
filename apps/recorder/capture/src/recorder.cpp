#include "recorder.h"

#include <algorithm>
#include <chrono>

#include "platform.h"
#include "tavrin/lapse_budget.h"

namespace tavrin::capture {

bool frame_due(std::int64_t k, double active_seconds) {
  // Exactly this comparison in doubles: the borders at 1 s and 16/1.5 s rest on the tolerance.
  const double due_at = k <= lapse::kFrameRate
                            ? static_cast<double>(k) / lapse::kFrameRate
                            : static_cast<double>(k) / lapse::kLapseFramesPerSecond;
  return active_seconds + 0.0001 >= due_at;
}

std::int64_t padded_frame_count(std::int64_t written, double active_seconds) {
  if (written < 1) return written;
  const std::int64_t budget = lapse::timelapse_output_frames(active_seconds);
  const std::int64_t target = std::max<std::int64_t>(budget, 2);
  if (written >= target) return written;
  // A long take that fell far behind its schedule keeps what it has rather than ending in a
  // long still picture.
  if (budget >= 16 && 10 * written < 8 * target) return written;
  return target;
}

double SteadyClock::now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// One take: its stream, its writer and its counters. The stream's samples carry a pointer to the
// take they belong to, so a late sample can never touch the counters of a newer take, and the
// counters are read for the tail only after the stream has been stopped and joined.
struct Recorder::Take {
  std::unique_ptr<CaptureSource> source;
  std::unique_ptr<TakeWriter> writer;
  std::int64_t written_frames = 0;
  double active_seconds = 0;
  std::optional<double> last_active_tick;  // monotonic time of the previous counted sample
  FramePtr last_frame;
};

Recorder::Recorder(Parts parts) : parts_(std::move(parts)) {}
Recorder::~Recorder() = default;

Recorder& Recorder::shared() {
  static Recorder* recorder = [] {
    static CaptureBackend* backend = platform::capture_backend().release();
    static auto* clock = new SteadyClock;
    Parts parts{backend,
                [](const std::string& path,
                   const TakeFormat& format) -> Result<std::unique_ptr<TakeWriter>> {
                  auto writer = TakeFileWriter::create(path, format);
                  if (!writer) return std::unexpected(writer.error());
                  return std::unique_ptr<TakeWriter>(std::move(*writer));
                },
                clock};
    return new Recorder(std::move(parts));
  }();
  return *recorder;
}

Result<> Recorder::begin(std::uint32_t window_id, const std::string& path, bool /*microphone*/,
                         bool /*system_audio*/, bool shows_cursor) {
  {
    std::lock_guard lock(lock_);
    if (take_ || starting_) return fail(CaptureFailure::busy, "a recording is already running");
    starting_ = true;
    paused_ = false;
  }
  frames_.reset();
  Result<> started;
  try {
    started = start(window_id, path, shows_cursor);
  } catch (...) {
    // Whatever went wrong, the recorder must not stay "starting": a stop waits for that flag.
    started = fail(CaptureFailure::failed, "the recording could not start");
  }
  if (!started) {
    {
      std::lock_guard lock(lock_);
      starting_ = false;
      paused_ = false;
    }
    start_settled_.notify_all();
  }
  return started;
}

Result<> Recorder::start(std::uint32_t window_id, const std::string& path, bool shows_cursor) {
  if (!parts_.backend->access_granted()) {
    return fail(CaptureFailure::permission, "screen capture permission is not available");
  }
  auto source = parts_.backend->open_window(window_id);
  if (!source) return std::unexpected(source.error());

  CapturePreset preset;
  {
    std::lock_guard lock(lock_);
    preset = saver_ ? kSaverPreset : kNormalPreset;
  }
  const PixelSize window = (*source)->window_size();
  const TakeFormat format{even_size(window.width, window.height, preset.long_side, parts_.scale),
                          preset.bit_rate};
  auto writer = parts_.writers(path, format);
  if (!writer) return fail(CaptureFailure::failed, writer.error().message);

  auto take = std::make_shared<Take>();
  take->source = std::move(*source);
  take->writer = std::move(*writer);
  Take* raw = take.get();
  Result<> streaming =
      take->source->start(StreamConfig{preset.frames_per_second, shows_cursor},
                          [this, raw](Sample& sample) { on_sample(*raw, sample); });
  if (!streaming) {
    take->writer->cancel();
    return fail(
        refused_permission(streaming.error()) ? CaptureFailure::permission : CaptureFailure::failed,
        streaming.error().message);
  }
  {
    std::lock_guard lock(lock_);
    take_ = std::move(take);
    starting_ = false;
    // `paused_` is left as it is: a pause given while the start ran is honoured.
  }
  start_settled_.notify_all();
  return {};
}

void Recorder::on_sample(Take& take, Sample& sample) {
  TakeWriter* writer = nullptr;
  double active = 0;
  std::int64_t written = 0;
  {
    std::lock_guard lock(lock_);
    const double now = parts_.clock->now();
    if (take_.get() != &take || !take.writer || paused_) {
      take.last_active_tick.reset();
    } else {
      if (take.last_active_tick) {
        const double gap = now - *take.last_active_tick;
        if (gap > 0 && gap < 5.0) take.active_seconds += gap;
      }
      take.last_active_tick = now;
      active = take.active_seconds;
      written = take.written_frames;
      writer = take.writer.get();
    }
  }

  if (writer && frame_due(written + 1, active)) {
    // The picture is read only now that a frame is due. It is a fresh buffer of the stream's,
    // never written again, so it can be kept as the last frame without another copy.
    FramePtr picture = sample.picture();
    if (picture && picture->width > 1 && picture->height > 1) {
      std::int64_t n = written;
      while (writer->ready() && writer->append(picture, n)) {
        ++n;
        if (n - written == 4 || !frame_due(n + 1, active)) break;
      }
      if (n != written) {
        std::lock_guard lock(lock_);
        take.written_frames = n;
        take.last_frame = picture;
      }
    }
  }
  frames_.note(sample);
}

void Recorder::end() {
  frames_.reset();
  std::shared_ptr<Take> take;
  {
    std::unique_lock lock(lock_);
    // A stop given while a start runs ends the take that start produces, instead of returning
    // while that take goes on recording.
    start_settled_.wait(lock, [this] { return !starting_; });
    take = std::move(take_);
    paused_ = false;
  }
  if (take) finish_take(*take);
  frames_.reset();
}

void Recorder::finish_take(Take& take) {
  // Once the stream is stopped and joined no sample can append or count any more, so the tail
  // starts right after the last recorded frame.
  take.source->stop();

  std::int64_t written;
  double active;
  FramePtr last;
  {
    std::lock_guard lock(lock_);
    written = take.written_frames;
    active = take.active_seconds;
    last = take.last_frame;
  }
  std::int64_t n = written;
  if (last) {
    const std::int64_t limit = padded_frame_count(written, active);
    // Waiting for room, instead of stopping at the first busy moment, gives every take its full
    // length; a writer that stays stuck for the whole wait ends the padding.
    while (n < limit && take.writer->wait_ready(parts_.pad_wait) && take.writer->append(last, n)) {
      ++n;
    }
  }
  last.reset();
  Result<> finished = take.writer->finish();

  TakeReport report{written, active, n, finished.has_value(),
                    finished ? std::string() : finished.error().message};
  std::lock_guard lock(lock_);
  last_report_ = std::move(report);
}

bool Recorder::set_paused(bool paused) {
  std::lock_guard lock(lock_);
  if (!take_ && !starting_) return false;
  // Both edges restart the gap measurement: time spent paused is never activity, even when no
  // sample arrived during the pause.
  if (take_ && paused != paused_) take_->last_active_tick.reset();
  paused_ = paused;
  return true;
}

bool Recorder::active() {
  std::lock_guard lock(lock_);
  return take_ != nullptr || starting_;
}

void Recorder::set_quality(bool saver) {
  std::lock_guard lock(lock_);
  saver_ = saver;
}

std::optional<TakeReport> Recorder::last_report() {
  std::lock_guard lock(lock_);
  return last_report_;
}

}  // namespace tavrin::capture
