/*
 * Maps each progress phase to its event name and hands typed reports to the caller's sink, so an
 * empty or throwing sink never reaches the job.
 */
#include "library/progress.h"

namespace tavrin::library {

std::string_view phase_name(ProgressPhase phase) {
  switch (phase) {
    case ProgressPhase::save:
      return "save";
    case ProgressPhase::read:
      return "read";
    case ProgressPhase::lapse:
      return "lapse";
    case ProgressPhase::up:
      return "up";
  }
  // Reached only for a value outside the four enumerators, which is reported as "save".
  return "save";
}

void emit_recorder_progress(const ProgressSink& sink, ProgressPhase phase, std::uint64_t done,
                            std::uint64_t total, std::uint64_t bytes,
                            std::uint64_t output_seconds) noexcept {
  if (!sink) return;
  try {
    sink(RecorderProgress{phase, done, total, bytes, output_seconds});
  } catch (...) {
    // Progress is optional data; its failure is dropped.
  }
}

}  // namespace tavrin::library
