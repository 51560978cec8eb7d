// What the capture tests share: a private folder, running a program for its output, reading an
// MP4 back with ffprobe/ffmpeg, and the test window program.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tavrin/test_support/temp_folder.h"

namespace tavrin::capture::testing {

using tavrin::testing::TempFolder;

// Runs a program (no shell) and gives its standard output; nullopt when it cannot be run or
// ends with a failure status.
std::optional<std::string> run_for_output(const std::vector<std::string>& argv);

// What ffprobe says of an MP4's first video stream and its frames.
struct Probe {
  std::string codec;
  std::string profile;
  int width = 0;
  int height = 0;
  std::string time_base;
  double duration = 0;            // of the stream, in seconds
  std::vector<std::int64_t> pts;  // of each packet, in the stream's time base
  std::vector<std::int64_t> durations;
  std::vector<bool> key;
  std::string color_space;
  std::string color_range;
};
std::optional<Probe> probe(const std::filesystem::path& file);

// The top-level MP4 boxes in file order ("ftyp", "mdat", "moov", ...).
std::vector<std::string> top_level_boxes(const std::filesystem::path& file);

// The decoded frame `index` as RGB24 bytes (width × height × 3), via ffmpeg.
std::optional<std::vector<std::uint8_t>> decode_rgb(const std::filesystem::path& file, int index,
                                                    int width, int height);

// Calls `condition` until it holds or `limit` passes; true when it held.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    struct timespec pause = {0, 5'000'000};
    nanosleep(&pause, nullptr);
  }
  return true;
}

// The test window program (tests/fixtures/test_window.c) run as a child: commands go to its
// standard input, each answered by "ok" once the X server has carried it out.
class TestWindow {
 public:
  explicit TestWindow(std::vector<std::string> arguments = {});
  ~TestWindow();
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  std::uint32_t id() const { return id_; }
  // Sends one command and waits for its answer; false on a time-out or a dead child.
  bool command(const std::string& line);
  bool paint(std::uint32_t rgb);

 private:
  std::optional<std::string> read_line(std::chrono::milliseconds limit);
  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  std::string buffer_;
  std::uint32_t id_ = 0;
};

}  // namespace tavrin::capture::testing
