// The asset service's scheduling rules, apart from its sockets: which waiting request a free slot
// goes to, which waiting place gives itself up to a new connection, how fast a client takes its
// answer and whether it keeps its slot, and which take a request counts for. asset_server.cpp
// applies them to its connections; tests/asset_rules_test.cpp holds their tables.
//
// Requests are counted by take: the file a request's target names, after percent-decoding and
// without dot segments or repeated slashes, so that one take asked for under many spellings
// counts as one.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <iterator>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>

namespace tavrin::desktop::detail::asset_rules {

// The bounds the rules apply (AssetServer names them for its users): waiting places, slots and
// spare slots, and the time (µs) an answer goes on before its client's rate is judged.
inline constexpr std::size_t kMaxWaiting = 512;
inline constexpr std::size_t kMaxConnections = 64;
inline constexpr std::size_t kSpareSlots = 8;
inline constexpr std::int64_t kFreshAnswerGraceUs = 150'000;
// Shorter than the stall time-out (3 s), and long enough to hold a few of a player's steps: a
// client's system acknowledges what it takes in steps, as its reader frees room, of a segment
// (64 KiB on the loopback) and up to a sixteenth of its receive buffer when that is large.
inline constexpr std::int64_t kRecentWindowUs = 2'000'000;
// Takes served lately that no request asks for now, whose record the service keeps for their rank
// (served_again); past them it lets go of the one that has gone unasked longest. Far more takes
// than the page plays in a while, and few enough that a flood over takes of its own costs little.
inline constexpr std::size_t kRememberedTakes = 1024;
// Bytes a second: below what a player of a take of the smallest quality preset (700 kbit/s,
// about 85 KiB/s) shows over a window in such steps, far above what a flood's slow reader takes.
inline constexpr double kFloorRate = 32 * 1024;

// How the answers under way stand towards one take, as the rules compare takes: whether the
// request names a take at all, how many slots its answers hold, then how much it was served lately
// (served_again; 0: not lately). A take whose answers hold fewer slots comes first, and among
// those the one served least lately, so that takes asked for over and over take turns with one
// asked for the first time, and a player's next request for the take it plays, served a few times
// lately, goes ahead of a flood's requests for takes it comes round to again and again. A request
// that names no take the service serves (not under its secret, no file, out of its scope) comes
// after every take: a flood of such requests never holds up one for a take.
struct TakeLoad {
  std::size_t slots = 0;
  double served = 0;
  bool no_take = false;
  friend std::partial_ordering operator<=>(const TakeLoad& a, const TakeLoad& b) {
    if (a.no_take != b.no_take) return a.no_take <=> b.no_take;
    if (a.slots != b.slots) return a.slots <=> b.slots;
    return a.served <=> b.served;
  }
  friend bool operator==(const TakeLoad&, const TakeLoad&) = default;
};

// The time (µs) over which a take's being served fades by a factor of e: far longer than a flood
// takes to come round to a take again, however many takes it spreads over (each holds a slot for
// seconds at most), so that a take the page asks for the first time, or again after a few answers,
// ranks ahead of them all.
inline constexpr double kServedFadeUs = 30'000'000;

// How much a take was served lately once a request for it took a slot at `now` (monotonic µs,
// above 0), given how much before (`served`; 0: not lately): every time counts one, fading by e
// over kServedFadeUs. Kept as the logarithm of that sum plus now / kServedFadeUs, which compares
// takes at any later time without being brought up to it: a take served once at t counts
// t / kServedFadeUs, one served k times about then that plus ln k.
double served_again(double served, std::int64_t now);

// Which waiting request (in the order of their waits for a slot) a free slot goes to: the first
// one for the take with the least load (`load_of`). With `open` slots open and every one of
// kMaxConnections taken, only a request for a take that holds no slot is served, in one of
// kSpareSlots more. end() when none is.
template <std::ranges::forward_range Waiting, class LoadOf>
std::ranges::iterator_t<Waiting> slot_goes_to(Waiting& waiting, std::size_t open, LoadOf load_of) {
  auto next = std::ranges::end(waiting);
  std::optional<TakeLoad> least;
  for (auto at = std::ranges::begin(waiting); at != std::ranges::end(waiting); ++at) {
    const TakeLoad load = load_of(*at);
    if (!least || load < *least) {
      least = load;
      next = at;
      if (load == TakeLoad{}) break;  // none comes before it
    }
  }
  if (!least || open >= kMaxConnections + kSpareSlots) return std::ranges::end(waiting);
  if (open >= kMaxConnections && least->slots > 0) return std::ranges::end(waiting);
  return next;
}

// Which waiting place gives itself up to a new connection when all kMaxWaiting are taken, given
// the whole requests (`whole`, in the order of their waits for a slot) and every waiting
// connection (`arrived`, `waiting` of them, in the order of their arrival): the latest whole
// request with the greatest load (`load_of`), if a whole request names no take, or its take holds
// a slot or was served lately (a flood of requests for one take, for many it comes round to again
// and again, or for none, would otherwise fill every place and keep a request for another in the
// listen queue behind its own); else the oldest connection whose head has not arrived whole (one
// whose head has arrived only waits for a slot, and is served in turn). Nullopt when none gives up
// its place: there are places left, or every one holds a whole request for a take neither holding
// a slot nor served lately.
template <std::ranges::input_range Whole, std::ranges::input_range Arrived, class IsWhole,
          class LoadOf>
std::optional<std::ranges::range_value_t<Whole>> place_given_up(Whole&& whole, Arrived&& arrived,
                                                                std::size_t waiting,
                                                                IsWhole is_whole, LoadOf load_of) {
  if (waiting < kMaxWaiting) return std::nullopt;
  std::optional<std::ranges::range_value_t<Whole>> heaviest;
  TakeLoad most;
  for (auto&& request : whole) {
    const TakeLoad load = load_of(request);
    if (load != TakeLoad{} && load >= most) {
      most = load;
      heaviest = request;
    }
  }
  if (heaviest) return heaviest;
  for (auto&& connection : arrived) {
    if (!is_whole(connection)) return connection;
  }
  return std::nullopt;
}

// What a client had acknowledged of its answer at one look (monotonic µs, bytes).
struct Acknowledged {
  std::int64_t at = 0;
  std::uint64_t bytes = 0;
};

// Keeps `look` after the earlier ones, and of those only the looks within the last
// kRecentWindow and the one just before them, from which the client's rate is counted. The first
// look is the answer's start, with nothing acknowledged.
void remember_look(std::deque<Acknowledged>& looks, Acknowledged look);

// How fast a client takes its answer, in bytes a second: what it acknowledged from the first kept
// look to the last, over the time between them, that is over the last kRecentWindow, or over the
// answer's whole life while it is younger. What the client's system took into its buffers at the
// start counts while the answer is young: a client reading at any pace has acknowledged at least
// what it read, while one that reads nothing shows nothing once its window has passed that start.
// Nullopt while that time is shorter than kFreshAnswerGrace, so that each answer goes on for a
// while.
std::optional<double> taking_rate(const std::deque<Acknowledged>& looks);

// Whether a client whose system holds bytes of its answer back keeps its slot while requests wait
// for one: when it takes kFloorRate or more, or has not been judged yet.
bool keeps_slot(std::optional<double> rate);

// The take a request head asks for, as its target spells it: the target's path, percent-decoded
// where that makes a string, without dot segments and repeated slashes. Empty when the head has no
// target. The service counts a request by the file that path names (asset_server.cpp).
std::string take_asked_for(std::string_view head);

// Whether a request head's target is in origin form ("/" and a path), the only form the service
// answers: a browser asks an origin server in no other.
bool target_in_origin_form(std::string_view head);

}  // namespace tavrin::desktop::detail::asset_rules
