/*
 * A single process-wide meter whose store and read both hold one mutex, so the three counters
 * always change together.
 */
#include "lapse.h"

namespace tavrin::capture {

LapseMeter& LapseMeter::shared() {
  static LapseMeter* meter = new LapseMeter;
  return *meter;
}

void LapseMeter::store(std::uint64_t done, std::uint64_t total, std::uint64_t written) {
  std::lock_guard lock(lock_);
  counters_ = {done, total, written};
}

LapseMeter::Counters LapseMeter::read() {
  std::lock_guard lock(lock_);
  return counters_;
}

}  // namespace tavrin::capture
