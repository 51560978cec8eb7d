// The asset service's scheduling rules, each over a table of cases: which waiting request a free
// slot goes to, which waiting place gives itself up, a client's rate and whether it keeps its
// slot, and which take a request counts for.
#include "asset_rules.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::desktop::detail::asset_rules {
namespace {

// Stands for no index in the expected answers; no case's vector is long enough for SIZE_MAX to be
// a real position.
constexpr std::size_t kNone = SIZE_MAX;
// The load of a request that names no take the service serves.
constexpr TakeLoad kNoTake{.no_take = true};

// Each waiting entry is a take's load, slots it holds first, how lately it was served second;
// `open` counts the connections already open. Fewer slots win, then less service lately, and ties
// go to the earliest waiter: with loads {5,9},{2,9},{4,9},{2,9} the first of the two 2-slot
// requests, index 1, is served.
TEST(AssetRules, AFreeSlotGoesToTheFirstRequestForTheLeastLoadedTake) {
  struct Case {
    const char* what;
    std::vector<TakeLoad> waiting;  // each waiting request's take, in the order of their waits
    std::size_t open;
    std::size_t served;  // index, or kNone
  } cases[] = {
      {"nothing waits", {}, 0, kNone},
      {"the longest waiting of one take", {{3, 9}, {3, 9}, {3, 9}}, 10, 0},
      {"the take with the fewest slots", {{5, 9}, {2, 9}, {4, 9}, {2, 9}}, 10, 1},
      {"a take with none", {{1, 9}, {0, 9}, {1, 9}}, 10, 1},
      {"equal slots: the take served least lately", {{0, 50}, {0, 70}, {0, 20}, {0, 20}}, 10, 2},
      {"a take never served lately before a flood's", {{0, 500}, {0, 600}, {0, 0}}, 10, 2},
      {"fewer slots outrank an older service", {{0, 900}, {1, 1}}, 10, 0},
      {"the last free slot", {{7, 9}}, kMaxConnections - 1, 0},
      {"all taken: a take with slots waits", {{1, 9}, {2, 9}}, kMaxConnections, kNone},
      {"all taken: a take without one takes a spare slot", {{1, 9}, {0, 9}}, kMaxConnections, 1},
      {"the last spare slot", {{0, 9}}, kMaxConnections + kSpareSlots - 1, 0},
      {"every spare slot taken", {{0, 9}}, kMaxConnections + kSpareSlots, kNone},
      {"a take new to the service before a flood of paths that name none",
       {kNoTake, kNoTake, kNoTake, {0, 0}},
       10,
       3},
      {"a busy take before paths that name none", {kNoTake, {7, 900}}, 10, 1},
      {"a path that names no take when no take waits", {kNoTake, kNoTake}, 10, 0},
  };
  // Past kMaxConnections only a take holding no slot is served, until kMaxConnections +
  // kSpareSlots are open, as the last four slot cases show.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A mutable copy, so that the iterator slot_goes_to returns can be turned into an index
    // against this vector's begin().
    std::vector<TakeLoad> waiting = c.waiting;
    // The projection maps a waiting entry to its take's load; the entries here are loads already,
    // so it returns them unchanged.
    const auto at = slot_goes_to(waiting, c.open, [](const TakeLoad& load) { return load; });
    EXPECT_EQ(at == waiting.end() ? kNone : static_cast<std::size_t>(at - waiting.begin()),
              c.served);
  }
}

TEST(AssetRules, WithEveryPlaceTakenTheLatestRequestOfTheBusiestTakeOrTheOldestShortHeadGoes) {
  struct Place {
    bool whole;
    TakeLoad load;  // of its take, when whole
  };
  // Pads the given places with whole requests for a take holding no slot and never served lately,
  // up to kMaxWaiting, so that every place is taken; full({}) is nothing but padding and gives
  // nothing up.
  const auto full = [](std::vector<Place> first) {
    std::vector<Place> places = std::move(first);
    while (places.size() < kMaxWaiting) places.push_back({true, {0, 0}});
    return places;
  };
  struct Case {
    const char* what;
    std::vector<Place> waiting;  // in the order of their arrival
    std::size_t given_up;        // index, or kNone
  } cases[] = {
      {"places left", {{false, {}}, {true, {5, 9}}}, kNone},
      {"the latest request for the take with the most slots",
       full({{true, {3, 9}}, {true, {7, 9}}, {false, {}}, {true, {7, 9}}, {true, {2, 99}}}), 3},
      {"no slots: the latest request for the take served most lately",
       full({{true, {0, 40}}, {true, {0, 70}}, {true, {0, 70}}, {true, {0, 20}}}), 2},
      {"a whole request before a short head", full({{false, {}}, {true, {1, 9}}}), 1},
      {"no take holds a slot or was served lately: the oldest short head",
       full({{true, {0, 0}}, {false, {}}, {false, {}}}), 1},
      {"every place a whole request for a take new to the service", full({}), kNone},
      {"the latest request that names no take before the busiest take's",
       full({{true, {7, 9}}, {true, kNoTake}, {true, kNoTake}, {true, {3, 9}}}), 2},
      {"a request that names no take before a short head", full({{false, {}}, {true, kNoTake}}), 1},
  };
  // With loads 3, 7, a short head, 7 and 2, the later of the two 7-slot requests, index 3, gives
  // its place up.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The whole requests wait for a slot in the order of their arrival here.
    std::vector<const Place*> arrived, whole;
    // Pointers into c.waiting itself, so the Place* handed back can be turned into an index by
    // subtracting c.waiting.data().
    for (const Place& place : c.waiting) {
      arrived.push_back(&place);
      if (place.whole) whole.push_back(&place);
    }
    // Passes the whole requests, every place in arrival order, arrived.size() as the places in
    // use, and two projections: whether a place is whole and its take's load.
    const auto given_up = place_given_up(
        whole, arrived, arrived.size(), [](const Place* p) { return p->whole; },
        [](const Place* p) { return p->load; });
    EXPECT_EQ(given_up ? static_cast<std::size_t>(*given_up - c.waiting.data()) : kNone,
              c.given_up);
  }
}

TEST(AssetRules, ATakeServedFewerTimesLatelyComesFirst) {
  // Each take's requests took slots at these times (s).
  std::vector<double> every_two_seconds;
  // Thirty times, at 1, 3, …, 59 s.
  for (int at = 1; at <= 60; at += 2) every_two_seconds.push_back(at);
  struct Case {
    const char* what;
    std::vector<double> first, second;
    bool first_comes_first;
  } cases[] = {
      {"never served before served long ago", {}, {1}, true},
      {"served once long ago before once lately", {1}, {50}, true},
      {"a player's take, asked for three times just now, before a take a flood came round to "
       "every two seconds over the last minute",
       {61, 61.1, 61.2},
       every_two_seconds,
       true},
      {"served once lately before three times as lately", {60}, {59, 59.5, 60}, true},
      {"served ten times long ago before once now",
       {1, 1.1, 1.2, 1.3, 1.4, 1.5, 1.6, 1.7, 1.8, 1.9},
       {600},
       true},
  };
  // Folds served_again over the times, converted to µs, starting from 0, so each take's figure
  // depends only on its own list.
  const auto served = [](const std::vector<double>& times) {
    double lately = 0;
    for (double at : times) lately = served_again(lately, static_cast<std::int64_t>(at * 1e6));
    return lately;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both loads hold no slot, so only the served figure decides the order.
    const TakeLoad first{0, served(c.first)}, second{0, served(c.second)};
    EXPECT_EQ(first < second, c.first_comes_first) << first.served << " " << second.served;
    // Checked both ways so that each case is a strict order, never a tie.
    EXPECT_EQ(second < first, !c.first_comes_first);
  }
}

// Looks at one answer, every `step` µs from its start, with what its client had acknowledged by
// then: `acknowledged(t)` bytes at t µs.
template <class Acknowledged_>
std::deque<Acknowledged> looked_at(std::int64_t until, std::int64_t step, Acknowledged_ acked) {
  // The first look is the answer's start, nothing acknowledged at 0; then one every `step` µs up
  // to `until` inclusive.
  std::deque<Acknowledged> looks{{0, 0}};
  for (std::int64_t t = step; t <= until; t += step) {
    remember_look(looks, {t, static_cast<std::uint64_t>(acked(t))});
  }
  return looks;
}

TEST(AssetRules, AClientKeepsItsSlotWhileItTakesItsAnswerAtTheFloorRateOrMore) {
  // Its system's buffers take what they hold at once (`fill` bytes), then it acknowledges what
  // its reader frees, in steps of `step` bytes, reading `rate` bytes a second from `start` µs.
  struct Reader {
    double fill, step, rate;
    // Defaults to 0, so three-number readers read from the answer's start.
    std::int64_t start = 0;
  };
  const auto acknowledged = [](const Reader& r) {
    return [r](std::int64_t t) {
      const double read = t > r.start ? r.rate * static_cast<double>(t - r.start) / 1e6 : 0;
      // Whatever is read shows only in whole steps: fill 131'072, step 65'536, rate 300'000 at t =
      // 200'000 µs reads 60'000 bytes, no whole step yet, so 131'072 is acknowledged.
      return r.fill + (r.step > 0
                           ? r.step * static_cast<double>(static_cast<std::int64_t>(read / r.step))
                           : read);
    };
  };
  struct Case {
    const char* what;
    Reader reader;
    std::int64_t age;  // µs since its answer began
    // Whether taking_rate gives a value at all; the first case expects an answer not yet judged to
    // keep its slot.
    bool judged;
    bool keeps;
  } cases[] = {
      {"within its first moments", {0, 0, 0}, kFreshAnswerGraceUs - 50'000, false, true},
      {"a young player whose buffers are full and whose first step is yet to come",
       {131'072, 65'536, 300'000, 0},
       200'000,
       true,
       true},
      {"a player starting to read late in its first window",
       {131'072, 65'536, 300'000, 1'500'000},
       1'600'000,
       true,
       true},
      {"a player over a full window", {131'072, 65'536, 300'000}, 9'000'000, true, true},
      {"a player with large steps (a sixteenth of a large buffer)",
       {6'000'000, 375'000, 300'000},
       9'000'000,
       true,
       true},
      {"a slow reader through the smallest buffer", {4'608, 2'304, 7'300}, 400'000, true, false},
      {"a slow reader, later", {4'608, 2'304, 7'300}, 9'000'000, true, false},
      {"a client that reads nothing, with small buffers", {8'192, 0, 0}, 400'000, true, false},
      {"a client that reads nothing, once its window has passed its start",
       {131'072, 0, 0},
       kRecentWindowUs + 300'000,
       true,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Looks every 25 ms over the answer's age, as the service would.
    const auto looks = looked_at(c.age, 25'000, acknowledged(c.reader));
    const auto rate = taking_rate(looks);
    EXPECT_EQ(rate.has_value(), c.judged);
    EXPECT_EQ(keeps_slot(rate), c.keeps) << (rate ? *rate : -1);
  }
}

TEST(AssetRules, RatesCountOverTheRecentWindowOrTheAnswersLife) {
  struct Case {
    const char* what;
    std::vector<Acknowledged> looks;  // after the answer's start at 0 with nothing
    std::optional<double> rate;
  } cases[] = {
      {"no look yet", {}, std::nullopt},
      {"younger than the grace", {{100'000, 50'000}}, std::nullopt},
      {"the answer's life", {{500'000, 100'000}, {1'000'000, 100'000}}, 100'000},
      {"the last window and the look before it",
       {{1'000'000, 500'000}, {2'500'000, 500'000}, {3'500'000, 700'000}},
       200'000 / 2.5},
      {"nothing taken over the window", {{500'000, 64'000}, {3'000'000, 64'000}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case starts from the start look, as looked_at does, so "the answer's life" counts
    // 100'000 bytes over 1 s from it.
    std::deque<Acknowledged> looks{{0, 0}};
    for (const auto& look : c.looks) remember_look(looks, look);
    // In the window case the rate runs from the look at 1 s to the one at 3.5 s: 700'000 − 500'000
    // bytes over 2.5 s, 80'000 a second.
    const auto rate = taking_rate(looks);
    ASSERT_EQ(rate.has_value(), c.rate.has_value());
    if (rate) EXPECT_DOUBLE_EQ(*rate, *c.rate);
  }
}

// Each head's target is normalized to the take it names: dot segments resolved, repeated slashes
// collapsed, percent escapes decoded, query and fragment dropped; an absolute or asterisk target,
// or none, is not in origin form.
TEST(AssetRules, ARequestCountsForTheTakeItsTargetNames) {
  struct Case {
    std::string head;
    std::string take;
    bool origin_form;
  } cases[] = {
      {"GET /s/home/u/Tavrin/a/1.mp4 HTTP/1.1\r\nHost: x", "/s/home/u/Tavrin/a/1.mp4", true},
      {"GET /s/home/u/Tavrin/a/../a/./1.mp4 HTTP/1.1", "/s/home/u/Tavrin/a/1.mp4", true},
      {"GET //s//home/u/Tavrin/a//1.mp4 HTTP/1.1", "/s/home/u/Tavrin/a/1.mp4", true},
      {"GET /s/home/u/Tavrin/a/%31.mp4?x=1#f HTTP/1.1", "/s/home/u/Tavrin/a/1.mp4", true},
      {"GET /s/home/u/Tavrin/a/%2e%2e/a/1.mp4 HTTP/1.1", "/s/home/u/Tavrin/a/1.mp4", true},
      {"HEAD /s/home/u/Tavrin/a/1.mp4 HTTP/1.1", "/s/home/u/Tavrin/a/1.mp4", true},
      {"GET http://x.invalid/s/home/u/Tavrin/a/1.mp4 HTTP/1.1",
       "http:/x.invalid/s/home/u/"
       "Tavrin/a/1.mp4",
       false},
      {"OPTIONS * HTTP/1.1", "*", false},
      {"GET", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    // An absolute-form target still yields a path text, its scheme's slashes collapsed, yet
    // target_in_origin_form is expected false for it.
    EXPECT_EQ(take_asked_for(c.head), c.take);
    EXPECT_EQ(target_in_origin_form(c.head), c.origin_form);
  }
}

}  // namespace
}  // namespace tavrin::desktop::detail::asset_rules
