/*
 * Starts helper programs on pipes and reads back what they say: run_for_output collects a
 * program's whole standard output, probe and decode_rgb read an MP4 through ffprobe and ffmpeg
 * that way, top_level_boxes walks the file's box headers itself, and TestWindow keeps one child
 * open for a line-by-line dialogue. Both kinds of child start in spawn, which hands back the
 * parent's pipe ends; the caller must close them and reap the pid. A TestWindow command is one
 * line out and one line back, and read_line's buffer carries bytes left over between calls.
 */
#include "support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <stdexcept>

// posix_spawnp passes this environment on, so each child sees the test's own $DISPLAY.
extern char** environ;

namespace tavrin::capture::testing {

namespace {

// A pid of -1 marks a failed start; callers check only the pid.
struct Spawned {
  pid_t pid = -1;
  int stdin_fd = -1;   // write end, or -1
  int stdout_fd = -1;  // read end
};

// Starts argv with its standard output (and optionally input) on pipes.
Spawned spawn(const std::vector<std::string>& argv, bool with_stdin) {
  // The pipes are close-on-exec so no other child inherits them; dup2 clears that flag on the
  // child's copies at 0 and 1.
  int out[2], in[2] = {-1, -1};
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  if (with_stdin && ::pipe2(in, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  if (with_stdin) {
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  } else {
    // Without an input pipe the child reads /dev/null and cannot consume the test program's own
    // input.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (with_stdin) ::close(in[0]);
  if (rc != 0) {
    ::close(out[0]);
    if (with_stdin) ::close(in[1]);
    return {};
  }
  return {pid, with_stdin ? in[1] : -1, out[0]};
}

}  // namespace

std::optional<std::string> run_for_output(const std::vector<std::string>& argv) {
  Spawned child = spawn(argv, false);
  if (child.pid < 0) return std::nullopt;
  std::string output;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(child.stdout_fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(child.stdout_fd);
  int status = 0;
  while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A signal or a non-zero exit gives nullopt even when output was read.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return output;
}

std::optional<Probe> probe(const std::filesystem::path& file) {
  auto text = run_for_output({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_streams",
                              "-show_packets", "-of", "json", file.string()});
  if (!text) return std::nullopt;
  // The third argument turns a parse error into a discarded value instead of an exception.
  const nlohmann::json json = nlohmann::json::parse(*text, nullptr, false);
  if (json.is_discarded() || !json.contains("streams") || json["streams"].empty()) {
    return std::nullopt;
  }
  const nlohmann::json& stream = json["streams"][0];
  Probe p;
  p.codec = stream.value("codec_name", "");
  p.profile = stream.value("profile", "");
  p.width = stream.value("width", 0);
  p.height = stream.value("height", 0);
  p.time_base = stream.value("time_base", "");
  // ffprobe gives the duration as text, e.g. "2.000000" becomes 2.0; a missing one becomes 0.
  p.duration = std::stod(stream.value("duration", "0"));
  p.color_space = stream.value("color_space", "");
  p.color_range = stream.value("color_range", "");
  for (const nlohmann::json& packet : json.value("packets", nlohmann::json::array())) {
    // -1 marks a packet without pts or duration; a flags text containing 'K' marks a key frame.
    p.pts.push_back(packet.value("pts", std::int64_t{-1}));
    p.durations.push_back(packet.value("duration", std::int64_t{-1}));
    p.key.push_back(packet.value("flags", "").find('K') != std::string::npos);
  }
  return p;
}

std::vector<std::string> top_level_boxes(const std::filesystem::path& file) {
  std::vector<std::string> boxes;
  std::ifstream in(file, std::ios::binary);
  std::uint64_t offset = 0;
  const std::uint64_t size = std::filesystem::file_size(file);
  // A header is a 4-byte big-endian size and a 4-byte type: 00 00 00 20 "ftyp" names a 32-byte
  // box, so the next header is read at offset 32.
  while (offset + 8 <= size) {
    unsigned char header[16];
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(reinterpret_cast<char*>(header), 8);
    if (!in) break;
    std::uint64_t box =
        (std::uint64_t{header[0]} << 24) | (header[1] << 16) | (header[2] << 8) | header[3];
    boxes.emplace_back(reinterpret_cast<char*>(header + 4), 4);
    // Size 1 means the real size is the 64-bit value after the type; size 0 means the box runs to
    // the end of the file.
    if (box == 1) {
      in.read(reinterpret_cast<char*>(header + 8), 8);
      box = 0;
      for (int i = 8; i < 16; ++i) box = (box << 8) | header[i];
    } else if (box == 0) {
      break;  // to the end of the file
    }
    // A size under 8 would not move past its own header, so the walk stops there.
    if (box < 8) break;
    offset += box;
  }
  return boxes;
}

std::optional<std::vector<std::uint8_t>> decode_rgb(const std::filesystem::path& file, int index,
                                                    int width, int height) {
  // The comma is escaped so ffmpeg's filter parser keeps eq(n,index) as one expression.
  auto bytes = run_for_output({"ffmpeg", "-v", "error", "-i", file.string(), "-vf",
                               "select=eq(n\\," + std::to_string(index) + ")", "-frames:v", "1",
                               "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
  // A 720×480 frame must be exactly 1,036,800 bytes; any other count gives nullopt.
  if (!bytes || bytes->size() != static_cast<std::size_t>(width) * height * 3) {
    return std::nullopt;
  }
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

TestWindow::TestWindow(std::vector<std::string> arguments) {
  ::signal(SIGPIPE, SIG_IGN);  // a child that died must fail a command, not the test program
  arguments.insert(arguments.begin(), TEST_WINDOW_PROGRAM);
  Spawned child = spawn(arguments, true);
  if (child.pid < 0) throw std::runtime_error("cannot start the test window");
  pid_ = child.pid;
  to_child_ = child.stdin_fd;
  from_child_ = child.stdout_fd;
  // The child's first line must be "window <id>"; substr(7) skips that prefix and leaves the
  // number.
  std::optional<std::string> line = read_line(std::chrono::seconds(30));
  if (!line || line->rfind("window ", 0) != 0) throw std::runtime_error("no test window");
  id_ = static_cast<std::uint32_t>(std::stoul(line->substr(7)));
}

TestWindow::~TestWindow() {
  if (to_child_ >= 0) ::close(to_child_);  // the child ends when its input closes
  if (from_child_ >= 0) ::close(from_child_);
  if (pid_ > 0) {
    int status = 0;
    // The child gets 200 pauses of 10 ms, two seconds, to exit on its own before it is killed and
    // reaped.
    for (int i = 0; i < 200; ++i) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) return;
      struct timespec pause = {0, 10'000'000};
      nanosleep(&pause, nullptr);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
  }
}

std::optional<std::string> TestWindow::read_line(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto newline = buffer_.find('\n');
    if (newline != std::string::npos) {
      std::string line = buffer_.substr(0, newline);
      buffer_.erase(0, newline + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd fd{from_child_, POLLIN, 0};
    // A time-out or interrupted poll loops back, where the remaining time is computed again.
    if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[256];
    const ssize_t n = ::read(from_child_, chunk, sizeof chunk);
    // Zero bytes means the child closed its output.
    if (n <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

bool TestWindow::command(const std::string& line) {
  const std::string text = line + "\n";
  // A short write counts as failure and is not retried.
  if (::write(to_child_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    return false;
  }
  const std::optional<std::string> answer = read_line(std::chrono::seconds(30));
  return answer && *answer == "ok";
}

bool TestWindow::paint(std::uint32_t rgb) {
  char hex[8];
  // Only the low 24 bits go out, as six lowercase hex digits: 0x1F3D5B becomes "paint 1f3d5b".
  std::snprintf(hex, sizeof hex, "%06x", rgb & 0xFFFFFF);
  return command(std::string("paint ") + hex);
}

}  // namespace tavrin::capture::testing
