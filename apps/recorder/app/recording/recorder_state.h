// Whether a take is being recorded, and what the page told us about it.
//
// One RecorderState lives as long as the application; it starts empty (idle). The recording
// commands fill it when a take starts and empty it when the take stops, is discarded or its start
// is refused. The page owns the recording clock: the start time and the pause figures are kept
// here only to be handed back (after a reload the page asks for them again).
//
// The state also counts, on the monotonic clock, the time the take records with its pauses left
// out: the executable's own count, for a stop that comes when no page is left to give its clock
// (the quit path).
//
// Every operation takes the lock only to read or write the record, never across a call into the
// capture library, and no operation fails while it holds it. Each stored take has a number of its
// own, so that a command that let go of the lock for a capture call changes only the take it
// began with, never one that replaced it meanwhile.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "library/take_facts.h"
#include "tavrin/base/poison_mutex.h"

namespace tavrin::recording {

// The largest pause total kept: 6,000,000,000 ms (about 69 days).
inline constexpr std::int64_t kMaxPausedMs = 6'000'000'000;

// The take in progress.
struct CurrentRecording {
  std::string path;                 // the take file's path (its bytes)
  std::string artwork_id;           // as the page gave it (already checked as an artwork id)
  std::string title;                // at most 200 bytes, cut at a character boundary
  std::string source;               // at most 300 bytes, cut at a character boundary
  std::optional<std::string> shot;  // a picture of the window (data URL), 1 to 1,500,000 bytes
  std::uint32_t take = 0;           // the take's number as the page counts it
  std::int64_t started_at = 0;      // the page's clock at the start, in ms
  std::int64_t paused_ms = 0;       // 0 to kMaxPausedMs
  std::optional<std::int64_t> paused_at;  // the page's clock when the current pause began

  bool operator==(const CurrentRecording&) const = default;
};

// The number a stored take is known by while it is stored; never 0.
using TakeTicket = std::uint64_t;

// The take in progress as the page asks for it: `stopping` while a stop holds the claim on it
// (the capture is being finished, then the take's facts and seal written; the take leaves the
// state when they are, so that no listing shows it half kept).
struct TakeNow {
  CurrentRecording recording;
  bool stopping = false;
  TakeTicket ticket = 0;
};

// How far the stop of a stored take has come.
enum class StopStage : std::uint8_t {
  gone,       // the take is no longer stored: its stop has ended (or it was never stopped)
  recording,  // no stop holds the claim on it
  capturing,  // a stop holds the claim and the capture library is finishing the file
  keeping,    // the file is finished; the stop writes its facts and seal
};

// How a stop ended its keeping of the take: told by the page's Stop, so that a quit that waited
// for it can say what became of the take once the page's window is gone.
enum class KeptAs : std::uint8_t {
  unknown,   // not told (yet)
  kept,      // sealed
  removed,   // it held no frame
  unsealed,  // kept without its seal
};

// Where the stop of a stored take stands, and what it has said of the take so far (still known
// once the stop has ended, until the next take is stored).
struct StopReport {
  StopStage stage = StopStage::gone;
  // The facts the stop could not write beside the take.
  std::optional<library::TakeFacts> lost_facts;
  KeptAs kept = KeptAs::unknown;
};

// A stored take as a command holds on to it while the lock is released.
struct HeldTake {
  TakeTicket ticket = 0;
  std::string path;
  // The time it had recorded when it was read, pauses left out.
  std::chrono::milliseconds recorded{};
};

class RecorderState {
 public:
  using Clock = std::chrono::steady_clock;

  // `clock` counts the takes' time (empty: the monotonic clock).
  explicit RecorderState(std::function<Clock::time_point()> clock = {});
  RecorderState(const RecorderState&) = delete;
  RecorderState& operator=(const RecorderState&) = delete;

  // A copy of the take in progress; nullopt when idle.
  std::optional<CurrentRecording> current() const;
  // The same, with whether its stop is under way.
  std::optional<TakeNow> now() const;
  // The path of the take in progress; nullopt when idle. The local library uses it to leave the
  // take that is still being written alone.
  std::optional<std::string> current_path() const;
  // For the update install: whether a take is stored; nullopt when the lock is poisoned (a
  // holder ended abnormally), which the install answers as busy. The record is only ever changed
  // by assignments and moves that cannot throw, so the value itself is never left half-changed.
  std::optional<bool> has_recording() const;

  // Stores `recording` when idle and answers its ticket; nullopt when a take is already stored
  // or new takes are refused (the state is then unchanged).
  std::optional<TakeTicket> store_if_idle(CurrentRecording recording);
  // Empties the state when it still holds the take `ticket`.
  void clear(TakeTicket ticket);
  // The stored take, unless the state is idle.
  std::optional<HeldTake> held() const;
  // Whether the take `ticket` is still stored.
  bool holds(TakeTicket ticket) const;

  // Stores the page's pause figures (paused_ms already clamped) on the take `ticket` and stops
  // (`paused`) or goes on counting its time; false when that take is no longer stored.
  bool set_pause(TakeTicket ticket, bool paused, std::int64_t paused_ms,
                 std::optional<std::int64_t> paused_at);

  // A stop claims the stored take first, so that only one stop (or discard) at a time works on
  // it: nullopt when idle or when another stop already holds the claim. The take stays stored
  // (and visible) until finish_stop; cancel_stop gives the claim back after a failed capture stop.
  std::optional<HeldTake> begin_stop();
  void cancel_stop(TakeTicket ticket);
  // The capture of the claimed take has ended; its stop now keeps the file.
  void captured(TakeTicket ticket);
  void finish_stop(TakeTicket ticket);
  // Where the stop of the take `ticket` stands.
  StopStage stop_stage(TakeTicket ticket) const;
  // The same, with what its stop has said of it (nothing for a take that another has replaced).
  StopReport stop_report(TakeTicket ticket) const;
  // What the stop of the claimed take `ticket` says of it as it keeps it: the facts that it could
  // not write, and how its keeping ended.
  void stop_lost_facts(TakeTicket ticket, library::TakeFacts facts);
  void stop_kept_as(TakeTicket ticket, KeptAs kept);
  // The path of the last take and what its stop said of it, when that stop ended at most `within`
  // ago and no take is stored since: a quit that comes right after a Stop speaks for that Stop,
  // whose page is hidden before its warning could be read.
  std::optional<std::pair<std::string, StopReport>> stop_ended_within(Clock::duration within) const;

  // The application ends: no take starts from now on (store_if_idle refuses).
  void refuse_new_takes();
  bool refuses_new_takes() const;
  // The stored take unless a stop holds the claim on it.
  std::optional<HeldTake> held_unless_stopping() const;

 private:
  struct Slot {
    std::optional<CurrentRecording> recording;
    TakeTicket ticket = 0;  // of the stored take; counts up with every store
    bool stopping = false;  // a stop holds the claim on the stored take
    bool captured = false;  // and the capture library has finished its file
    bool closed = false;    // refuse_new_takes
    // What the stop of the take `ticket` said of it (kept after the take has left).
    std::optional<library::TakeFacts> lost_facts;
    KeptAs kept = KeptAs::unknown;
    // The take whose stop ended last, and when.
    struct EndedStop {
      std::string path;
      Clock::time_point at;
    };
    std::optional<EndedStop> ended;
    // The stored take's time: counted up to its last pause, and the moment it went on recording
    // (none while paused).
    Clock::duration counted{};
    std::optional<Clock::time_point> running_since;
  };
  Clock::time_point clock_now() const;
  HeldTake held_of(const Slot& slot) const;

  std::function<Clock::time_point()> clock_;
  mutable PoisonMutex<Slot> slot_{"recorder state"};
};

}  // namespace tavrin::recording
