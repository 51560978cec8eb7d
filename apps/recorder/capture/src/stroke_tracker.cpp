#include "stroke_tracker.h"

#include <algorithm>
#include <cmath>

namespace tavrin::capture {

void MoveTracker::move(Point point, std::uint64_t time, bool pen) {
  if (pen) {
    // A pen lands where it is put: its moves say nothing about straightness.
    flush();
    last_location_ = point;
    return;
  }
  // An equal or earlier time stamp never ends the stroke.
  if (!stroke_.empty() && time > last_time_ && time - last_time_ > kStrokeGapNanoseconds) flush();
  stroke_.push_back(point);
  last_time_ = time;
  last_location_ = point;
  if (stroke_.size() >= kMaximumPoints) flush();
}

void MoveTracker::press(Point point, bool pen) {
  flush();
  if (!pen && last_location_ &&
      std::hypot(point.x - last_location_->x, point.y - last_location_->y) >= kTeleportDistance) {
    ++teleport_clicks;
  }
  last_location_ = point;
}

void MoveTracker::flush() {
  if (stroke_.size() >= kMinimumPoints) {
    const Point a = stroke_.front();
    const Point b{stroke_.back().x - a.x, stroke_.back().y - a.y};
    // The length test comes first: it also keeps the division below away from a zero chord.
    const double c = std::hypot(b.x, b.y);
    if (c >= kMinimumLength) {
      double farthest = 0;
      for (const Point& p : stroke_) {
        farthest = std::max(farthest, std::abs((p.y - a.y) * b.x - (p.x - a.x) * b.y) / c);
      }
      if (farthest < kStraightTolerance) ++linear_strokes;
    }
  }
  stroke_.clear();  // keeps its storage for the next stroke
}

void MoveTracker::forget() {
  flush();
  last_location_.reset();
}

}  // namespace tavrin::capture
