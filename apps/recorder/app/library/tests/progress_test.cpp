#include "library/progress.h"

#include <limits>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "tavrin/base/json.h"

namespace {

using namespace tavrin::library;

TEST(RecorderProgress, Payload) {
  EXPECT_EQ(recorder_progress_json({ProgressPhase::save, 0, 0, 1234, 0}),
            R"({"phase":"save","done":0,"total":0,"bytes":1234,"outputSeconds":0})");
  EXPECT_EQ(recorder_progress_json({ProgressPhase::lapse, 3, 7, 0, 12}),
            R"({"phase":"lapse","done":3,"total":7,"bytes":0,"outputSeconds":12})");
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(recorder_progress_json({ProgressPhase::up, max, max, max, max}),
            R"({"phase":"up","done":18446744073709551615,"total":18446744073709551615,)"
            R"("bytes":18446744073709551615,"outputSeconds":18446744073709551615})");
  // Every phase reads back as strict JSON with its name.
  for (auto phase :
       {ProgressPhase::save, ProgressPhase::read, ProgressPhase::lapse, ProgressPhase::up}) {
    const auto json = tavrin::parse_json(recorder_progress_json({phase, 1, 2, 3, 4}));
    ASSERT_TRUE(json);
    EXPECT_EQ((*json)["phase"], phase_name(phase));
  }
}

TEST(RecorderProgress, Emit) {
  std::vector<RecorderProgress> seen;
  const ProgressSink sink = [&](const RecorderProgress& p) { seen.push_back(p); };
  emit_recorder_progress(sink, ProgressPhase::read, 4, 8, 8);
  emit_recorder_progress(sink, ProgressPhase::lapse, 1, 2, 300, 5);
  EXPECT_EQ(seen, (std::vector<RecorderProgress>{{ProgressPhase::read, 4, 8, 8, 0},
                                                 {ProgressPhase::lapse, 1, 2, 300, 5}}));
  // No listener, or a failing one: the job goes on.
  emit_recorder_progress(ProgressSink{}, ProgressPhase::save, 0, 0, 0);
  emit_recorder_progress([](const RecorderProgress&) { throw std::runtime_error("no window"); },
                         ProgressPhase::save, 0, 0, 0);
}

}  // namespace
