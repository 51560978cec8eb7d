// Pointer stroke geometry of a take: groups pointer moves into strokes and counts the strokes
// that are machine-straight and the clicks made far from where the pointer last was. A plain
// value without locking: its owner calls it under the owner's lock.
//
// Coordinates are X root-window pixels, time stamps nanoseconds.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace tavrin::capture {

struct Point {
  double x = 0;
  double y = 0;
};

class MoveTracker {
 public:
  // A longer pause between two moves ends the stroke.
  static constexpr std::uint64_t kStrokeGapNanoseconds = 150'000'000;
  // Shorter strokes (in points or in length) are never judged.
  static constexpr std::size_t kMinimumPoints = 12;
  static constexpr double kMinimumLength = 200.0;
  // A judged stroke is straight when every point lies closer than this to its chord line.
  static constexpr double kStraightTolerance = 0.75;
  // A click at least this far from the last pointer location is a teleport.
  static constexpr double kTeleportDistance = 120.0;
  // A stroke that reaches this many points is judged and ended at once.
  static constexpr std::size_t kMaximumPoints = 2000;

  // One pointer move or drag. Pen moves are never collected into strokes.
  void move(Point point, std::uint64_t time, bool pen);
  // One button press.
  void press(Point point, bool pen);
  // Ends the current stroke, judging it first.
  void flush();
  // Ends the current stroke and forgets where the pointer was.
  void forget();

  std::int64_t linear_strokes = 0;
  std::int64_t teleport_clicks = 0;

 private:
  std::optional<Point> last_location_;
  std::vector<Point> stroke_;
  std::uint64_t last_time_ = 0;
};

}  // namespace tavrin::capture
