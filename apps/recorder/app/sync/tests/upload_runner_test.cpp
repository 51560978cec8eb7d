/*
 * Tests run_curl_upload, which sends a file and form fields through a curl child process, and the
 * parsing helpers behind it. HTTP cases run real curl against a LoopbackServer; others run shell
 * scripts from fake_curl that record curl's arguments and header file and print a chosen error
 * text, status and exit code, so the mapping can be checked without a network. Every run goes
 * through run(), which clears events_ and gives the runner temp_ as its folder, so
 * temp_folder_empty shows the runner removed its header and body files. Later tests cover clean-up
 * after a killed process and the reader that splits curl's error stream.
 */
#include "sync/upload_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "loopback_server.h"
#include "tavrin/test_support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace tavrin::sync;
using tavrin::sync::testing::LoopbackServer;
using tavrin::testing::TempFolder;

// The path of a segment upload; requests are checked to start with it.
constexpr std::string_view kPath = "/api/artworks/0f8fad5b-d9cb-469f-a165-70867728950e/segment";
// Distinctive enough that finding it inside any curl argument is unambiguous.
const std::string kToken = "token-abcdefghijklmnopqrstuvwxyz-0123456789";
// Arbitrary texts, so each test can tell which of the two answers the runner chose.
constexpr std::string_view kWaiting = "waiting text";
constexpr std::string_view kFailure = "failure text";

// One progress report: bytes sent and the total they are out of.
struct Event {
  std::uint64_t sent;
  std::uint64_t total;
  bool operator==(const Event&) const = default;
};

class UploadRunnerTest : public ::testing::Test {
 protected:
  // A request with two form fields; waiting_text and failure_text are what the runner returns for
  // an unreachable service and for other failures.
  UploadRequest request(std::string url, fs::path file) const {
    return UploadRequest{
        .url = std::move(url),
        .token = kToken,
        .file = std::move(file),
        .fields = {FormField{"manifest", "{\"a\":1}"}, FormField{"signature", "c2lnbmF0dXJl"}},
        .waiting_text = std::string(kWaiting),
        .failure_text = std::string(kFailure)};
  }

  // The default program is the system curl; tests pass a script path instead to control curl's
  // output.
  std::expected<void, std::string> run(const UploadRequest& r, fs::path program = "/usr/bin/curl") {
    events_.clear();
    return run_curl_upload(
        r,
        [this](std::uint64_t sent, std::uint64_t total) {
          events_.push_back({sent, total});
        },
        CurlSetup{.program = std::move(program), .temp_folder = temp_.path()});
  }

  // Our two files are gone once the runner has answered.
  bool temp_folder_empty() const { return fs::is_empty(temp_.path()); }

  // A stand-in for curl that records its arguments and the header file it was given, writes
  // `error_output` to its error stream and `status_code` to standard output, and exits with
  // `exit_code`.
  fs::path fake_curl(std::string_view error_output, int exit_code,
                     std::string_view status_code = "") {
    // Inside sh single quotes nothing can be escaped, so each ' becomes '\'' (close the quote, an
    // escaped quote, reopen): it's turns into it'\''s.
    const auto quoted = [](std::string_view text) {  // inside sh single quotes
      std::string out;
      for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
      return out;
    };
    // The script writes each argument on its own line, takes the argument after --header without
    // its leading @ as the header file's path, saves that file's octal mode and contents, then
    // prints error_output to its error stream and status_code to standard output. error_output is
    // printf's format, so callers write a newline as backslash-n and a percent sign as %%.
    const fs::path script = files_.path() / "curl";
    std::ofstream(script) << "#!/bin/sh\n"
                          << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '"
                          << (files_.path() / "argv.txt").native() << "'\n"
                          << "prev=; for a in \"$@\"; do [ \"$prev\" = --header ] && h=\"${a#@}\";"
                          << " prev=\"$a\"; done\n"
                          << "stat -c %a \"$h\" > '" << (files_.path() / "mode.txt").native()
                          << "'\n"
                          << "cat \"$h\" > '" << (files_.path() / "header.txt").native() << "'\n"
                          << "printf '" << quoted(error_output) << "' >&2\n"
                          << "printf '" << status_code << "'\n"
                          << "exit " << exit_code << "\n";
    // The runner executes the script directly, so its owner needs the execute bit.
    fs::permissions(script, fs::perms::owner_all);
    return script;
  }

  // The arguments saved by the last fake_curl run, one per line.
  std::vector<std::string> fake_argv() const {
    std::ifstream in(files_.path() / "argv.txt");
    std::vector<std::string> args;
    for (std::string line; std::getline(in, line);) args.push_back(line);
    return args;
  }

  TempFolder temp_;   // the runner's temporary folder
  TempFolder files_;  // the files sent and the fake curl
  // Reports from the latest run() only.
  std::vector<Event> events_;
};

// Real curl uploads 3 MiB to a server answering 201; the test checks the request line, the bearer
// header, the file part with its name and type, both fields and the progress sequence.
TEST_F(UploadRunnerTest, SendsTheFormWithTheTokenInTheHeaderAndReportsProgress) {
  LoopbackServer server;
  server.respond(
      {.status = 201, .body = "{\"data\":{}}", .read_pause = std::chrono::milliseconds(5)});
  const std::string content(3 * 1024 * 1024, 'v');
  const fs::path file = files_.write("1712345678901.mp4", content);

  ASSERT_TRUE(run(request(server.url(kPath), file)).has_value());

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].head.starts_with("POST " + std::string(kPath) + " HTTP/1.1\r\n"));
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + kToken);
  const std::string& body = requests[0].body;
  EXPECT_NE(body.find("name=\"file\"; filename=\"1712345678901.mp4\"\r\nContent-Type: video/mp4"),
            std::string::npos);
  EXPECT_NE(body.find(content), std::string::npos);
  EXPECT_NE(body.find("name=\"manifest\"\r\n\r\n{\"a\":1}\r\n"), std::string::npos);
  EXPECT_NE(body.find("name=\"signature\"\r\n\r\nc2lnbmF0dXJl\r\n"), std::string::npos);

  // (0, size) first, then curl's own reports, never going back, ending at the whole file.
  const std::uint64_t size = content.size();
  // At least the opening and closing reports; every report between keeps the total fixed and never
  // lowers sent.
  ASSERT_GE(events_.size(), 2u);
  EXPECT_EQ(events_.front(), (Event{0, size}));
  EXPECT_EQ(events_.back(), (Event{size, size}));
  for (std::size_t i = 1; i < events_.size(); ++i) {
    EXPECT_EQ(events_[i].total, size);
    EXPECT_GE(events_[i].sent, events_[i - 1].sent);
  }
  // Header and body files are gone after success.
  EXPECT_TRUE(temp_folder_empty());
}

// Quotes, a semicolon, type=, a comma and a backslash in the name are characters with meaning in
// curl's form syntax; the upload still succeeds and the content arrives as a video/mp4 part.
TEST_F(UploadRunnerTest, AFileNameWithQuotesAndSeparatorsIsSentWhole) {
  LoopbackServer server;
  const fs::path file = files_.write("a \"b\";type=text,c\\d.mp4", "movie");
  ASSERT_TRUE(run(request(server.url(kPath), file)).has_value());
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].body.find("Content-Type: video/mp4\r\n\r\nmovie\r\n"), std::string::npos);
}

// Any 2xx is success whatever the body. Otherwise a string error.message in a JSON body is
// returned as is, even when empty; a null error, an error without a message or a non-JSON body
// gives the failure text. A 302 gives the failure text because it is not followed, while a 300
// with a message returns that message.
TEST_F(UploadRunnerTest, HttpAnswersMapToTheServiceMessageOrTheFailureText) {
  struct Case {
    int status;
    std::string body;
    std::optional<std::string> error;  // nullopt: success
  };
  const Case cases[] = {
      {200, "not even json", std::nullopt},
      {204, "", std::nullopt},
      {299, "", std::nullopt},
      {400, R"({"error":{"message":"That manifest is not valid.","code":7},"x":[1]})",
       "That manifest is not valid."},
      {409, R"({"error":{"message":""}})", ""},
      {401, R"({"error":null})", std::string(kFailure)},
      {500, R"({"error":{}})", std::string(kFailure)},
      {500, "<html>gateway</html>", std::string(kFailure)},
      {503, "", std::string(kFailure)},
      {302, "", std::string(kFailure)},  // redirects are not followed
      {300, R"({"error":{"message":"Moved."}})", "Moved."},
  };
  LoopbackServer server;
  const fs::path file = files_.write("1.mp4", "movie");
  for (const auto& c : cases) {
    server.respond({.status = c.status, .body = c.body});
    const auto answer = run(request(server.url(kPath), file));
    if (c.error) {
      EXPECT_EQ(answer, std::unexpected(*c.error)) << c.status << " " << c.body;
    } else {
      EXPECT_TRUE(answer.has_value()) << c.status;
    }
  }
  // One request per case, so the runner never retries.
  EXPECT_EQ(server.requests().size(), std::size(cases));
  EXPECT_TRUE(temp_folder_empty());
}

TEST_F(UploadRunnerTest, AHugeAnswerIsCutOffAndALongMessageIsShortened) {
  // An error answer far larger than any message, with and without its length announced: curl
  // stops taking it, nothing of it stays, and the user sees the failure text.
  const std::string huge = R"({"error":{"message":")" + std::string(24u << 20, 'x') + R"("}})";
  LoopbackServer server;
  const fs::path file = files_.write("1.mp4", "movie");
  // About 24 MiB of message inside an otherwise valid error body, sent with a Content-Length and
  // then chunked, so the cut-off does not rest on an announced length.
  for (const bool chunked : {false, true}) {
    server.respond({.status = 500, .body = huge, .chunked = chunked});
    EXPECT_EQ(run(request(server.url(kPath), file)), std::unexpected(std::string(kFailure)))
        << "chunked " << chunked;
    // The 8 MiB above kMaxAnswerBytes is slack for what the server had already written when curl
    // stopped taking the answer.
    EXPECT_LE(server.answer_bytes_sent(), kMaxAnswerBytes + (8u << 20)) << "chunked " << chunked;
    EXPECT_TRUE(temp_folder_empty());
  }
  // A message that fits the answer but not the page: cut at a character, with "…" at its end.
  const std::string long_message = std::string(996, 'y') + "é" + std::string(4000, 'z');
  // 996 y's, then é as two bytes, then 4000 z's: with the ellipsis added, the cut drops é whole
  // rather than split its bytes, leaving the 996 y's and the ellipsis.
  server.respond({.status = 400, .body = R"({"error":{"message":")" + long_message + R"("}})"});
  const auto answer = run(request(server.url(kPath), file));
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), std::string(996, 'y') + "…");
  // The shortened text, with its three-byte ellipsis, stays within kMaxServiceMessageBytes.
  EXPECT_LE(answer.error().size(), kMaxServiceMessageBytes);
}

// Real curl to a port nothing listens on: a refused connection gives the waiting text.
TEST_F(UploadRunnerTest, ARefusedConnectionAnswersTheWaitingText) {
  const fs::path file = files_.write("1.mp4", "movie");
  const std::string url =
      "http://127.0.0.1:" + std::to_string(tavrin::sync::testing::closed_port()) +
      std::string(kPath);
  EXPECT_EQ(run(request(url, file)), std::unexpected(std::string(kWaiting)));
  EXPECT_TRUE(temp_folder_empty());
}

// Exit 28 gives the time-out text only when the error text says timed out or too slow, and the
// match is case-sensitive, so Timed Out falls to the failure text. Exits 6 and 7, an unresolved
// host and a refused connection, give the waiting text; 35 and 2 give the failure text.
TEST_F(UploadRunnerTest, CurlsErrorsMapToTheTimeOutWaitingAndFailureTexts) {
  struct Case {
    std::string error_output;
    int exit_code;
    std::string answer;
  };
  const std::string timed_out(kUploadTimedOutText);
  const Case cases[] = {
      {"curl: (28) Operation timed out after 1800001 milliseconds\\n", 28, timed_out},
      {"curl: (28) Operation too slow. Less than 1024 bytes/sec transferred\\n", 28, timed_out},
      {"curl: (6) Could not resolve host: tavrin.example\\n", 6, std::string(kWaiting)},
      {"curl: (7) Failed to connect: Connection refused\\n", 7, std::string(kWaiting)},
      {"curl: (7) Failed to connect to 127.0.0.1 port 9: Couldn't connect to server\\n", 7,
       std::string(kWaiting)},
      {"curl: (35) TLS handshake failed\\n", 35, std::string(kFailure)},
      {"curl: (28) Operation Timed Out\\n", 28, std::string(kFailure)},
      {"", 2, std::string(kFailure)},
  };
  const fs::path file = files_.write("1.mp4", "movie");
  for (const auto& c : cases) {
    const auto program = fake_curl(c.error_output, c.exit_code);
    // Port 9 is never contacted, since the script answers at once.
    EXPECT_EQ(run(request("http://127.0.0.1:9/x", file), program), std::unexpected(c.answer))
        << c.error_output;
  }
  EXPECT_TRUE(temp_folder_empty());
}

// The token appears in no argument; it reaches curl only inside the header file, which the script
// finds after --header and reports as mode 600 holding one Authorization line.
TEST_F(UploadRunnerTest, TheTokenReachesCurlOnlyThroughAPrivateHeaderFile) {
  const fs::path file = files_.write("take \"1\".mp4", "movie");
  const auto program = fake_curl("", 0, "201");
  const std::string url = "http://127.0.0.1:3000" + std::string(kPath);
  ASSERT_TRUE(run(request(url, file), program).has_value());

  const auto args = fake_argv();
  // Twenty-six arguments in all; only the positions checked below are fixed by this test.
  ASSERT_EQ(args.size(), 26u);
  EXPECT_EQ(args.front(), "-q");  // before anything else: no user configuration
  EXPECT_EQ(args.back(), url);
  for (const auto& arg : args) EXPECT_EQ(arg.find(kToken), std::string::npos) << arg;
  // Arguments 1 to 12: a 15 s connection time-out, abort when below 1024 bytes per second for 60
  // s, at most 1800 s overall, and an answer of at most 4194304 bytes.
  const std::vector<std::string> fixed(args.begin() + 1, args.begin() + 13);
  EXPECT_EQ(fixed, (std::vector<std::string>{"--show-error", "--progress-bar", "--connect-timeout",
                                             "15", "--speed-limit", "1024", "--speed-time", "60",
                                             "--max-time", "1800", "--max-filesize", "4194304"}));
  EXPECT_EQ(args[13], "--output");
  // The answer goes to a file in the runner's folder named tavrin-upload-…json.
  EXPECT_TRUE(args[14].starts_with((temp_.path() / "tavrin-upload-").native()));
  EXPECT_TRUE(args[14].ends_with(".json"));
  EXPECT_EQ(args[17], "--header");
  // The header file shares that name's stem: dropping json and adding txt turns x.json into x.txt,
  // passed with curl's @ file syntax.
  EXPECT_EQ(args[18], "@" + args[14].substr(0, args[14].size() - 4) + "txt");
  // The path sits in double quotes with its own quotes backslash-escaped, and the type follows the
  // closing quote.
  EXPECT_EQ(args[20],
            "file=@\"" + (files_.path() / "take \\\"1\\\".mp4").native() + "\";type=video/mp4");
  EXPECT_EQ(args[22], "manifest={\"a\":1}");
  EXPECT_EQ(args[24], "signature=c2lnbmF0dXJl");

  std::ifstream mode(files_.path() / "mode.txt");
  std::string mode_text;
  mode >> mode_text;
  // Readable and writable by the owner only.
  EXPECT_EQ(mode_text, "600");
  std::stringstream header;
  header << std::ifstream(files_.path() / "header.txt").rdbuf();
  EXPECT_EQ(header.str(), "Authorization: Bearer " + kToken + "\n");
  // Both files are removed once the runner answers, even when curl is a script.
  EXPECT_TRUE(temp_folder_empty());
}

TEST_F(UploadRunnerTest, ProgressLinesBecomeReportsOfTheFileSize) {
  const fs::path file = files_.write("1.mp4", "12345678");  // 8 bytes
  const auto program = fake_curl(
      "\\r##       12.5 %%\\r#####   50.0%%\\r  2  1000    0     0    2  20      0     5\\n"
      "######## 100.0%%\\n",
      0, "200");
  ASSERT_TRUE(run(request("http://127.0.0.1:9/x", file), program).has_value());
  // For the 8-byte file: (0,8) comes first; 12.5% of 8 is 1 and 50% is 4; the meter line gives its
  // sixth column 20 over its second column 1000; 100.0% gives (8,8).
  EXPECT_EQ(events_, (std::vector<Event>{{0, 8}, {1, 8}, {4, 8}, {20, 1000}, {8, 8}}));

  // Without a readable size: no first report and no percentages, but meter lines still count.
  ASSERT_TRUE(run(request("http://127.0.0.1:9/x", files_.path() / "gone.mp4"), program));
  // The script never reads the file, so the missing path does not stop the run; only the meter
  // line, which carries its own total, yields a report.
  EXPECT_EQ(events_, (std::vector<Event>{{20, 1000}}));
}

// The temporary folder does not exist, so the header file cannot be made: the runner answers the
// failure text, and the absent argv.txt shows the script never ran.
TEST_F(UploadRunnerTest, NothingIsSentWhenTheHeaderFileCannotBeMade) {
  const fs::path file = files_.write("1.mp4", "movie");
  const auto program = fake_curl("", 0, "201");
  auto answer =
      run_curl_upload(request("http://127.0.0.1:9/x", file), {},
                      CurlSetup{.program = program, .temp_folder = files_.path() / "missing"});
  EXPECT_EQ(answer, std::unexpected(std::string(kFailure)));
  EXPECT_FALSE(fs::exists(files_.path() / "argv.txt"));

  // A program that cannot be started.
  answer = run(request("http://127.0.0.1:9/x", file), files_.path() / "no-such-curl");
  // An unstartable program also maps to the failure text, and the temporary files are still
  // removed.
  EXPECT_EQ(answer, std::unexpected(std::string(kFailure)));
  EXPECT_TRUE(temp_folder_empty());
}

TEST_F(UploadRunnerTest, CurlGetsNoOpenFileOfTheApplication) {
  // A file the application holds open without close-on-exec, at a number no shell uses itself.
  const int opened = ::open(files_.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(opened, 0);
  // F_DUPFD gives the lowest free number from 100 up, and the copy does not carry close-on-exec,
  // so it reaches curl unless the runner closes it in the child.
  const int held = ::fcntl(opened, F_DUPFD, 100);
  ::close(opened);
  ASSERT_GE(held, 100);
  const fs::path listing = files_.path() / "fds.txt";
  const fs::path script = files_.path() / "listing-curl";
  // The script lists its own open descriptors into fds.txt and prints 201 so the run counts as a
  // success.
  std::ofstream(script) << "#!/bin/sh\nls /proc/$$/fd > '" << listing.native() << "'\nprintf 201\n";
  fs::permissions(script, fs::perms::owner_all);

  const auto answer = run(request("http://127.0.0.1:9/x", files_.write("1.mp4", "movie")), script);
  ::close(held);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  std::ifstream in(listing);
  std::vector<std::string> descriptors;
  for (std::string line; std::getline(in, line);) descriptors.push_back(line);
  ASSERT_GE(descriptors.size(), 3u);  // its standard streams, and the shell's own script
  // The held number must not be among the script's descriptors.
  EXPECT_EQ(std::ranges::count(descriptors, std::to_string(held)), 0)
      << "curl inherited descriptor " << held;
}

// Whether `pid` (a child of this process) ended within `limit`; its status in `status`.
bool ends_within(pid_t pid, std::chrono::milliseconds limit, int& status) {
  // Polls without blocking every 20 ms and returns true once waitpid reaps the child before the
  // deadline; status is filled only then.
  for (auto deadline = std::chrono::steady_clock::now() + limit;
       std::chrono::steady_clock::now() < deadline;) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// A forked child plays the application and starts an upload whose script records its process id
// and sleeps. The test kills the child with SIGKILL and expects the script to end by a signal
// within 10 s, then finds the two upload files left behind and removes them with
// remove_stale_upload_files.
TEST_F(UploadRunnerTest, AKilledApplicationTakesCurlWithItAndItsFilesGoAtTheNextStart) {
  // This process adopts the orphans, so it can see how curl ends.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  // Turns the subreaper role off when the test ends, also after a failed ASSERT returns early, so
  // later tests are unaffected.
  struct NoSubreaper {
    ~NoSubreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
  } no_subreaper;
  const fs::path file = files_.write("1.mp4", "movie");
  const fs::path pid_file = files_.path() / "curl.pid";
  const fs::path script = files_.path() / "slow-curl";
  // The id is written to a .new file and renamed, so the reader never sees a partial number; exec
  // keeps that id for sleep.
  std::ofstream(script) << "#!/bin/sh\necho $$ > '" << pid_file.native() << ".new'\nmv '"
                        << pid_file.native() << ".new' '" << pid_file.native()
                        << "'\nexec sleep 60\n";
  fs::permissions(script, fs::perms::owner_all);

  const pid_t app = ::fork();
  ASSERT_GE(app, 0);
  // In the child, run_curl_upload blocks on the sleeping script until the child is killed; _exit
  // ends the copy without running its destructors or exit handlers.
  if (app == 0) {
    (void)run_curl_upload(request("http://127.0.0.1:9/x", file), {},
                          CurlSetup{.program = script, .temp_folder = temp_.path()});
    ::_exit(0);
  }
  pid_t curl = 0;
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       curl == 0 && std::chrono::steady_clock::now() < deadline;) {
    // A missing or empty file leaves curl at 0, so the loop waits and tries again for up to 20 s.
    std::ifstream(pid_file) >> curl;
    if (curl == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_GT(curl, 0);
  ::kill(app, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(app, &status, 0), app);

  // SIGKILL lets the application run no clean-up of its own, so curl has to end through what the
  // runner arranged when starting it.
  const bool ended = ends_within(curl, std::chrono::seconds(10), status);
  // A survivor is killed and reaped here so it does not outlive the test.
  if (!ended) {
    ::kill(curl, SIGKILL);
    ::waitpid(curl, &status, 0);
  }
  ASSERT_TRUE(ended) << "curl outlived the application";
  EXPECT_TRUE(WIFSIGNALED(status));

  // The killed upload's header file (with the token) and body file are still there; the next
  // start removes them.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(temp_.path())) left.push_back(e.path().filename());
  // The header and body files of the killed run remain, named after the killed child's process id.
  ASSERT_EQ(left.size(), 2u);
  EXPECT_TRUE(left[0].starts_with("tavrin-upload-" + std::to_string(app) + "-"));
  remove_stale_upload_files(CurlSetup{.temp_folder = temp_.path()});
  EXPECT_TRUE(temp_folder_empty());
}

// Only regular files named tavrin-upload-<pid>-<digits> with .txt or .json whose pid no longer
// runs are removed, this process's own id included. A running parent's files, other extensions, a
// missing counter, extra characters and other prefixes stay, as do a symlink and a directory with
// matching names and the symlink's target.
TEST_F(UploadRunnerTest, StartUpRemovesOnlyUploadFilesOfEndedProcesses) {
  // A process id that is surely free: a child that has ended and been reaped.
  const pid_t gone = ::fork();
  // A reaped child's id is one no process holds right now.
  ASSERT_GE(gone, 0);
  if (gone == 0) ::_exit(0);
  int status = 0;
  ASSERT_EQ(::waitpid(gone, &status, 0), gone);
  // The parent is a running process other than this one.
  const std::string dead = std::to_string(gone), live = std::to_string(::getppid()),
                    self = std::to_string(::getpid());
  struct Case {
    std::string name;
    bool removed;
  } cases[] = {
      {"tavrin-upload-" + dead + "-1700000000000000000.txt", true},
      {"tavrin-upload-" + dead + "-1700000000000000000.json", true},
      // This process starts no upload before the clean-up: its id names the program it replaced.
      {"tavrin-upload-" + self + "-1.txt", true},
      {"tavrin-upload-" + live + "-1.txt", false},  // another running instance's
      {"tavrin-upload-" + dead + "-1.mp4", false},
      {"tavrin-upload-" + dead + ".txt", false},
      {"tavrin-upload-x" + dead + "-1.txt", false},
      {"other-" + dead + "-1.txt", false},
  };
  for (const auto& c : cases) std::ofstream(temp_.path() / c.name) << "Authorization: Bearer x\n";
  const std::string link = "tavrin-upload-" + dead + "-2.txt";
  // A symlink with a matching name must be kept, and its target is not touched.
  fs::create_symlink(files_.write("target", "keep"), temp_.path() / link);
  const std::string folder = "tavrin-upload-" + dead + "-3.json";
  fs::create_directory(temp_.path() / folder);

  remove_stale_upload_files(CurlSetup{.temp_folder = temp_.path()});
  for (const auto& c : cases) EXPECT_EQ(fs::exists(temp_.path() / c.name), !c.removed) << c.name;
  EXPECT_TRUE(fs::is_symlink(temp_.path() / link));
  EXPECT_TRUE(fs::is_directory(temp_.path() / folder));
  EXPECT_TRUE(fs::exists(files_.path() / "target"));
}

// Sizes as curl's meter prints them: K, k, M and G are powers of 1024, so 1.5K is 1.5 × 1024 =
// 1536; fractions round to the nearest byte (0.4 gives 0, 0.5 gives 1); a plus sign, -0 and
// exponents parse. Empty text, other suffixes, negatives, inf, nan and 1e400, which overflows a
// double, give nothing, while 1e30 is finite and clamps to the largest uint64.
TEST(UploadRunnerParsing, MeterSizes) {
  const std::pair<std::string_view, std::optional<std::uint64_t>> cases[] = {
      {"1024", 1024},
      {" 12k ", 12288},
      {"1.5K", 1536},
      {"2.0M", 2097152},
      {"1G", 1073741824},
      {"0.4", 0},
      {"0.5", 1},
      {"+3", 3},
      {"-0", 0},
      {"1e3", 1000},
      {"", std::nullopt},
      {"--", std::nullopt},
      {"-1", std::nullopt},
      {"k", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
      {"12x", std::nullopt},
      {"1T", std::nullopt},
      {"1e400", std::nullopt},
      {"1e30", std::numeric_limits<std::uint64_t>::max()},
  };
  for (const auto& [text, size] : cases) EXPECT_EQ(parse_meter_size(text), size) << text;
}

TEST(UploadRunnerParsing, MeterLinesAndPercentages) {
  using Pair = std::pair<std::uint64_t, std::uint64_t>;
  // Eight columns; the report is the sixth (uploaded bytes) over the second (total): 500 of 1000.
  EXPECT_EQ(parse_curl_meter_line("100  1000  100  20  0  500  0  50 --:--:--"), (Pair{500, 1000}));
  // A sent count above the total, 2.0M over 1.0M, is clamped to the total.
  EXPECT_EQ(parse_curl_meter_line(" 50 1.0M 0 0 50 2.0M 0 1k"), (Pair{1048576, 1048576}));
  EXPECT_EQ(parse_curl_meter_line("0 0 0 0 0 0 0 0"), std::nullopt);     // Total 0
  EXPECT_EQ(parse_curl_meter_line("0 -- 0 0 0 0 0 0"), std::nullopt);    // Total unknown
  EXPECT_EQ(parse_curl_meter_line("1 2 3 4 5"), std::nullopt);           // five columns
  EXPECT_EQ(parse_curl_meter_line("% Total % Received"), std::nullopt);  // header lines
  EXPECT_EQ(parse_curl_meter_line("Dload Upload Total Spent Left Speed"), std::nullopt);
  EXPECT_EQ(parse_curl_meter_line(""), std::nullopt);

  // The number before a percent sign, spaces allowed between, must lie in 0 to 100.
  EXPECT_EQ(parse_progress_percent("\r####   12.5%"), 12.5);
  EXPECT_EQ(parse_progress_percent("### 12.5 %"), 12.5);
  // The first percent sign decides, so the later 3% is ignored.
  EXPECT_EQ(parse_progress_percent("100.0% left 3%"), 100.0);
  EXPECT_EQ(parse_progress_percent("100.1%"), std::nullopt);
  EXPECT_EQ(parse_progress_percent("-1%"), std::nullopt);
  EXPECT_EQ(parse_progress_percent("nan%"), std::nullopt);
  EXPECT_EQ(parse_progress_percent("%"), std::nullopt);
  EXPECT_EQ(parse_progress_percent("no percent"), std::nullopt);
}

// A JSON body yields a failure whose message is present only for a string error.message; a null
// error, a null message and an array give no message. An error string, a numeric message, a
// duplicated key, trailing text or an empty body give no parse at all.
TEST(UploadRunnerParsing, ErrorBodies) {
  EXPECT_EQ(parse_upload_failure(R"({"x":1,"error":{"message":"No."}})")->message, "No.");
  EXPECT_EQ(parse_upload_failure(R"({"error":null})")->message, std::nullopt);
  EXPECT_EQ(parse_upload_failure(R"({"error":{"message":null}})")->message, std::nullopt);
  // Valid JSON that is not an object still parses, without a message.
  EXPECT_EQ(parse_upload_failure("[1]")->message, std::nullopt);
  EXPECT_EQ(parse_upload_failure(R"({"error":"No."})"), std::nullopt);
  EXPECT_EQ(parse_upload_failure(R"({"error":{"message":3}})"), std::nullopt);
  EXPECT_EQ(parse_upload_failure(R"({"error":{"message":"a","message":"b"}})"), std::nullopt);
  EXPECT_EQ(parse_upload_failure(R"({"error":{"message":"a"}} x)"), std::nullopt);
  EXPECT_EQ(parse_upload_failure(""), std::nullopt);
}

// Success needs curl's written status to be a 2xx number, allowing surrounding white space and a
// plus sign; 000, other ranges, empty text, letters, a minus and out-of-range numbers fail.
TEST(UploadRunnerParsing, StatusCodesOfASuccessfulTransfer) {
  const std::pair<std::string_view, bool> cases[] = {
      {" 201\n", true}, {"+204", true}, {"200", true},  {"000", false},   {"199", false},
      {"300", false},   {"", false},    {"2x0", false}, {"65736", false}, {"-200", false},
  };
  for (const auto& [code, success] : cases) {
    CurlOutcome outcome{.exited_zero = true, .exit_code = 0, .standard_output = std::string(code)};
    EXPECT_EQ(map_curl_outcome(outcome, kWaiting, kFailure).has_value(), success) << code;
  }
  // Both a time-out and a refusal: the time-out wins.
  CurlOutcome both{.exit_code = 28, .error_text = "Connection refused ... timed out\n"};
  // With exit 28 the time-out text is chosen even though the error text also mentions a refused
  // connection.
  EXPECT_EQ(map_curl_outcome(both, kWaiting, kFailure),
            std::unexpected(std::string(kUploadTimedOutText)));
  // Exit 7 counts as refused whatever curl said.
  CurlOutcome refused{.exit_code = 7, .error_text = "curl: (7) something\n"};
  // Exit 7 maps to the waiting text from the exit code alone.
  EXPECT_EQ(map_curl_outcome(refused, kWaiting, kFailure), std::unexpected(std::string(kWaiting)));
}

// Feeds `chunks` through a pipe to read_curl_progress and collects its lines and error text.
std::pair<std::vector<std::string>, std::string> read_through_pipe(
    const std::vector<std::string>& chunks) {
  // A writer thread sends each chunk with a 20 ms pause, so the reader gets them as separate
  // reads, then closes its end to give end of file.
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  std::thread writer([&] {
    for (const auto& chunk : chunks) {
      (void)!::write(fds[1], chunk.data(), chunk.size());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::close(fds[1]);
  });
  std::vector<std::string> lines;
  std::string errors = read_curl_progress(fds[0], [&](std::string l) { lines.push_back(l); });
  writer.join();
  ::close(fds[0]);
  return {lines, errors};
}

// CR and LF both end a line, so CR LF gives the line and an empty one, and a leading CR another
// empty one; text without an ending joins the next chunk. The error text keeps the header line and
// the curl message but drops bars and blank or white-space lines, each kept line ending in LF
// except an unterminated last one.
TEST(UploadRunnerReader, CutsLinesAndCollectsTheErrorText) {
  const auto [lines, errors] =
      read_through_pipe({"  % Total    % Received\r\n", "\r###  10.0%\r####",
                         "  20.0%\ncurl: (7) Couldn't", " connect to server\n   \n", "last words"});
  EXPECT_EQ(lines, (std::vector<std::string>{"  % Total    % Received", "", "", "###  10.0%",
                                             "####  20.0%", "curl: (7) Couldn't connect to server",
                                             "   ", "last words"}));
  EXPECT_EQ(errors, "  % Total    % Received\ncurl: (7) Couldn't connect to server\nlast words");

  // A remainder of white space is dropped.
  const auto [tail_lines, tail_errors] = read_through_pipe({"a\n", "  \t"});
  // The terminated a keeps its LF; the white-space tail yields neither a line nor error text.
  EXPECT_EQ(tail_lines, (std::vector<std::string>{"a"}));
  EXPECT_EQ(tail_errors, "a\n");
}

TEST(UploadRunnerReader, GivesABarAsItIsWrittenNotWhenTheNextOneBeginsIt) {
  // curl writes a bar after a CR and the next CR only when the share changes: on a slow link, with
  // the file taken into the socket's buffer at once, the one bar stands until the upload ends.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // seen is set by the reader's callback and ended by the writer just before its second write;
  // each recorded line keeps ended as the callback saw it.
  std::atomic<bool> seen{false};
  std::atomic<bool> ended{false};
  std::thread writer([&] {
    (void)!::write(fds[1], "\r####   6.2%", 12);
    // The writer holds back the next bar for up to 2 s until the first is delivered, so a reader
    // that waited for the next CR would deliver it only with ended true.
    for (int i = 0; i < 200 && !seen; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ended = true;
    (void)!::write(fds[1], "\r#####   7.5%\n", 14);
    ::close(fds[1]);
  });
  std::vector<std::pair<std::string, bool>> lines;
  read_curl_progress(fds[0], [&](std::string l) {
    // Empty lines from the leading CRs are left out of the record.
    if (l == "####   6.2%") seen = true;
    if (!l.empty()) lines.emplace_back(l, ended.load());
  });
  writer.join();
  ::close(fds[0]);
  // The first bar arrived before the writer went on.
  EXPECT_EQ(lines, (std::vector<std::pair<std::string, bool>>{{"####   6.2%", false},
                                                              {"#####   7.5%", true}}));
}

TEST(UploadRunnerReader, ACharacterSplitAcrossPiecesBecomesReplacementCharacters) {
  // "é" is two bytes; its first byte ends one 256-byte piece, its second starts the next.
  std::string text(255, 'x');
  // 255 x's, then é's two bytes, then LF: the first byte of é is byte 256, the end of the first
  // piece.
  text += "\xC3\xA9\n";
  const auto [lines, errors] = read_through_pipe({text});
  ASSERT_EQ(lines.size(), 1u);
  // Each half of é is invalid alone and becomes U+FFFD, written EF BF BD, so the line ends in two
  // of them.
  EXPECT_EQ(lines[0], std::string(255, 'x') + "\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
