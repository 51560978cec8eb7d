#include "sync/upload_runner.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "tavrin/base/fd.h"
#include "tavrin/base/json.h"
#include "tavrin/base/process.h"
#include "tavrin/base/text.h"

namespace tavrin::sync {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSpace = " \t\n\v\f\r";
constexpr std::size_t kReadBlock = 8192;
constexpr std::size_t kDecodePiece = 256;
constexpr auto kPollInterval = std::chrono::milliseconds(100);

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

std::vector<std::string_view> split_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto start = text.find_first_not_of(kSpace, at);
    if (start == std::string_view::npos) break;
    auto end = text.find_first_of(kSpace, start);
    if (end == std::string_view::npos) end = text.size();
    pieces.push_back(text.substr(start, end - start));
    at = end;
  }
  return pieces;
}

// A decimal floating-point number with an optional sign, fraction and exponent; the whole text.
std::optional<double> parse_decimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // from_chars would also take a second sign, "inf" and "nan"; a number starts with a digit or ".".
  if (text.empty() || !(text[0] == '.' || (text[0] >= '0' && text[0] <= '9'))) return std::nullopt;
  double value = 0;
  const auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return negative ? -value : value;
}

// Rounds halves away from zero into the u64 range (negative to 0).
std::uint64_t round_to_u64(double value) {
  const double rounded = std::round(value);
  if (!(rounded > 0)) return 0;
  if (rounded >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(rounded);
}

bool is_progress_line(std::string_view line) {
  return parse_curl_meter_line(line) || parse_progress_percent(line);
}

// Whether `text` is a whole bar of curl's --progress-bar ("####   12.5%"). curl begins each bar
// with a CR and ends it with nothing: the next bar's CR comes only once the share has changed,
// which on a slow link (the file taken into the socket's buffer at once) is not until the end.
bool is_whole_bar(std::string_view text) {
  text = trim(text);
  if (text.empty() || text.back() != '%') return false;
  if (text.find_first_not_of("# 0123456789.%") != std::string_view::npos) return false;
  return parse_progress_percent(text).has_value();
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Removes its file when it goes; a failed removal is ignored.
class TempFileGuard {
 public:
  explicit TempFileGuard(fs::path path) : path_(std::move(path)) {}
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;
  ~TempFileGuard() { ::unlink(path_.c_str()); }

 private:
  fs::path path_;
};

using Fd = tavrin::UniqueFd;

// Reads to the end, or up to `limit` bytes; a read error keeps what was read.
std::string read_all(int fd, std::size_t limit = std::string::npos) {
  std::string out;
  char buffer[4096];
  while (out.size() < limit) {
    const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, limit - out.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

// At most the first kMaxAnswerBytes of the answer body; empty when it cannot be read.
std::string read_answer_body(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return {};
  return read_all(fd.get(), kMaxAnswerBytes);
}

// The service's message as the page gets it: at most kMaxServiceMessageBytes, cut before a
// character that would not fit whole.
std::string shown_message(std::string message) {
  if (message.size() <= kMaxServiceMessageBytes) return message;
  constexpr std::string_view kEllipsis = "\xE2\x80\xA6";
  std::size_t end = kMaxServiceMessageBytes - kEllipsis.size();
  while (end > 0 && (static_cast<unsigned char>(message[end]) & 0xC0) == 0x80) --end;
  message.resize(end);
  message += kEllipsis;
  return message;
}

// Whether curl's standard output names a success: a status code from 200 to 299.
bool status_succeeded(std::string_view standard_output) {
  const std::string code_text = lossy_utf8(standard_output);
  std::string_view digits = trim(code_text);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  unsigned status = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), status);
  return ec == std::errc() && end == digits.data() + digits.size() && status <= 65535 &&
         status >= 200 && status <= 299;
}

fs::path temp_folder(const CurlSetup& setup) {
  if (setup.temp_folder) return *setup.temp_folder;
  if (const char* dir = std::getenv("TMPDIR"); dir && *dir) return dir;
  return "/tmp";
}

std::uint64_t nanoseconds_since_epoch() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  return ns > 0 ? static_cast<std::uint64_t>(ns) : 0;
}

// Lines from the reader thread to the runner, and the reader's error text once it has ended.
// Shared, so that a reader left running (when the runner had to give up) outlives nothing.
struct LineChannel {
  std::mutex mutex;
  std::deque<std::string> lines;

  void push(std::string line) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
  }
  std::optional<std::string> pop() {
    std::lock_guard lock(mutex);
    if (lines.empty()) return std::nullopt;
    auto line = std::move(lines.front());
    lines.pop_front();
    return line;
  }
};

// curl with both output streams on pipes, standard input inherited, nothing else of ours, every
// signal at its default and none blocked. curl ends with this thread: a killed application must
// not leave it sending the file with the user's token.
std::expected<Child, std::string> spawn_curl(const fs::path& program,
                                             const std::vector<std::string>& args) {
  std::vector<std::string> argv;
  argv.reserve(args.size() + 1);
  argv.push_back(program.string());
  argv.insert(argv.end(), args.begin(), args.end());
  return spawn_process(
      argv, {.search_path = false,
             .pipe_stdout = true,
             .pipe_stderr = true,
             .die_with_parent = true,
             // curl's --max-filesize holds only for an answer that announces its length; one
             // without (chunked, or ended by closing the connection) ends curl at this bound
             // instead. Its other writes go to pipes, which the bound does not concern.
             .max_file_size = kMaxAnswerBytes});
}

// "tavrin-upload-<pid>-<nanoseconds>.txt" or ".json": the process id, or none for another name.
std::optional<pid_t> upload_file_owner(std::string_view name) {
  constexpr std::string_view kPrefix = "tavrin-upload-";
  if (!name.starts_with(kPrefix)) return std::nullopt;
  name.remove_prefix(kPrefix.size());
  if (name.ends_with(".txt")) {
    name.remove_suffix(4);
  } else if (name.ends_with(".json")) {
    name.remove_suffix(5);
  } else {
    return std::nullopt;
  }
  const auto dash = name.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto digits = [](std::string_view t) {
    return !t.empty() && std::ranges::all_of(t, [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!digits(name.substr(0, dash)) || !digits(name.substr(dash + 1))) return std::nullopt;
  pid_t pid = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + dash, pid);
  if (ec != std::errc{} || pid <= 0) return std::nullopt;
  return pid;
}

bool process_exists(pid_t pid) {
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

}  // namespace

std::optional<std::uint64_t> parse_meter_size(std::string_view text) {
  text = trim(text);
  if (text.empty() || text == "--") return std::nullopt;
  double multiplier = 1;
  switch (text.back()) {
    case 'k':
    case 'K':
      multiplier = 1024;
      break;
    case 'm':
    case 'M':
      multiplier = 1048576;
      break;
    case 'g':
    case 'G':
      multiplier = 1073741824;
      break;
    default:
      break;
  }
  if (multiplier != 1) text.remove_suffix(1);
  const auto value = parse_decimal(text);
  if (!value || !std::isfinite(*value) || *value < 0) return std::nullopt;
  return round_to_u64(*value * multiplier);
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_curl_meter_line(
    std::string_view line) {
  line = trim(line);
  if (line.empty() || line[0] == '%' || line.starts_with("Total") || line.starts_with("Dload")) {
    return std::nullopt;
  }
  const auto columns = split_space(line);
  if (columns.size() < 6) return std::nullopt;
  const auto total = parse_meter_size(columns[1]);
  const auto xferd = parse_meter_size(columns[5]);
  if (!total || *total == 0 || !xferd) return std::nullopt;
  return std::pair{std::min(*xferd, *total), *total};
}

std::optional<double> parse_progress_percent(std::string_view line) {
  line = trim(line);
  const auto percent = line.find('%');
  if (percent == std::string_view::npos) return std::nullopt;
  const auto pieces = split_space(line.substr(0, percent));
  if (pieces.empty()) return std::nullopt;
  const auto value = parse_decimal(pieces.back());
  if (!value || !(*value >= 0 && *value <= 100)) return std::nullopt;
  return *value;
}

std::optional<UploadFailure> parse_upload_failure(std::string_view body) {
  auto json = parse_json(body);
  if (!json) return std::nullopt;
  UploadFailure failure;
  if (!json->is_object()) return failure;
  const auto error = json->find("error");
  if (error == json->end() || error->is_null()) return failure;
  if (!error->is_object()) return std::nullopt;
  const auto message = error->find("message");
  if (message == error->end() || message->is_null()) return failure;
  if (!message->is_string()) return std::nullopt;
  failure.message = message->get<std::string>();
  return failure;
}

std::string read_curl_progress(int fd, const std::function<void(std::string)>& line) {
  std::string pending;
  std::string error_text;
  auto cut_lines = [&] {
    for (;;) {
      const auto end = pending.find_first_of("\r\n");
      if (end == std::string::npos) return;
      std::string text = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (!is_progress_line(text) && !trim(text).empty()) {
        error_text += text;
        error_text += '\n';
      }
      line(std::move(text));
    }
  };
  char buffer[kReadBlock];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const std::string_view block(buffer, static_cast<std::size_t>(n));
    for (std::size_t at = 0; at < block.size(); at += kDecodePiece) {
      pending += lossy_utf8(block.substr(at, kDecodePiece));
      cut_lines();
    }
    // A whole bar is given as it comes, not when the next one ends it.
    if (is_whole_bar(pending)) {
      line(std::move(pending));
      pending.clear();
    }
  }
  if (!trim(pending).empty()) {
    if (!is_progress_line(pending)) error_text += pending;
    line(std::move(pending));
  }
  return error_text;
}

std::expected<void, std::string> map_curl_outcome(const CurlOutcome& outcome,
                                                  std::string_view waiting_text,
                                                  std::string_view failure_text) {
  if (!outcome.exited_zero) {
    const std::string_view errors = outcome.error_text;
    if (contains(errors, "timed out") || contains(errors, "too slow")) {
      return std::unexpected(std::string(kUploadTimedOutText));
    }
    // Debian's curl says "Couldn't connect to server" (exit 7) for a refused connection.
    if (contains(errors, "Connection refused") || contains(errors, "Could not resolve") ||
        contains(errors, "Couldn't connect to server") || outcome.exit_code == 7) {
      return std::unexpected(std::string(waiting_text));
    }
    return std::unexpected(std::string(failure_text));
  }
  if (status_succeeded(outcome.standard_output)) return {};
  const auto failure = parse_upload_failure(outcome.body);
  if (failure && failure->message) return std::unexpected(shown_message(*failure->message));
  return std::unexpected(std::string(failure_text));
}

std::string form_file_value(const fs::path& file) {
  std::string value = "file=@\"";
  for (const char c : file.native()) {
    if (c == '"' || c == '\\') value += '\\';
    value += c;
  }
  value += "\";type=video/mp4";
  return value;
}

std::vector<std::string> curl_arguments(const UploadRequest& request, const fs::path& header_file,
                                        const fs::path& body_file) {
  return {
      "-q",  // first: no user configuration file
      "--show-error",
      "--progress-bar",
      "--connect-timeout",
      "15",
      "--speed-limit",
      "1024",
      "--speed-time",
      "60",
      "--max-time",
      "1800",
      "--max-filesize",
      format_uint(kMaxAnswerBytes),
      "--output",
      body_file.native(),
      "--write-out",
      "%{http_code}",
      "--header",
      "@" + header_file.native(),
      "--form",
      form_file_value(request.file),
      "--form-string",
      request.fields[0].name + "=" + request.fields[0].value,
      "--form-string",
      request.fields[1].name + "=" + request.fields[1].value,
      request.url,
  };
}

void upload_progress_callback(const library::ProgressSink& sink, std::uint64_t sent,
                              std::uint64_t total) {
  library::emit_recorder_progress(sink, library::ProgressPhase::up, sent, total, total, 0);
}

std::expected<void, std::string> run_curl_upload(const UploadRequest& request,
                                                 const UploadProgress& progress,
                                                 const CurlSetup& setup) {
  const auto failure = [&] { return std::unexpected(request.failure_text); };
  const auto report = [&](std::uint64_t sent, std::uint64_t total) {
    if (progress) progress(sent, total);
  };

  // The header file with the token, then the body file, each created new and private.
  const fs::path folder = temp_folder(setup);
  const std::string stem = "tavrin-upload-" + format_uint(static_cast<std::uint64_t>(::getpid())) +
                           "-" + format_uint(nanoseconds_since_epoch());
  const fs::path header_file = folder / (stem + ".txt");
  const fs::path body_file = folder / (stem + ".json");
  {
    Fd header(::open(header_file.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600));
    if (header.get() < 0) return failure();
    if (!write_all(header.get(), "Authorization: Bearer " + request.token + "\n")) {
      header.reset();
      ::unlink(header_file.c_str());
      return failure();
    }
  }
  TempFileGuard header_guard(header_file);
  {
    Fd body(::open(body_file.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600));
    if (body.get() < 0) return failure();
  }
  TempFileGuard body_guard(body_file);

  // The file's size, for the initial report and the percentages.
  struct stat info {};
  const std::uint64_t size =
      ::stat(request.file.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;

  auto child = spawn_curl(setup.program, curl_arguments(request, header_file, body_file));
  if (!child) return failure();
  Fd curl_output = child->take_stdout();

  // The first report, before curl has said anything: nothing sent yet.
  if (size != 0) report(0, size);

  const auto report_line = [&](std::string_view line) {
    if (const auto meter = parse_curl_meter_line(line)) {
      report(meter->first, meter->second);
    } else if (size != 0) {
      if (const auto percent = parse_progress_percent(line)) {
        const auto value = round_to_u64(*percent / 100.0 * static_cast<double>(size));
        report(std::min(value, size), size);
      }
    }
  };

  // The reader thread owns curl's error stream and shares only the channel with us.
  auto channel = std::make_shared<LineChannel>();
  auto error_text = std::make_shared<std::string>();
  std::thread reader;
  try {
    // The thread owns the stream; when it cannot be started, the stream is closed with it.
    reader = std::thread([channel, error_text, fd = child->take_stderr()] {
      *error_text =
          read_curl_progress(fd.get(), [&](std::string line) { channel->push(std::move(line)); });
    });
  } catch (const std::system_error&) {
    // No thread: stop curl rather than leave it writing into a pipe nobody reads.
    child->kill(SIGTERM);
    child->wait();
    return failure();
  }

  // Poll: report waiting lines at once, look at curl only when none is waiting.
  ExitStatus status;
  for (;;) {
    if (auto line = channel->pop()) {
      report_line(*line);
      continue;
    }
    if (const auto ended = child->try_wait()) {
      status = *ended;
      break;
    }
    std::this_thread::sleep_for(kPollInterval);
  }

  // Join the reader, then report what is still queued, in order.
  reader.join();
  while (auto line = channel->pop()) report_line(*line);

  // curl's status code from its standard output, its error text, and the answer's body.
  CurlOutcome outcome;
  outcome.standard_output = read_all(curl_output.get());
  curl_output.reset();
  outcome.exited_zero = status.success();
  outcome.exit_code = status.signal == 0 ? status.code : -1;
  outcome.error_text = std::move(*error_text);
  // Only an answer that is not a success is read: its message is the text the user sees.
  if (outcome.exited_zero && !status_succeeded(outcome.standard_output))
    outcome.body = read_answer_body(body_file);
  return map_curl_outcome(outcome, request.waiting_text, request.failure_text);
}

void remove_stale_upload_files(const CurlSetup& setup) {
  const fs::path folder = temp_folder(setup);
  std::unique_ptr<DIR, decltype(&closedir)> dir(::opendir(folder.c_str()), &closedir);
  if (!dir) return;
  const pid_t self = ::getpid();
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(dir.get())) {
    const auto owner = upload_file_owner(entry->d_name);
    // This process starts no upload before this runs, so its own id names files of the program
    // it replaced (a restart keeps the process id).
    if (!owner || (*owner != self && process_exists(*owner))) continue;
    struct stat st {};
    if (::fstatat(dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) stale.emplace_back(entry->d_name);
  }
  for (const auto& name : stale) ::unlinkat(dirfd(dir.get()), name.c_str(), 0);
}

}  // namespace tavrin::sync
