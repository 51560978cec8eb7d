#include "lapse.h"

#include <algorithm>
#include <cmath>

namespace tavrin::capture {

std::int64_t timelapseOutputFrames(double seconds) {
  if (!std::isfinite(seconds) || !(seconds > 0)) return 1;
  // Left to right, in doubles: 1799 s must give floor(2698.5) = 2698, and the border cases of
  // the recorder (1 s, 10 s) depend on this exact rounding.
  double a = seconds * 0.1 * 15;
  a = std::min(a, 2700.0);
  double b;
  if (a < 15) {
    const double m = std::min(seconds * 15, 15.0);
    b = std::ceil(std::max(a, m));
  } else {
    b = std::floor(a);
  }
  const auto c = static_cast<std::int64_t>(b);
  if (c <= 0) return 1;
  return std::min<std::int64_t>(c, 2700);
}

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
