/*
 * Keeps the single take in progress behind a lock, numbered by a ticket, so that calls carrying an
 * earlier take's ticket do nothing. A take is stored by store_if_idle and may be paused and
 * resumed with set_pause. It stops through begin_stop, then captured, then finish_stop, or it is
 * dropped by clear; cancel_stop returns it to plain recording. Recorded time is the sum of
 * finished running spans plus the open one, read from an injectable clock. After finish_stop the
 * ended path and time remain, so a stop that just finished can still be reported together with the
 * facts and outcome noted during it.
 */
#include "recording/recorder_state.h"

#include <algorithm>
#include <utility>

namespace tavrin::recording {

// An empty clock function means clock_now falls back to Clock::now().
RecorderState::RecorderState(std::function<Clock::time_point()> clock) : clock_(std::move(clock)) {}

RecorderState::Clock::time_point RecorderState::clock_now() const {
  return clock_ ? clock_() : Clock::now();
}

// Recorded time is counted plus the open span, with the span clamped at zero so a clock that steps
// back cannot subtract time. For example, counted 3 s and running since 2 s ago gives 5000 ms.
HeldTake RecorderState::held_of(const Slot& slot) const {
  Clock::duration recorded = slot.counted;
  if (slot.running_since)
    recorded += std::max(clock_now() - *slot.running_since, Clock::duration{});
  return HeldTake{slot.ticket, slot.recording->path,
                  std::chrono::duration_cast<std::chrono::milliseconds>(recorded)};
}

std::optional<CurrentRecording> RecorderState::current() const {
  auto slot = slot_.lock();
  return slot->recording;
}

std::optional<TakeNow> RecorderState::now() const {
  auto slot = slot_.lock();
  if (!slot->recording) return std::nullopt;
  return TakeNow{*slot->recording, slot->stopping, slot->ticket};
}

std::optional<std::string> RecorderState::current_path() const {
  auto slot = slot_.lock();
  if (!slot->recording) return std::nullopt;
  return slot->recording->path;
}

// Returns nullopt when the lock reports poisoning, so a caller can tell an unknown state apart
// from having no take.
std::optional<bool> RecorderState::has_recording() const {
  auto slot = slot_.lock();
  if (slot.poisoned()) return std::nullopt;
  return slot->recording.has_value();
}

// Refused while a take is held or once new takes are refused. Otherwise every per-take field is
// reset, timing starts now, and the ticket is pre-incremented, so a ticket from an earlier take no
// longer matches.
std::optional<TakeTicket> RecorderState::store_if_idle(CurrentRecording recording) {
  auto slot = slot_.lock();
  if (slot->recording || slot->closed) return std::nullopt;
  slot->recording = std::move(recording);
  slot->stopping = false;
  slot->captured = false;
  slot->counted = {};
  slot->running_since = clock_now();
  slot->lost_facts.reset();
  slot->kept = KeptAs::unknown;
  slot->ended.reset();
  return ++slot->ticket;
}

// Unlike finish_stop, clearing records no ended stop and leaves lost_facts and kept as they were.
void RecorderState::clear(TakeTicket ticket) {
  auto slot = slot_.lock();
  if (!slot->recording || slot->ticket != ticket) return;
  slot->recording.reset();
  slot->stopping = false;
  slot->captured = false;
}

std::optional<HeldTake> RecorderState::held() const {
  auto slot = slot_.lock();
  if (!slot->recording) return std::nullopt;
  return held_of(*slot);
}

bool RecorderState::holds(TakeTicket ticket) const {
  auto slot = slot_.lock();
  return slot->recording && slot->ticket == ticket;
}

// The paused values are stored as given on every call. Timing only switches on a real change, so a
// repeated pause or resume does not count any span twice.
bool RecorderState::set_pause(TakeTicket ticket, bool paused, std::int64_t paused_ms,
                              std::optional<std::int64_t> paused_at) {
  auto slot = slot_.lock();
  if (!slot->recording || slot->ticket != ticket) return false;
  if (paused && slot->running_since) {
    slot->counted += std::max(clock_now() - *slot->running_since, Clock::duration{});
    slot->running_since.reset();
  } else if (!paused && !slot->running_since) {
    slot->running_since = clock_now();
  }
  slot->recording->paused_ms = paused_ms;
  slot->recording->paused_at = paused_at;
  return true;
}

// Only the first caller gets the take; a second call while the stop is under way gets nullopt.
std::optional<HeldTake> RecorderState::begin_stop() {
  auto slot = slot_.lock();
  if (!slot->recording || slot->stopping) return std::nullopt;
  slot->stopping = true;
  return held_of(*slot);
}

// Resetting captured too means a later stop starts again at capturing.
void RecorderState::cancel_stop(TakeTicket ticket) {
  auto slot = slot_.lock();
  if (slot->recording && slot->ticket == ticket) {
    slot->stopping = false;
    slot->captured = false;
  }
}

// Ignored unless a stop of this very take has begun.
void RecorderState::captured(TakeTicket ticket) {
  auto slot = slot_.lock();
  if (slot->recording && slot->ticket == ticket && slot->stopping) slot->captured = true;
}

// The path and end time are noted before the take is dropped, which is what stop_ended_within
// reads.
void RecorderState::finish_stop(TakeTicket ticket) {
  auto slot = slot_.lock();
  if (!slot->recording || slot->ticket != ticket) return;
  slot->ended = Slot::EndedStop{slot->recording->path, clock_now()};
  slot->recording.reset();
  slot->stopping = false;
  slot->captured = false;
}

// Nothing is reported while a newer take is held or once the window has passed. The lost facts and
// kept outcome still belong to the ended take, since only store_if_idle resets them.
std::optional<std::pair<std::string, StopReport>> RecorderState::stop_ended_within(
    Clock::duration within) const {
  auto slot = slot_.lock();
  if (slot->recording || !slot->ended || clock_now() - slot->ended->at > within) {
    return std::nullopt;
  }
  return std::pair{slot->ended->path, StopReport{StopStage::gone, slot->lost_facts, slot->kept}};
}

// The stage runs recording, then capturing after begin_stop, then keeping after captured. A stale
// ticket or no take reads as gone.
StopStage RecorderState::stop_stage(TakeTicket ticket) const {
  auto slot = slot_.lock();
  if (!slot->recording || slot->ticket != ticket) return StopStage::gone;
  if (!slot->stopping) return StopStage::recording;
  return slot->captured ? StopStage::keeping : StopStage::capturing;
}

// After finish_stop the ticket still matches until the next take is stored, so this yields gone
// with the facts and outcome of that stop. A stale ticket yields a default report.
StopReport RecorderState::stop_report(TakeTicket ticket) const {
  auto slot = slot_.lock();
  if (slot->ticket != ticket) return {};
  StopReport report{StopStage::gone, slot->lost_facts, slot->kept};
  if (slot->recording) {
    report.stage = !slot->stopping  ? StopStage::recording
                   : slot->captured ? StopStage::keeping
                                    : StopStage::capturing;
  }
  return report;
}

// Noted only while the take with this ticket is still held, that is, before finish_stop.
void RecorderState::stop_lost_facts(TakeTicket ticket, library::TakeFacts facts) {
  auto slot = slot_.lock();
  if (slot->recording && slot->ticket == ticket) slot->lost_facts = std::move(facts);
}

void RecorderState::stop_kept_as(TakeTicket ticket, KeptAs kept) {
  auto slot = slot_.lock();
  if (slot->recording && slot->ticket == ticket) slot->kept = kept;
}

// Nothing here resets closed. A take already running is not affected, but store_if_idle refuses
// every new one.
void RecorderState::refuse_new_takes() {
  auto slot = slot_.lock();
  slot->closed = true;
}

bool RecorderState::refuses_new_takes() const {
  auto slot = slot_.lock();
  return slot->closed;
}

// Gives nullopt both when there is no take and while its stop is under way.
std::optional<HeldTake> RecorderState::held_unless_stopping() const {
  auto slot = slot_.lock();
  if (!slot->recording || slot->stopping) return std::nullopt;
  return held_of(*slot);
}

}  // namespace tavrin::recording
