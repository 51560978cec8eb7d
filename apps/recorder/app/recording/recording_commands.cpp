#include "recording/recording_commands.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "library/take_facts.h"
#include "media/lapse_rules.h"
#include "media/mp4.h"
#include "recording/takes.h"
#include "sync/seal_check.h"
#include "tavrin/base/text.h"
#include "tavrin/seal/seal.h"

namespace tavrin::recording {

namespace fs = std::filesystem;

namespace {

std::unexpected<std::string> fail(std::string_view text) {
  return std::unexpected(std::string(text));
}

std::unexpected<RecordingError> refuse(std::string_view text) {
  return std::unexpected(RecordingError{RecordingFailure::other, std::string(text)});
}

// The take is stopped and kept, but carries no seal.
std::unexpected<RecordingError> unsealed() {
  return std::unexpected(
      RecordingError{RecordingFailure::not_sealed, std::string(kCouldNotSealText)});
}

// Removes a finished take that holds no frame: nothing of it could be shown or synced. True when
// it was such a take and is gone.
bool remove_if_empty(const fs::path& take) {
  if (!media::mp4_holds_no_sample(take)) return false;
  std::error_code ec;
  return fs::remove(take, ec);
}

// How far a start looks for a free take name past the clock's milliseconds.
constexpr int kNameAttempts = 1000;
// How often a stop reports while the capture library finishes the take.
constexpr auto kStopReportInterval = std::chrono::milliseconds(200);

bool name_in_use(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

// Milliseconds since the epoch on the system clock; 0 before the epoch.
std::int64_t system_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

// The input watch's verdict: the library's text goes back to it, and only a verdict that the page
// and the sync can rely on is kept.
std::optional<std::string> collect_verdict(const CaptureApi& capture) {
  struct GiveBack {
    void (*string_free)(char*);
    void operator()(char* text) const { string_free(text); }
  };
  const std::unique_ptr<char, GiveBack> raw(capture.ai_watch_finish(),
                                            GiveBack{capture.string_free});
  if (!raw) return std::nullopt;
  std::string text = lossy_utf8(raw.get());
  if (!library::is_acceptable_verdict(text)) return std::nullopt;
  return text;
}

// A "save" report of a stop.
void emit_save(const library::ProgressSink& progress, std::uint64_t done, std::uint64_t total,
               std::uint64_t bytes) {
  library::emit_recorder_progress(progress, library::ProgressPhase::save, done, total, bytes, 0);
}

// Whole seconds of a count, rounded to the nearest as the page rounds its clock, at most
// kMaxRecordedSeconds.
std::uint64_t recorded_seconds(std::chrono::milliseconds recorded) {
  const auto ms = std::max<std::chrono::milliseconds::rep>(recorded.count(), 0);
  return std::min<std::uint64_t>((static_cast<std::uint64_t>(ms) + 500) / 1000,
                                 kMaxRecordedSeconds);
}

}  // namespace

std::string_view start_failure_message(std::int32_t code) {
  switch (code) {
    case TAVRIN_PERMISSION_MISSING:
      return kScreenPermissionText;
    case TAVRIN_WINDOW_GONE:
      return kWindowGoneText;
    case TAVRIN_BUSY:
      return kAlreadyRecordingText;
    case TAVRIN_MICROPHONE_UNSUPPORTED:
      return kMicrophoneText;
    default:
      return kCouldNotStartText;
  }
}

RecordingError start_failure(std::int32_t code) {
  return {code == TAVRIN_WINDOW_GONE ? RecordingFailure::window_gone : RecordingFailure::other,
          std::string(start_failure_message(code))};
}

RecordingCommands::RecordingCommands(Parts parts) : parts_(std::move(parts)) {
  if (!parts_.library.current_recording_path) {
    parts_.library.current_recording_path = [&state = parts_.state] {
      return state.current_path();
    };
  }
}

RecordingCommands::~RecordingCommands() = default;

sync::DeviceKey& RecordingCommands::key() const {
  return parts_.key ? *parts_.key : sync::capture_device_key();
}

std::int64_t RecordingCommands::now_ms() const {
  return parts_.clock_ms ? std::max<std::int64_t>(parts_.clock_ms(), 0) : system_ms();
}

// ---- start ----------------------------------------------------------------------------------

std::expected<std::string, RecordingError> RecordingCommands::start_recording(
    const StartRecordingArgs& args) {
  // Held until this returns, whatever the outcome: no update install may begin while a take starts.
  auto guard = updates::ensure_updater_idle(parts_.updates);
  if (!guard) return refuse(guard.error());
  if (args.window_id == 0) return refuse(kChooseWindowText);

  auto folder = library::artwork_folder(parts_.library, args.artwork_id);
  if (!folder) return refuse(folder.error());

  // Take names are exclusive: a take (or the facts of one) that already carries this time keeps
  // its name, and the new take moves on to the next free millisecond. The capture library then
  // creates the file exclusively, so no start ever writes over an existing take.
  fs::path path;
  {
    std::int64_t ms = now_ms();
    int attempt = 0;
    for (; attempt < kNameAttempts; ++attempt, ++ms) {
      path = *folder / (format_int(ms) + ".mp4");
      if (!name_in_use(path) && !name_in_use(library::take_facts_path(path))) break;
    }
    if (attempt == kNameAttempts) return refuse(kCouldNotStartText);
  }
  CurrentRecording recording;
  recording.path = path.native();
  recording.artwork_id = args.artwork_id;
  recording.title = std::string(cut_utf8(args.title, kTitleBytes));
  recording.source = std::string(cut_utf8(args.source, kSourceBytes));
  if (args.shot && !args.shot->empty() && args.shot->size() <= kShotBytes)
    recording.shot = args.shot;
  recording.take = args.take;
  recording.started_at = args.started_at;
  const auto ticket = parts_.state.store_if_idle(std::move(recording));
  if (!ticket) {
    // The application is ending: its quit keeps the last take, and starts none.
    if (parts_.state.refuses_new_takes()) return refuse(kCouldNotStartText);
    return refuse(kAlreadyRecordingText);
  }

  parts_.capture.capture_set_quality(args.quality == "saver" ? 1 : 0);

  if (path.native().find('\0') != std::string::npos) {
    parts_.state.clear(*ticket);
    return refuse(kCouldNotStartText);
  }
  // The page and the capture library read the path as text; the library turns it back.
  std::string path_text = library::path_text(path);
  const std::int32_t code =
      parts_.capture.capture_start(args.window_id, path_text.c_str(), args.microphone ? 1 : 0,
                                   args.system_audio ? 1 : 0, args.shows_cursor ? 1 : 0);
  if (code != 0) {
    parts_.state.clear(*ticket);
    // The name was free when the start began, so a file there now is this start's own.
    std::error_code ec;
    fs::remove(path, ec);
    return std::unexpected(start_failure(code));
  }
  // A stop that ran while the capture started has already finished the input watch; starting it
  // now would leave it running without a take.
  if (parts_.state.holds(*ticket)) parts_.capture.ai_watch_start();
  return path_text;
}

// ---- pause ----------------------------------------------------------------------------------

std::expected<void, std::string> RecordingCommands::set_recording_paused(
    const SetRecordingPausedArgs& args) {
  const auto held = parts_.state.held();
  if (!held) return fail(kNotRecordingText);

  const std::int32_t flag = args.paused ? 1 : 0;
  if (parts_.capture.capture_set_paused(flag) != 0) return fail(kCouldNotChangeText);
  parts_.capture.ai_watch_set_paused(flag);

  const std::int64_t paused_ms = std::clamp<std::int64_t>(args.paused_ms, 0, kMaxPausedMs);
  const std::optional<std::int64_t> paused_at = args.paused ? args.paused_at : std::nullopt;
  // The take may have been stopped (or stopped and replaced) while the capture was called.
  if (!parts_.state.set_pause(held->ticket, args.paused, paused_ms, paused_at)) {
    return fail(kNotRecordingText);
  }
  return {};
}

// ---- read -----------------------------------------------------------------------------------

std::optional<CurrentRecording> RecordingCommands::current_recording() const {
  return parts_.state.current();
}

std::optional<TakeNow> RecordingCommands::current_take() const {
  return parts_.state.now();
}

// ---- stop -----------------------------------------------------------------------------------

std::expected<RecordingCommands::ClaimedStop, std::string> RecordingCommands::stop_claimed() {
  // Claiming the take makes a second stop or a discard that comes meanwhile answer "no recording"
  // instead of sealing the take twice or deleting the take that this stop is sealing.
  auto held = parts_.state.begin_stop();
  if (!held) return fail(kNotRecordingText);

  if (parts_.capture.capture_stop() != 0) {
    parts_.state.cancel_stop(held->ticket);
    return fail(kCouldNotStopText);
  }
  // Nothing from here on may throw before the claim is settled: a stop that broke down halfway
  // would leave the take claimed, and every later stop refused.
  ClaimedStop claimed{StopOutcome{std::move(held->path), std::nullopt, held->recorded},
                      held->ticket};
  try {
    claimed.outcome.ai_use = collect_verdict(parts_.capture);
  } catch (...) {
    // No memory for the verdict: the take is stopped all the same, without one.
  }
  parts_.state.captured(claimed.ticket);
  return claimed;
}

std::expected<StopOutcome, std::string> RecordingCommands::stop_capture() {
  auto claimed = stop_claimed();
  if (!claimed) return std::unexpected(std::move(claimed.error()));
  parts_.state.finish_stop(claimed->ticket);
  return std::move(claimed->outcome);
}

namespace {

// Ends the claim of a stop once the take is kept (or given up), whichever way the keeping ends;
// a ticket of 0 (no take was claimed) ends nothing.
class StopFinisher {
 public:
  StopFinisher(RecorderState& state, const std::atomic<TakeTicket>& ticket)
      : state_(state), ticket_(ticket) {}
  StopFinisher(const StopFinisher&) = delete;
  StopFinisher& operator=(const StopFinisher&) = delete;
  ~StopFinisher() {
    if (const TakeTicket ticket = ticket_.load()) state_.finish_stop(ticket);
  }

 private:
  RecorderState& state_;
  const std::atomic<TakeTicket>& ticket_;
};

// How often the quit path looks at a stop under way.
constexpr auto kQuitWaitStep = std::chrono::milliseconds(50);

}  // namespace

namespace {

// What the quit says of a take whose stop (the page's) ended while it waited.
QuitStopKind quit_kind_of(KeptAs kept) {
  switch (kept) {
    case KeptAs::kept:
      return QuitStopKind::kept;
    case KeptAs::removed:
      return QuitStopKind::removed;
    case KeptAs::unsealed:
      return QuitStopKind::unsealed;
    case KeptAs::unknown:
      break;
  }
  return QuitStopKind::none;
}

// What the quit says of a take whose stop (the page's) has ended.
QuitStop quit_stop_of(const std::string& path, const StopReport& report) {
  const QuitStopKind kind = quit_kind_of(report.kept);
  if (kind == QuitStopKind::none && !report.lost_facts) return {};
  return {kind, path, report.lost_facts};
}

}  // namespace

std::optional<std::expected<RecordingCommands::ClaimedStop, std::string>>
RecordingCommands::stop_claimed_by(std::chrono::steady_clock::time_point by, bool claim) {
  using Result = std::expected<ClaimedStop, std::string>;
  struct Box {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Result> result;
  };
  auto box = std::make_shared<Box>();
  auto stop = [this, box, claim] {
    Result result = fail(kCouldNotStopText);
    try {
      if (claim) {
        result = stop_claimed();
      } else {
        (void)parts_.capture.capture_stop();
        result = fail(kNotRecordingText);
      }
    } catch (...) {
      // Nothing was stopped that the quit could keep.
    }
    const std::lock_guard lock(box->mutex);
    box->result = std::move(result);
    box->done.notify_all();
  };
  try {
    quit_capture_ = std::jthread(stop);
  } catch (const std::system_error&) {
    // No thread to be had: the capture is stopped here, without a bound.
    stop();
  }
  std::unique_lock lock(box->mutex);
  box->done.wait_until(lock, by, [&box] { return box->result.has_value(); });
  return std::move(box->result);
}

bool stop_capture_library_within(const CaptureApi& capture, std::chrono::milliseconds bound) {
  struct Box {
    std::mutex mutex;
    std::condition_variable done;
    bool returned = false;
  };
  auto box = std::make_shared<Box>();
  auto stop = [stop = capture.capture_stop, box] {
    (void)stop();
    const std::lock_guard lock(box->mutex);
    box->returned = true;
    box->done.notify_all();
  };
  try {
    std::thread(stop).detach();
  } catch (const std::system_error&) {
    // No thread to be had: nothing can bound the call, so the library is not called at all.
    return false;
  }
  std::unique_lock lock(box->mutex);
  return box->done.wait_for(lock, bound, [&box] { return box->returned; });
}

QuitStop RecordingCommands::QuitClock::late(QuitStopKind kind, std::string path,
                                            std::optional<library::TakeFacts> lost_facts) const {
  return {kind, std::move(path), std::move(lost_facts),
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                began)};
}

QuitStop RecordingCommands::stop_for_quit(const QuitWatch& watch) {
  // The capture library gets one bound from the quit's start, whichever stop waits on it and
  // however many fail meanwhile: one that never returns (a display that no longer answers) must
  // not keep the application from ending.
  const auto began = std::chrono::steady_clock::now();
  const QuitClock quit{began, began + parts_.quit_capture_bound, watch};
  QuitStop stopped = stop_within(quit);
  quit.tell({}, StopStage::gone);
  return stopped;
}

QuitStop RecordingCommands::stop_within(const QuitClock& quit) {
  const std::optional<TakeNow> take = parts_.state.now();
  if (!take) {
    // Nothing should record; should anything, it ends here.
    (void)stop_claimed_by(quit.capture_by, false);
    // A Stop of the page that ended just before: its window goes before its warning could be read.
    if (const auto ended = parts_.state.stop_ended_within(kQuitSpeaksForStopWithin)) {
      return quit_stop_of(ended->first, ended->second);
    }
    return {};
  }
  if (take->stopping) return wait_for_stop_under_way(*take, quit);
  quit.tell(take->recording.path, StopStage::capturing);
  const auto claimed = stop_claimed_by(quit.capture_by, true);
  if (!claimed) return quit.late(QuitStopKind::capture_late, take->recording.path);
  if (!*claimed) {
    // A stop came first: wait for it as for any stop under way.
    if (claimed->error() == kNotRecordingText) {
      const std::optional<TakeNow> now = parts_.state.now();
      return now && now->ticket == take->ticket ? wait_for_stop_under_way(*now, quit) : QuitStop{};
    }
    return {QuitStopKind::not_stopped, take->recording.path};
  }
  const std::atomic<TakeTicket> ticket{(*claimed)->ticket};
  const StopFinisher finisher(parts_.state, ticket);
  const StopOutcome& stopped = (*claimed)->outcome;
  quit.tell(stopped.path, StopStage::keeping);
  const std::uint64_t seconds = recorded_seconds(stopped.recorded);
  const auto seal_by = std::chrono::steady_clock::now() + parts_.quit_seal_bound;
  QuitStop kept_whole{QuitStopKind::kept, stopped.path, std::nullopt};
  const auto kept =
      keep_stopped_take((*claimed)->ticket, stopped, seconds, {}, seal_by, kept_whole.lost_facts);
  if (kept) return kept_whole;
  if (kept.error().kind == RecordingFailure::empty_take) {
    return {QuitStopKind::removed, stopped.path, std::nullopt};
  }
  const bool late = std::chrono::steady_clock::now() >= seal_by;
  kept_whole.kind = late ? QuitStopKind::unsealed_late : QuitStopKind::unsealed;
  return kept_whole;
}

QuitStop RecordingCommands::wait_for_stop_under_way(const TakeNow& now, const QuitClock& quit) {
  // The capture library has until the quit's capture bound to finish the file, as for the quit's
  // own stop; the keeping (facts, digest, seal) has the quit's seal bound from when the quit or the
  // keeping began, whichever is later. Past either the application ends while that stop still
  // works on the take: its files are written whole or not at all, and the take stays as it has
  // got. The page may be gone by then, so the quit says what that stop did with the take, as it
  // would of its own.
  auto keep_by = std::chrono::steady_clock::now() + parts_.quit_seal_bound;
  const std::string& path = now.recording.path;
  StopStage told = StopStage::gone;
  for (;;) {
    const StopReport report = parts_.state.stop_report(now.ticket);
    if (report.stage != told &&
        (report.stage == StopStage::capturing || report.stage == StopStage::keeping)) {
      quit.tell(path, told = report.stage);
    }
    switch (report.stage) {
      case StopStage::gone:
        return quit_stop_of(path, report);
      case StopStage::recording:
        // Its stop failed: the take records on, and this quit stops it itself, within what is
        // left of its bound.
        return stop_within(quit);
      case StopStage::capturing:
        if (std::chrono::steady_clock::now() >= quit.capture_by) {
          return quit.late(QuitStopKind::capture_late, path);
        }
        keep_by = std::max(keep_by, std::chrono::steady_clock::now() + parts_.quit_seal_bound);
        break;
      case StopStage::keeping:
        if (std::chrono::steady_clock::now() >= keep_by) {
          return quit.late(QuitStopKind::stop_late, path, report.lost_facts);
        }
        break;
    }
    std::this_thread::sleep_for(kQuitWaitStep);
  }
}

std::expected<void, std::string> RecordingCommands::discard_recording() {
  const auto stopped = stop_capture();
  if (!stopped) return std::unexpected(stopped.error());
  std::error_code ec;
  fs::remove(fs::path(stopped->path), ec);
  return {};
}

std::expected<StoppedTake, RecordingError> RecordingCommands::stop_recording(
    std::uint64_t seconds) {
  try {
    return stop_recording_job(std::min(seconds, kMaxRecordedSeconds));
  } catch (const std::exception&) {
    // The job broke down (no memory, no thread): whatever it had done stays as it is.
    return unsealed();
  }
}

std::expected<StoppedTake, RecordingError> RecordingCommands::stop_recording_job(
    std::uint64_t seconds) {
  const std::optional<HeldTake> held = parts_.state.held_unless_stopping();
  if (!held) return refuse(kNotRecordingText);
  const fs::path take(held->path);
  emit_save(parts_.progress, 0, 0, library::file_size_or_zero(take));

  // The capture stop pads and finishes the file and may take seconds; it runs on a thread of its
  // own so that this one can report progress meanwhile.
  using StopResult = std::expected<ClaimedStop, std::string>;
  std::promise<StopResult> sent;
  std::future<StopResult> received = sent.get_future();
  // The take the worker stopped stays claimed until this job has kept it, and no longer, however
  // the job ends (declared before the worker, so it ends after the worker is joined).
  std::atomic<TakeTicket> claimed{0};
  const StopFinisher finisher(parts_.state, claimed);
  std::jthread worker;
  try {
    worker = std::jthread([this, &claimed, sent = std::move(sent)]() mutable {
      try {
        StopResult stopped = stop_claimed();
        if (stopped) claimed = stopped->ticket;
        sent.set_value(std::move(stopped));
      } catch (...) {
        // The promise goes unfulfilled: the job answers that the take could not be stopped.
      }
    });
  } catch (const std::system_error&) {
    // Nothing has been stopped: the take is still recorded and the stop can be tried again.
    return refuse(kCouldNotStopText);
  }
  while (received.wait_for(kStopReportInterval) == std::future_status::timeout) {
    emit_save(parts_.progress, 0, 0, library::file_size_or_zero(take));
  }
  worker.join();
  StopResult result = fail(kCouldNotStopText);
  try {
    result = received.get();
  } catch (const std::future_error&) {
  }
  if (!result) return refuse(result.error());
  std::optional<library::TakeFacts> lost_facts;
  auto kept = keep_stopped_take(result->ticket, result->outcome, seconds, parts_.progress,
                                std::nullopt, lost_facts);
  // A quit that waits for this stop says what became of the take once the page is gone.
  parts_.state.stop_kept_as(result->ticket, kept ? KeptAs::kept
                                            : kept.error().kind == RecordingFailure::empty_take
                                                ? KeptAs::removed
                                                : KeptAs::unsealed);
  if (!kept) {
    if (kept.error().kind == RecordingFailure::not_sealed && lost_facts) {
      kept.error().text += " ";
      kept.error().text += kFactsNotWrittenEitherText;
    }
    return std::unexpected(std::move(kept.error()));
  }
  return StoppedTake{std::move(*kept), lost_facts.has_value()};
}

std::expected<std::string, RecordingError> RecordingCommands::keep_stopped_take(
    TakeTicket ticket, const StopOutcome& stopped, std::uint64_t seconds,
    const library::ProgressSink& progress,
    std::optional<std::chrono::steady_clock::time_point> seal_by,
    std::optional<library::TakeFacts>& lost_facts) {
  // From here on the capture is over and the take is finished. One that holds no frame is not
  // kept; one that could not be removed is kept like any other.
  const fs::path path(stopped.path);
  if (remove_if_empty(path)) {
    return std::unexpected(
        RecordingError{RecordingFailure::empty_take, std::string(kEmptyTakeText)});
  }
  // Every failure from here on leaves the take (and its facts) on disk, unsealed.
  library::TakeFacts facts{seconds, stopped.ai_use, media::lapse_duration_plausible(path, seconds)};
  // A take without facts is still a take: it is sealed all the same, and its seal keeps its
  // seconds.
  if (!library::write_take_facts(path, facts)) {
    lost_facts = facts;
    parts_.state.stop_lost_facts(ticket, facts);
  }

  const std::optional<fs::path> app_data =
      parts_.library.folders ? parts_.library.folders().app_data : std::nullopt;
  if (!app_data || !seal::seal_path(*app_data, path)) return unsealed();
  const std::uint64_t size = library::file_size_or_zero(path);
  emit_save(progress, 0, size, size);

  auto sealed = sync::seal_take(app_data, path, seconds, progress, key(), seal_by);
  if (!sealed) return unsealed();

  const std::uint64_t final_size = library::file_size_or_zero(path);
  emit_save(progress, final_size, final_size, final_size);
  return library::path_text(path);
}

// ---- listing --------------------------------------------------------------------------------

std::expected<std::vector<TakeEntry>, std::string> RecordingCommands::list_takes(
    const std::optional<std::string>& artwork_id) const {
  return recording::list_takes(parts_.library, artwork_id, key());
}

}  // namespace tavrin::recording
