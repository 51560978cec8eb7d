// The window list of the real capture library under the virtual display, as the executable reads
// it, and `--list-windows` on the command line: of a small program that answers it like the
// executable does, and of the executable itself once it is built.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "jpeg_probe.h"
#include "permissions/permissions.h"
#include "tavrin/base/encoding.h"
#include "tavrin/base/json.h"
#include "tavrin/base/process.h"
#include "tavrin/test_support/temp_folder.h"
#include "window_list_test_windows.h"

namespace {

using namespace tavrin::permissions;
using tavrin::testing::TestWindows;
using tavrin::testing::WindowSpec;

using tavrin::testing::jpeg_size;

// status stays -1 when the process could not be run at all. Otherwise it holds the exit code, or
// 128 plus the signal number, the way a shell reports a killed process.
struct ProgramRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the program with `--list-windows` (and whatever else) and collects its streams.
ProgramRun run_program(const std::string& program, std::vector<std::string> arguments,
                       std::vector<std::string> env = {}) {
  // Each run gets its own temporary folder. Both streams go to files there and are read only after
  // the process has ended.
  const tavrin::testing::TempFolder temp;
  const std::filesystem::path& folder = temp.path();
  tavrin::SpawnOptions options;
  options.stdout_path = folder / "out";
  options.stderr_path = folder / "err";
  options.env = std::move(env);
  // The program itself becomes argv[0], ahead of the given arguments.
  arguments.insert(arguments.begin(), program);
  ProgramRun result;
  // If the run fails, status stays -1, and a stream file that was never written reads as an empty
  // string.
  if (auto status = tavrin::run_process(arguments, options)) {
    result.status = status->signal ? 128 + status->signal : status->code;
  }
  auto slurp = [](const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  result.out = slurp(folder / "out");
  result.err = slurp(folder / "err");
  std::filesystem::remove_all(folder);
  return result;
}

// Each program that answers `--list-windows`: the test program always, the executable when built.
std::vector<std::string> programs() {
  // The driver is always tested. The recorder path is added only when a file exists there, so the
  // same checks run against whatever has been built.
  std::vector<std::string> found = {LIST_WINDOWS_DRIVER};
  if (std::filesystem::exists(TAVRIN_RECORDER)) found.push_back(TAVRIN_RECORDER);
  return found;
}

class ListWindowsX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every test of this fixture is skipped, not failed, when no X display is named.
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server in $DISPLAY";
  }
};

// Unlike the tests below, this one calls the real library in-process rather than running a
// program.
TEST_F(ListWindowsX11, TheExecutableReadsTheLibrarysList) {
  TestWindows windows;
  WindowSpec spec;
  spec.width = 500, spec.height = 250, spec.title = std::string("Pl\xe4ne \xff");
  // The expected app is the class name "MyPaint", not the instance name.
  spec.instance = "mypaint", spec.class_name = "MyPaint";
  // A title of type STRING is Latin-1; _NET_WM_NAME wins and is read as UTF-8.
  const std::uint32_t id = windows.create(spec);

  const auto listed = list_capture_windows(capture_library_access());
  ASSERT_TRUE(listed) << listed.error();
  const CaptureWindow* found = nullptr;
  // The display may hold other windows, so the created one is found by its id.
  for (const CaptureWindow& window : *listed) {
    if (window.id == id) found = &window;
  }
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->app, "MyPaint");
  EXPECT_EQ(found->title, "Pl\uFFFDne \uFFFD");
  EXPECT_EQ(found->width, 500);
  EXPECT_EQ(found->height, 250);
  ASSERT_TRUE(found->thumbnail);
  // Here the thumbnail is expected at the window's full 500x250 size.
  EXPECT_EQ(jpeg_size(*found->thumbnail), std::pair(500, 250));
}

// Six windows are made. The first three must be listed; the own-instance, override-redirect and
// unmapped ones must not.
TEST_F(ListWindowsX11, PrintsTheWindowsAsOneLineOfJson) {
  TestWindows windows;
  const std::uint32_t canvas = windows.create([](WindowSpec& s) {
    s.width = 900, s.height = 600, s.title = "Canvas", s.instance = "krita", s.class_name = "Krita";
  });
  const std::uint32_t tall =
      windows.create([](WindowSpec& s) { s.x = 1000, s.width = 300, s.height = 800; });
  // The broken byte pair becomes one U+FFFD and the following "(" stays, as the expected title
  // below shows.
  const std::uint32_t garbled = windows.create(
      [](WindowSpec& s) { s.y = 650, s.title = std::string("Sketch \xc3\x28 book"); });
  const std::uint32_t own =
      windows.create([](WindowSpec& s) { s.instance = "art.tavrin.recorder"; });
  const std::uint32_t popup = windows.create([](WindowSpec& s) { s.override_redirect = true; });
  const std::uint32_t unmapped = windows.create([](WindowSpec& s) { s.map = false; });

  for (const std::string& program : programs()) {
    SCOPED_TRACE(program);
    // Further arguments are ignored.
    const ProgramRun listed = run_program(program, {"--list-windows", "--extra"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.err, "");
    ASSERT_FALSE(listed.out.empty());
    // Exactly one newline is allowed, and it must be the last byte.
    EXPECT_EQ(listed.out.find('\n'), listed.out.size() - 1) << "one line";
    const auto json = tavrin::parse_json(listed.out);
    ASSERT_TRUE(json && json->is_array()) << listed.out.substr(0, 200);

    std::map<std::uint32_t, tavrin::Json> by_id;
    // Windows are keyed by id, so their order in the output does not matter to the checks.
    for (const auto& window : *json) by_id[window["id"].get<std::uint32_t>()] = window;
    for (std::uint32_t left_out : {own, popup, unmapped}) EXPECT_FALSE(by_id.contains(left_out));
    for (std::uint32_t kept : {canvas, tall, garbled}) {
      ASSERT_TRUE(by_id.contains(kept));
      const tavrin::Json& window = by_id[kept];
      // Every key, in the page's order.
      std::vector<std::string> keys;
      for (const auto& [key, value] : window.items()) keys.push_back(key);
      EXPECT_EQ(keys,
                (std::vector<std::string>{"id", "app", "title", "width", "height", "thumbnail"}));
      const auto size = jpeg_size(window["thumbnail"].get<std::string>());
      ASSERT_TRUE(size);
      // The picture has the window's shape (even sides, at most 1280).
      const double window_aspect = window["width"].get<double>() / window["height"].get<double>();
      EXPECT_NEAR(static_cast<double>(size->first) / size->second, window_aspect, 0.01);
    }
    EXPECT_EQ(by_id[canvas]["app"], "Krita");
    EXPECT_EQ(by_id[garbled]["title"], "Sketch \uFFFD( book");
  }
}

TEST_F(ListWindowsX11, WithoutADisplayPrintsThePermissionText) {
  for (const std::string& program : programs()) {
    SCOPED_TRACE(program);
    // DISPLAY points at a display the test expects to be absent. Each program must then exit 1,
    // print nothing on stdout, and print one line of permission text on stderr.
    const ProgramRun refused = run_program(program, {"--list-windows"}, {"DISPLAY=:4711"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err,
              "Allow screen recording for Tavrin in System Settings, then try again.\n");
  }
}

// This only reports whether the executable itself took part in the tests above; when it was not
// built, the driver stood in for it.
TEST_F(ListWindowsX11, TheExecutableItself) {
  if (!std::filesystem::exists(TAVRIN_RECORDER)) {
    GTEST_SKIP() << "tavrin-recorder is not built yet; the test program stood in for it";
  }
  SUCCEED();
}

}  // namespace
