// The recording commands: start, pause and resume, read, discard, and stop and seal a take.
//
// One take is recorded at a time. The capture library records the window into the take file;
// the input watch judges the take for AI use beside it. Both are reached through CaptureApi, a
// table of the library's C functions that tests replace with fakes.
//
// Threads: start, pause, read and discard are the page's synchronous commands (main thread);
// stop_recording is blocking work (a blocking-pool thread) that stops the capture on a thread of
// its own while it reports progress; stop_for_quit is the quit path's stop (its helper thread).
// The recorder state's lock is never held across a capture call; the update guard is, for the
// whole start.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "library/library.h"
#include "library/progress.h"
#include "library/take_facts.h"
#include "recording/recorder_state.h"
#include "recording/start_texts.h"
#include "recording/takes.h"
#include "sync/device_key.h"
#include "tavrin_capture.h"
#include "updates/update_state.h"

namespace tavrin::recording {

inline constexpr std::string_view kChooseWindowText = "Choose a window to record.";
inline constexpr std::string_view kAlreadyRecordingText = "A recording is already in progress.";
inline constexpr std::string_view kWindowGoneText = "That window is no longer open.";
inline constexpr std::string_view kMicrophoneText = "The microphone needs macOS 15 or later.";
inline constexpr std::string_view kCouldNotChangeText = "The recording could not be changed.";
inline constexpr std::string_view kNotRecordingText = "There is no recording in progress.";
inline constexpr std::string_view kCouldNotStopText = "The recording could not be stopped.";
inline constexpr std::string_view kCouldNotSealText = "The recording could not be sealed.";
inline constexpr std::string_view kEmptyTakeText =
    "Nothing changed in the window while recording, so no clip was kept.";
// A Stop that kept and sealed the take but could not write its facts beside it: the listing still
// knows the take's length from its seal, the input watch's verdict is lost.
inline constexpr std::string_view kFactsNotWrittenText =
    "The clip is kept and sealed, but its length and AI check could not be saved with it.";
// A Stop that could neither seal the take nor write its facts: kCouldNotSealText, then this.
inline constexpr std::string_view kFactsNotWrittenEitherText =
    "Its length and AI check could not be saved with it either.";

// The failures of a start or a stop that the page tells apart from the rest, which it only shows.
enum class RecordingFailure : std::uint8_t {
  other,
  window_gone,  // kWindowGoneText: the chosen window closed before its capture started
  not_sealed,   // kCouldNotSealText: the take is stopped and kept, without a seal
  empty_take,   // kEmptyTakeText: the take is stopped and removed, since it holds no frame
};

// A failed start or stop: its kind and the text the user reads.
struct RecordingError {
  RecordingFailure kind = RecordingFailure::other;
  std::string text;
  bool operator==(const RecordingError&) const = default;
};

// Limits of what a start keeps.
inline constexpr std::size_t kTitleBytes = 200;
inline constexpr std::size_t kSourceBytes = 300;
inline constexpr std::size_t kShotBytes = 1'500'000;
// The recorded seconds a stop keeps at most.
inline constexpr std::uint64_t kMaxRecordedSeconds = 6'000'000;
// How long the quit path may spend on a take's seal before the application ends without it.
inline constexpr std::chrono::seconds kQuitSealBound{10};
// How long the quit path waits for the capture library to finish a take's file (and the input
// watch to give its verdict) before the application ends without it.
inline constexpr std::chrono::seconds kQuitCaptureBound{10};
// A quit that comes at most this long after a page's Stop ended says what that Stop lost: the
// page's window goes with the quit, before its warning could be read.
inline constexpr std::chrono::seconds kQuitSpeaksForStopWithin{10};

// The capture library's functions that the commands call. Defaults are the real ones.
struct CaptureApi {
  std::int32_t (*capture_start)(std::uint32_t window_id, const char* path, std::int32_t microphone,
                                std::int32_t system_audio,
                                std::int32_t shows_cursor) = &tavrin_capture_start;
  std::int32_t (*capture_set_paused)(std::int32_t paused) = &tavrin_capture_set_paused;
  std::int32_t (*capture_stop)() = &tavrin_capture_stop;
  void (*capture_set_quality)(std::int32_t saver) = &tavrin_capture_set_quality;
  void (*ai_watch_start)() = &tavrin_ai_watch_start;
  void (*ai_watch_set_paused)(std::int32_t paused) = &tavrin_ai_watch_set_paused;
  char* (*ai_watch_finish)() = &tavrin_ai_watch_finish;
  void (*string_free)(char* text) = &tavrin_string_free;
};

// The arguments of `start_recording`, as the page gives them.
struct StartRecordingArgs {
  std::string artwork_id;
  std::uint32_t window_id = 0;
  bool microphone = false;
  bool system_audio = false;
  bool shows_cursor = false;
  std::string quality;
  std::string title;
  std::string source;
  std::optional<std::string> shot;
  std::uint32_t take = 0;
  std::int64_t started_at = 0;
};

// The arguments of `set_recording_paused`.
struct SetRecordingPausedArgs {
  bool paused = false;
  std::int64_t paused_ms = 0;
  std::optional<std::int64_t> paused_at;
};

// The text for a non-zero result code of the capture start.
std::string_view start_failure_message(std::int32_t code);
// The failure of a capture start that answered `code` (not 0): window_gone for a window that is
// gone, else other.
RecordingError start_failure(std::int32_t code);

// What a capture stop leaves: the take's path, the input watch's verdict when it is one worth
// keeping (take_facts.h: is_acceptable_verdict), and the time the take recorded up to the stop,
// pauses left out, as the recorder state counted it.
struct StopOutcome {
  std::string path;
  std::optional<std::string> ai_use;
  std::chrono::milliseconds recorded{};
  bool operator==(const StopOutcome&) const = default;
};

// A take that a page's Stop kept: its path as the page reads it (library::path_text), and whether
// its facts could not be written beside it (it is then kept and sealed without them).
struct StoppedTake {
  std::string path;
  bool facts_lost = false;
  bool operator==(const StoppedTake&) const = default;
};

// What the quit path's stop did with the take in progress.
enum class QuitStopKind : std::uint8_t {
  none,           // no take was recording, or a stop under way kept it within the bound
  kept,           // stopped, with its facts and its seal
  removed,        // stopped and removed: it held no frame
  unsealed,       // stopped with its facts, but sealing it failed
  unsealed_late,  // stopped with its facts; its seal would have taken longer than the bound
  not_stopped,    // the capture library would not stop it
  stop_late,      // a stop under way was still keeping it when the bound passed
  capture_late,   // the capture library (or the input watch) was still ending it past its bound
};
struct QuitStop {
  QuitStopKind kind = QuitStopKind::none;
  std::string path;  // the take's, unless kind is none
  // The facts that could not be written beside the take, by this stop or by the page's Stop that
  // it waited for.
  std::optional<library::TakeFacts> lost_facts;
  // How long the quit waited before it gave up on the take (capture_late, stop_late), from its
  // start.
  std::chrono::milliseconds waited{};
  bool operator==(const QuitStop&) const = default;
};

// Asks the capture library to stop whatever it records and waits for it at most `bound`: false
// when it has not returned by then (its call is left to a thread of its own, for the process's
// end to cut off). For a quit that has no take to keep.
bool stop_capture_library_within(const CaptureApi& capture, std::chrono::milliseconds bound);

// Told what the quit's stop waits on as it goes: the take's path with `capturing` while the
// capture library finishes its file, `keeping` while its facts and seal are written, and `gone`
// (with no path) once the quit has done with it. Runs on the quit's thread.
using QuitWatch = std::function<void(const std::string& path, StopStage stage)>;

class RecordingCommands {
 public:
  struct Parts {
    RecorderState& state;
    updates::UpdateState& updates;
    // Where the library lies (the recordings folder, the application-data folder that holds the
    // seals). Its current_recording_path is filled in from `state` when left empty.
    library::LibraryContext library;
    CaptureApi capture;
    // The device key that signs takes; nullptr: the capture library's.
    sync::DeviceKey* key = nullptr;
    // Where "recorder-progress" reports go (every window's page); empty: nowhere.
    library::ProgressSink progress;
    // Milliseconds since the Unix epoch, naming new takes; empty: the system clock.
    std::function<std::int64_t()> clock_ms;
    // How long the quit path's seal may take.
    std::chrono::milliseconds quit_seal_bound = kQuitSealBound;
    // How long the quit path waits for the capture library to end the take.
    std::chrono::milliseconds quit_capture_bound = kQuitCaptureBound;
  };

  explicit RecordingCommands(Parts parts);
  // Waits for the quit's capture stop, if one is still under way.
  ~RecordingCommands();
  RecordingCommands(const RecordingCommands&) = delete;
  RecordingCommands& operator=(const RecordingCommands&) = delete;

  // `start_recording`: starts the capture of the window into a new take of the artwork and
  // answers the take's path as the page reads it. Holds the update guard until it returns.
  std::expected<std::string, RecordingError> start_recording(const StartRecordingArgs& args);

  // `set_recording_paused`: pauses or resumes the capture and the input watch and keeps the page's
  // pause figures.
  std::expected<void, std::string> set_recording_paused(const SetRecordingPausedArgs& args);

  // `current_recording`: the take in progress; nullopt when idle. Never fails.
  std::optional<CurrentRecording> current_recording() const;
  // The same, with whether its stop is under way (a page that starts over meanwhile must not take
  // it up as recording).
  std::optional<TakeNow> current_take() const;

  // `discard_recording`: stops the capture and the input watch and removes the take file; writes
  // no take facts and no seal.
  std::expected<void, std::string> discard_recording();

  // `stop_recording` (blocking work): stops the capture on a thread of its own, reporting
  // "recorder-progress" phase "save" every 200 ms meanwhile; writes the take's facts beside it;
  // digests, signs and seals the take; answers the take's path, and whether its facts were lost.
  // The take stays in the recorder state (stopping) until its facts and seal are written.
  // `seconds` is the page's count of recorded seconds (kept at most kMaxRecordedSeconds). A take
  // that was stopped but could not be sealed is kept and answered as not_sealed. A take that holds
  // no frame (the window never changed while it recorded) is removed before anything is written
  // beside it, and answered as empty_take.
  std::expected<StoppedTake, RecordingError> stop_recording(std::uint64_t seconds);

  // The common first step of every stop: stops the capture and the input watch and empties the
  // state. Writes no file. Only one stop at a time gets the take; another one meanwhile answers
  // kNotRecordingText. A capture stop that fails leaves the take recorded.
  std::expected<StopOutcome, std::string> stop_capture();

  // The quit path's stop, for an application about to end with no page left to count (which
  // refuses new takes first: RecorderState::refuse_new_takes). Keeps the take as stop_recording
  // does, with the seconds the recorder state counted (pauses left out) and without progress
  // reports, sealing it only when that takes at most `quit_seal_bound`. A stop already under way is
  // waited for while the capture library finishes the file, and then for at most `quit_seal_bound`
  // while it keeps the take; past that the take stays as that stop has left it (stop_late). The
  // answer says what that stop kept, and the facts it lost. Whichever stop ends the capture, the
  // quit waits for the capture library at most `quit_capture_bound` (capture_late); its own
  // capture stop runs on a thread of its own, which is left to it past the bound. With no take
  // stored the capture library is still told to stop, within the same bound, and a page's Stop
  // that ended at most kQuitSpeaksForStopWithin before is spoken for as one under way. The capture
  // bound runs from the quit's start, whichever stops fail or never return meanwhile. `watch` is
  // told what it waits on as it goes.
  QuitStop stop_for_quit(const QuitWatch& watch = {});

  // `list_takes` (blocking work): see takes.h.
  std::expected<std::vector<TakeEntry>, std::string> list_takes(
      const std::optional<std::string>& artwork_id) const;

  const library::LibraryContext& library() const { return parts_.library; }

 private:
  sync::DeviceKey& key() const;
  std::int64_t now_ms() const;
  std::expected<StoppedTake, RecordingError> stop_recording_job(std::uint64_t seconds);
  // stop_capture, leaving the take stored (stopping) for the caller to finish_stop once it is
  // kept.
  struct ClaimedStop {
    StopOutcome outcome;
    TakeTicket ticket = 0;
  };
  std::expected<ClaimedStop, std::string> stop_claimed();
  // What every stop keeps of the take it stopped: nothing when it holds no frame (empty_take: the
  // file is removed), else its facts of `seconds` and the stop's verdict (set in `lost_facts`
  // when they could not be written), then its seal, whose digest gives up at `seal_by` when given
  // (not_sealed). Reports to `progress` as it goes, and tells the recorder state of the facts it
  // lost.
  std::expected<std::string, RecordingError> keep_stopped_take(
      TakeTicket ticket, const StopOutcome& stopped, std::uint64_t seconds,
      const library::ProgressSink& progress,
      std::optional<std::chrono::steady_clock::time_point> seal_by,
      std::optional<library::TakeFacts>& lost_facts);
  // The quit that began at `began`, with its capture bound at `capture_by`.
  struct QuitClock {
    std::chrono::steady_clock::time_point began;
    std::chrono::steady_clock::time_point capture_by;
    QuitWatch watch;
    void tell(const std::string& path, StopStage stage) const {
      if (watch) watch(path, stage);
    }
    // The quit gives up on the take `path` now: `kind`, with the time it waited.
    QuitStop late(QuitStopKind kind, std::string path,
                  std::optional<library::TakeFacts> lost_facts = std::nullopt) const;
  };
  // The quit's stop of the take in progress, within the bounds of `quit`.
  QuitStop stop_within(const QuitClock& quit);
  // The quit path's wait for a stop under way of the take `now`.
  QuitStop wait_for_stop_under_way(const TakeNow& now, const QuitClock& quit);
  // stop_claimed (or, without `claim`, the capture library's stop alone, answering
  // kNotRecordingText) on the quit's own capture thread; nullopt when it has not returned by `by`.
  std::optional<std::expected<ClaimedStop, std::string>> stop_claimed_by(
      std::chrono::steady_clock::time_point by, bool claim);

  Parts parts_;
  // The quit's capture stop (stop_claimed_by), joined when the commands end: in the application
  // the process ends before that, whether or not the capture library has returned.
  std::jthread quit_capture_;
};

}  // namespace tavrin::recording
