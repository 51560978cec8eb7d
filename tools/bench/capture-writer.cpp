// The take writer's speed and the recorder's steady cost, for tools/bench/capture-writer.sh.
//
//   capture-writer frames <out.bgra> <width> <height> <count>   synthetic BGRA frames
//   capture-writer encode <in.bgra> <width> <height> <out.mp4>  frames through the take writer
//   capture-writer record <window id> <out.mp4> <warm-up s> <measured s>
//       records the window through the C interface and prints the process's CPU use during the
//       measured stretch (after the warm-up), as a share of one core.
#include <sys/resource.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "frame.h"
#include "take_writer.h"
#include "tavrin_capture.h"

namespace {

using namespace tavrin::capture;

// Accepts only an entire argument as a decimal int. Trailing text such as "12x", or a value that
// does not fit an int, ends the program with status 2, the same status as the usage message.
int number(const char* text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text, text + std::strlen(text), value);
  if (error != std::errc() || *end) {
    std::fprintf(stderr, "not a number: %s\n", text);
    std::exit(2);
  }
  return value;
}

// Content with the detail of a painting in progress: smooth gradients, moving edges and a patch
// of noise that does not compress.
void paint(std::vector<std::uint8_t>& pixels, int width, int height, int index) {
  // The seed differs for each frame index, so every frame's noise patch is different but the same
  // on every run for the same index.
  std::uint32_t seed = 2654435761u * static_cast<std::uint32_t>(index + 1);
  for (int y = 0; y < height; ++y) {
    // Each pixel is written as one 32-bit word, 0xFF<<24 | r<<16 | g<<8 | b. On a little-endian
    // machine this lands in memory as the bytes B, G, R, A.
    auto* row =
        reinterpret_cast<std::uint32_t*>(pixels.data() + static_cast<std::size_t>(y) * width * 4);
    for (int x = 0; x < width; ++x) {
      std::uint32_t b = (x + index * 4) & 0xFF, g = (y + index * 2) & 0xFF,
                    r = ((x + y) / 4 + index) & 0xFF;
      // Diagonal bands 40 pixels wide shift 8 pixels per frame and flip red's top bit. For
      // example, at x+y=35 the band is even in frame 0 (35/40=0), so there is no flip, and odd in
      // frame 1 (43/40=1), so red flips.
      if (((x + y + index * 8) / 40) % 2) r ^= 0x80;
      // The noise patch is 320×240 and starts just past a third of the frame. At 1920×1080 it
      // covers x 641..959 and y 361..599. In a smaller frame it is simply clipped by the frame
      // edge.
      if (x > width / 3 && x < width / 3 + 320 && y > height / 3 && y < height / 3 + 240) {
        seed = seed * 1664525u + 1013904223u;
        b = seed >> 24, g = (seed >> 16) & 0xFF, r = (seed >> 8) & 0xFF;
      }
      row[x] = 0xFF000000u | r << 16 | g << 8 | b;
    }
  }
}

int make_frames(const char* path, int width, int height, int count) {
  std::ofstream out(path, std::ios::binary);
  // One buffer is reused for every frame, so the file holds count × width × height × 4 bytes. With
  // a count of zero the file is empty.
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
  for (int i = 0; i < count; ++i) {
    paint(pixels, width, height, i);
    out.write(reinterpret_cast<const char*>(pixels.data()),
              static_cast<std::streamsize>(pixels.size()));
  }
  // An open failure or any failed write leaves the stream failed, which gives status 1.
  return out ? 0 : 1;
}

int encode(const char* in_path, int width, int height, const char* out_path) {
  std::ifstream in(in_path, std::ios::binary);
  std::remove(out_path);
  auto writer = TakeFileWriter::create(out_path, TakeFormat{{width, height}, 1'200'000});
  if (!writer) {
    std::fprintf(stderr, "%s\n", writer.error().message.c_str());
    return 1;
  }
  FramePool pool;
  const std::size_t row = static_cast<std::size_t>(width) * 4;
  const auto began = std::chrono::steady_clock::now();
  std::int64_t n = 0;
  for (;; ++n) {
    std::shared_ptr<Frame> frame = pool.acquire(width, height);
    // Rows are read one at a time through frame->row(y), so the frame's row layout need not match
    // the file's packed width × 4 bytes.
    for (int y = 0; y < height && in; ++y) {
      in.read(reinterpret_cast<char*>(frame->row(y)), static_cast<std::streamsize>(row));
    }
    // A partial frame at the end of the file is dropped. Because n counts only complete frames, it
    // also serves as each frame's index for append.
    if (!in) break;
    // Before each append the loop waits up to 60 s for the writer. A timeout or a refused append
    // ends the run with status 1.
    if (!(*writer)->wait_ready(std::chrono::seconds(60)) || !(*writer)->append(frame, n)) {
      std::fprintf(stderr, "the writer refused frame %lld\n", static_cast<long long>(n));
      return 1;
    }
  }
  if (auto finished = (*writer)->finish(); !finished) {
    std::fprintf(stderr, "%s\n", finished.error().message.c_str());
    return 1;
  }
  // The timed span includes finish, so the rate covers finishing the take. For example, 600 frames
  // in 2.000 s prints 300.0 frames/s.
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  std::printf("%lld frames in %.3f s: %.1f frames/s\n", static_cast<long long>(n), seconds,
              n / seconds);
  return 0;
}

// RUSAGE_SELF sums user and system time over all of the process's threads, so work done on the
// capture library's own threads is counted.
double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

int record(const char* window, const char* out_path, int warm_up, int measured) {
  std::remove(out_path);
  const int32_t started =
      tavrin_capture_start(static_cast<std::uint32_t>(std::stoul(window)), out_path, 0, 0, 0);
  if (started != 0) {
    std::fprintf(stderr, "the recording did not start (%d)\n", started);
    return 1;
  }
  // The CPU reading is taken only after the warm-up, so start-up cost stays out of the figure.
  std::this_thread::sleep_for(std::chrono::seconds(warm_up));
  const double cpu_before = cpu_seconds();
  const auto began = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(measured));
  // The main thread sleeps during this stretch, so the CPU counted is almost entirely the
  // recording's. For example, 0.450 s of CPU over 30.0 s prints 1.50%.
  const double cpu = cpu_seconds() - cpu_before;
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  // Stopping comes after both readings, so finishing the file is not part of the measurement.
  tavrin_capture_stop();
  std::printf("steady recording: %.2f%% of one core (%.3f s of CPU in %.1f s)\n", 100 * cpu / wall,
              cpu, wall);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Each of the three modes takes exactly four arguments after the mode word, hence argc == 6.
  // With no arguments the mode is empty and the usage message is printed.
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "frames" && argc == 6) {
    return make_frames(argv[2], number(argv[3]), number(argv[4]), number(argv[5]));
  }
  if (mode == "encode" && argc == 6)
    return encode(argv[2], number(argv[3]), number(argv[4]), argv[5]);
  if (mode == "record" && argc == 6)
    return record(argv[2], argv[3], number(argv[4]), number(argv[5]));
  std::fprintf(stderr,
               "usage: capture-writer frames <out.bgra> <w> <h> <count>\n"
               "       capture-writer encode <in.bgra> <w> <h> <out.mp4>\n"
               "       capture-writer record <window id> <out.mp4> <warm-up s> <measured s>\n");
  return 2;
}
