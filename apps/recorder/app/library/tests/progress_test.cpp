/*
 * Checks that emit_recorder_progress passes its arguments to the sink as one RecorderProgress,
 * with an omitted last value read as 0, and that an empty or throwing sink never stops the caller.
 */
#include "library/progress.h"

#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace tavrin::library;

TEST(RecorderProgress, Emit) {
  std::vector<RecorderProgress> seen;
  const ProgressSink sink = [&](const RecorderProgress& p) { seen.push_back(p); };
  emit_recorder_progress(sink, ProgressPhase::read, 4, 8, 8);
  emit_recorder_progress(sink, ProgressPhase::lapse, 1, 2, 300, 5);
  EXPECT_EQ(seen, (std::vector<RecorderProgress>{{ProgressPhase::read, 4, 8, 8, 0},
                                                 {ProgressPhase::lapse, 1, 2, 300, 5}}));
  // No listener, or a failing one: the job goes on.
  emit_recorder_progress(ProgressSink{}, ProgressPhase::save, 0, 0, 0);
  // The test passes only if the listener's exception does not escape emit_recorder_progress.
  emit_recorder_progress([](const RecorderProgress&) { throw std::runtime_error("no window"); },
                         ProgressPhase::save, 0, 0, 0);
}

}  // namespace
