// Copies the samples of a take at the given times (seconds separated by ",") into a new
// time-lapse file, through the capture library's copy-only time-lapse job, so the benchmark can
// run it side by side with ffmpeg.
#include <cstdio>

#include "media_jobs.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: lapse-remux TAKE TIMES OUTPUT\n");
    return 2;
  }
  auto copied = tavrin::capture::remux_at_times(argv[1], argv[2], argv[3]);
  if (!copied) {
    std::fprintf(stderr, "lapse-remux: %s\n", copied.error().message.c_str());
    return 1;
  }
  return 0;
}
