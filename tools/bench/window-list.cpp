// Window list benchmark: how long tavrin_list_windows takes for 20 windows with their
// thumbnails, beside the time of listing one full-screen window (one full-screen grab, scale and
// JPEG) on the same display. Needs an X server in $DISPLAY, preferably with nothing else on it.
//
//   window-list [runs]      (default 15; prints medians in seconds; window-list.sh runs it on a
//                           private virtual display)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "jpeg.h"
#include "tavrin_capture.h"
#include "window_list_test_windows.h"

namespace {

double seconds_of_listing() {
  const auto start = std::chrono::steady_clock::now();
  char* text = tavrin_list_windows();
  const auto end = std::chrono::steady_clock::now();
  if (!text || text[0] != '[') {
    std::fprintf(stderr, "the listing failed: %s\n", text ? text : "(no answer)");
    std::exit(1);
  }
  tavrin_string_free(text);
  return std::chrono::duration<double>(end - start).count();
}

double median_of(int runs, double (*measure)()) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) times.push_back(measure());
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "window-list needs an X server in $DISPLAY\n");
    return 2;
  }

  double one_screen = 0;
  {
    tavrin::testing::TestWindows windows;
    tavrin::testing::WindowSpec spec;
    spec.width = 1920, spec.height = 1080, spec.colour = 0x336699;
    windows.create(spec);
    one_screen = median_of(runs, seconds_of_listing);
  }

  double twenty = 0;
  {
    // A 5 × 4 grid of 600 × 400 windows that overlap their neighbours, as on a busy desktop.
    tavrin::testing::TestWindows windows;
    for (int i = 0; i < 20; ++i) {
      tavrin::testing::WindowSpec spec;
      spec.x = (i % 5) * 330, spec.y = (i / 5) * 250, spec.width = 600, spec.height = 400;
      spec.colour = 0x102030u * static_cast<std::uint32_t>(i + 1) & 0xFFFFFF;
      spec.title = "Window " + std::to_string(i + 1);
      windows.create(spec);
    }
    twenty = median_of(runs, seconds_of_listing);
  }

  std::printf("list 20 windows with thumbnails: %.4f s (target < 0.5 s)\n", twenty);
  std::printf("one full-screen grab + JPEG (listing one 1920x1080 window): %.4f s\n", one_screen);
  std::printf("ratio: %.1f x\n", twenty / one_screen);
  return twenty < 0.5 ? 0 : 1;
}
