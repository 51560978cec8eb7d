// The window recorder: one window into one take, an MP4 that is already a time-lapse. The first
// second of the window's activity is recorded in real time (15 frames); every later frame stands
// for 2/3 s of activity and frame n is shown at n/15 s, so after the first ten seconds the take
// plays ten times faster than the activity. Activity is time during which the window's picture
// keeps changing: samples less than five seconds apart. At the end the tail is padded with the
// last frame up to the time-lapse budget of the measured activity.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "capture_failure.h"
#include "capture_source.h"
#include "frame.h"
#include "preview.h"
#include "sizing.h"
#include "take_writer.h"

namespace tavrin::capture {

struct CapturePreset {
  int long_side;          // pixels, at most
  int frames_per_second;  // samples asked of the stream
  std::int64_t bit_rate;  // average bits per second of the take
};
inline constexpr CapturePreset kNormalPreset{1920, 15, 1'200'000};
inline constexpr CapturePreset kSaverPreset{960, 8, 700'000};

// Whether frame k (counted from 1) is due after `active_seconds` of activity: k/15 s for the
// first second, k/1.5 s from frame 16 on, with 0.1 ms of tolerance.
bool frame_due(std::int64_t k, double active_seconds);

// How many frames the tail padding brings a take of `written` frames and `active_seconds` of
// activity to: the budget of the activity (at least 2), unless the take already has that many,
// has none, or, when the budget is a real time-lapse (16 frames or more), holds less than four
// fifths of it.
std::int64_t padded_frame_count(std::int64_t written, double active_seconds);

using WriterFactory =
    std::function<Result<std::unique_ptr<TakeWriter>>(const std::string& path, const TakeFormat&)>;

// What became of the last take that ended (for logs and tests).
struct TakeReport {
  std::int64_t recorded_frames = 0;  // frames written while recording
  double active_seconds = 0;
  std::int64_t final_frames = 0;  // after the tail padding
  bool finished = false;          // the file was finished without an error
  std::string finish_error;
};

class Recorder {
 public:
  struct Parts {
    CaptureBackend* backend;
    WriterFactory writers;
    Clock* clock;
    double scale = 1.0;  // device pixels per window unit (1 on X11)
    // How long the tail padding waits for room in the writer, per frame.
    std::chrono::milliseconds pad_wait{2000};
  };
  explicit Recorder(Parts parts);
  ~Recorder();

  // The process's recorder, on X11 and FFmpeg; created on first use and never destroyed, so a
  // stop still running on a helper thread at exit cannot meet a destroyed recorder.
  static Recorder& shared();

  // Starts a take of the window into a new file at `path`. busy while a take records or starts.
  // Audio is not recorded: the flags are accepted and ignored.
  Result<> begin(std::uint32_t window_id, const std::string& path, bool microphone,
                 bool system_audio, bool shows_cursor);
  // Ends the take, if any: waits for a start under way, stops the stream, pads and finishes the
  // file. Never fails.
  void end();
  // false when nothing records and nothing starts.
  bool set_paused(bool paused);
  bool active();
  // Chooses the preset of the next start.
  void set_quality(bool saver);

  CapturePreview& frames() { return frames_; }
  std::optional<TakeReport> last_report();

 private:
  struct Take;
  Result<> start(std::uint32_t window_id, const std::string& path, bool shows_cursor);
  void on_sample(Take& take, Sample& sample);
  void finish_take(Take& take);

  Parts parts_;
  CapturePreview frames_;

  std::mutex lock_;
  std::condition_variable start_settled_;  // `starting_` went false
  std::shared_ptr<Take> take_;             // set while a take records
  bool paused_ = false;
  bool starting_ = false;
  bool saver_ = false;
  std::optional<TakeReport> last_report_;
};

}  // namespace tavrin::capture
