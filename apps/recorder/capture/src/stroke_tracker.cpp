#include "stroke_tracker.h"

#include <algorithm>
#include <cmath>

namespace tavrin::capture {

void MoveTracker::move(Point point, std::uint64_t time, bool pen) {
  if (pen) {
    // A pen lands where it is put: its moves say nothing about straightness.
    flush();
    lastLocation = point;
    return;
  }
  // An equal or earlier time stamp never ends the stroke.
  if (!stroke.empty() && time > lastTime && time - lastTime > strokeGapNanoseconds) flush();
  stroke.push_back(point);
  lastTime = time;
  lastLocation = point;
  if (stroke.size() >= maximumPoints) flush();
}

void MoveTracker::press(Point point, bool pen) {
  flush();
  if (!pen && lastLocation &&
      std::hypot(point.x - lastLocation->x, point.y - lastLocation->y) >= teleportDistance) {
    ++teleportClicks;
  }
  lastLocation = point;
}

void MoveTracker::flush() {
  if (stroke.size() >= minimumPoints) {
    const Point a = stroke.front();
    const Point b{stroke.back().x - a.x, stroke.back().y - a.y};
    // The length test comes first: it also keeps the division below away from a zero chord.
    const double c = std::hypot(b.x, b.y);
    if (c >= minimumLength) {
      double farthest = 0;
      for (const Point& p : stroke) {
        farthest = std::max(farthest, std::abs((p.y - a.y) * b.x - (p.x - a.x) * b.y) / c);
      }
      if (farthest < straightTolerance) ++linearStrokes;
    }
  }
  stroke.clear();  // keeps its storage for the next stroke
}

void MoveTracker::forget() {
  flush();
  lastLocation.reset();
}

}  // namespace tavrin::capture
