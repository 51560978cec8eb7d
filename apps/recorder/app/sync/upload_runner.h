// The one way the executable sends a file to the makers' web service: the system's curl program
// runs one multipart POST with a bearer token while its progress output becomes progress reports,
// and its outcome becomes success or exactly one user-facing text.
//
// The token never reaches a command line: it is written to a header file of our own (created new,
// mode 0600) that curl reads through "--header @file". curl is started with "-q" first, so a user's
// curl configuration cannot change the request (follow redirects, skip TLS checks, trace the
// token to a file, turn HTTP errors into exit codes). The response body goes to a file that we
// create ourselves (new, mode 0600), and it is bounded: curl refuses an answer announced larger
// than kMaxAnswerBytes and cannot write more than that, and the service's message reaches the page
// cut to kMaxServiceMessageBytes. Both files are removed before the runner returns.
//
// The runner checks none of its inputs: the upload commands validate the token, the file and the
// address first.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "library/progress.h"

namespace tavrin::sync {

inline constexpr std::string_view kUploadTimedOutText =
    "Cloud sync timed out. Your recording is saved on this computer; try Sync again.";

// The largest answer body curl takes from the web service; a larger one fails the upload with the
// failure text. An error answer is a short JSON object.
inline constexpr std::uint64_t kMaxAnswerBytes = 4u << 20;
// The longest service message the page is shown, in bytes; a longer one is cut at a character
// boundary and ends in "…".
inline constexpr std::size_t kMaxServiceMessageBytes = 1000;

struct FormField {
  std::string name;
  std::string value;  // sent literally ("--form-string")
};

struct UploadRequest {
  std::string url;    // passed to curl unchanged, as its last argument
  std::string token;  // the bearer token; reaches curl only through the header file
  std::filesystem::path file;
  std::array<FormField, 2> fields;
  std::string waiting_text;  // the web service cannot be reached: the file waits here
  std::string failure_text;  // every other failure without a message of the service
};

// Called on the runner's thread with the bytes sent and the total.
using UploadProgress = std::function<void(std::uint64_t sent, std::uint64_t total)>;

// Where the runner finds curl and puts its two files. Tests substitute a program of their own.
struct CurlSetup {
  std::filesystem::path program = "/usr/bin/curl";
  // The folder of the header and body files; nullopt: $TMPDIR when set, else "/tmp".
  std::optional<std::filesystem::path> temp_folder;
};

// Runs the upload and answers once curl has ended and both temporary files are gone.
std::expected<void, std::string> run_curl_upload(const UploadRequest& request,
                                                 const UploadProgress& progress,
                                                 const CurlSetup& setup = {});

// Removes the header and body files of uploads whose process no longer runs (a killed application
// leaves them, the token included): this user's regular files of the runner's name form in its
// temporary folder. Files of a running instance are left alone. Called once at start-up.
void remove_stale_upload_files(const CurlSetup& setup = {});

// The progress callback of both upload commands: "recorder-progress" phase "up" with done = sent
// and total = bytes = total.
void upload_progress_callback(const library::ProgressSink& sink, std::uint64_t sent,
                              std::uint64_t total);

// curl's full argument list after the program, in order (exposed for tests).
std::vector<std::string> curl_arguments(const UploadRequest& request,
                                        const std::filesystem::path& header_file,
                                        const std::filesystem::path& body_file);

// The "--form" value of the file part: the path in double quotes (backslash and double quote
// escaped by a backslash, so ";", "," and quotes in a name stay part of the path).
std::string form_file_value(const std::filesystem::path& file);

// One line of curl's progress meter: (min(Xferd, Total), Total) from columns 2 and 6.
std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_curl_meter_line(std::string_view line);
// The percentage (0 to 100) before the first "%" of a progress-bar line.
std::optional<double> parse_progress_percent(std::string_view line);
// A meter size such as "1024", "12.5k" or "2.0M" in bytes.
std::optional<std::uint64_t> parse_meter_size(std::string_view text);

// The web service's error body: the message when `error` is an object whose `message` is a
// string; nullopt inside when there is none; an outer nullopt when the body is malformed.
struct UploadFailure {
  std::optional<std::string> message;
};
std::optional<UploadFailure> parse_upload_failure(std::string_view body);

// Cuts curl's error stream into lines (at CR or LF), hands each to `line` and answers the error
// text: every line that is neither empty nor a progress line, each followed by a line feed (a last
// unterminated line without one). A progress bar is handed over as soon as it is whole, before the
// CR that begins the next. Reads `fd` to its end; does not close it.
std::string read_curl_progress(int fd, const std::function<void(std::string)>& line);

// How curl ended.
struct CurlOutcome {
  bool exited_zero = false;
  int exit_code = -1;  // -1 when killed by a signal
  std::string error_text;
  std::string standard_output;
  std::string body;
};
// Maps an outcome to success or the one text the user sees.
std::expected<void, std::string> map_curl_outcome(const CurlOutcome& outcome,
                                                  std::string_view waiting_text,
                                                  std::string_view failure_text);

}  // namespace tavrin::sync
