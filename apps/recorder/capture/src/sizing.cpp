#include "sizing.h"

#include <algorithm>
#include <cmath>

namespace tavrin::capture {
namespace {

// std::round rounds halves away from zero; the result is clamped into int range so that a
// hostile size cannot overflow the conversion.
int round_pixels(double value) {
  const double r = std::round(value);
  if (!(r > 0)) return 0;  // also NaN
  return r >= 1e9 ? 1000000000 : static_cast<int>(r);
}

int make_even(int value) {
  value -= value % 2;
  return value < 3 ? 2 : value;
}

}  // namespace

PixelSize even_size(double width, double height, double max_long, double scale) {
  int w = round_pixels(width * scale);
  int h = round_pixels(height * scale);
  const double limit = std::max(max_long, 2.0);
  const int longer = std::max(w, h);
  if (longer > limit) {
    const double factor = limit / longer;
    w = round_pixels(w * factor);
    h = round_pixels(h * factor);
  }
  return {make_even(w), make_even(h)};
}

}  // namespace tavrin::capture
