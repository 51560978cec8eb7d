// The permission commands and the window list reader over a scripted capture library and a
// scripted settings opener.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "permissions/permissions.h"
#include "permissions/tests/permissions_fakes.h"

namespace {

using namespace tavrin::permissions;
using namespace permissionstest;
using tavrin::Json;

TEST(Permissions, AccessIsGrantedOnlyWhenTheLibrarySaysOne) {
  ScriptedLibrary library;
  for (std::int32_t answer : {1, 0, 2, -1}) {
    library.screen_granted = library.input_granted = answer;
    EXPECT_EQ(screen_access_granted(library), answer == 1);
    EXPECT_EQ(input_access_granted(library), answer == 1);
  }
}

TEST(Permissions, TheAddressesAreThoseOfThePanes) {
  EXPECT_EQ(kScreenCurrent.size(), 92u);
  EXPECT_EQ(kScreenOlder.size(), 77u);
  EXPECT_EQ(kInputCurrent.size(), 90u);
  EXPECT_EQ(kInputOlder.size(), 75u);
}

TEST(Permissions, RequestsOpenThePaneOnlyWhenAccessIsMissing) {
  struct Case {
    const char* what;
    std::int32_t library;
    std::vector<std::expected<ExitStatus, std::string>> opener;
    std::size_t opened;                       // addresses tried
    std::expected<bool, std::string> screen;  // the answer of request_screen_access
    std::expected<bool, std::string> input;   // and of request_input_access
  };
  const Case cases[] = {
      {"granted", 0, {}, 0, true, true},
      {"current pane opens", 1, {kExit0}, 1, false, false},
      {"older pane opens", 1, {kExit1, kExit0}, 2, false, false},
      {"current pane killed, older opens", 1, {kKilled, kExit0}, 2, false, false},
      {"neither opens",
       1,
       {kExit1, kExit1},
       2,
       std::unexpected(kScreenSettingsFailed),
       std::unexpected(kInputSettingsFailed)},
      {"older pane cannot start",
       1,
       {kExit1, std::unexpected("gone")},
       2,
       std::unexpected(kScreenSettingsFailed),
       std::unexpected(kInputSettingsFailed)},
      {"opener cannot start",
       1,
       {std::unexpected("no such program")},
       1,
       std::unexpected(kScreenSettingsFailed),
       std::unexpected(kInputSettingsFailed)},
      {"any other library answer", 4, {kExit0}, 1, false, false},
  };
  for (const Case& c : cases) {
    ScriptedLibrary library;
    library.screen_request = library.input_request = c.library;
    ScriptedOpener screen{c.opener};
    EXPECT_EQ(request_screen_access(library, screen.function()), c.screen) << c.what;
    ASSERT_EQ(screen.opened.size(), c.opened) << c.what;
    const std::vector<std::string> screen_panes = {kScreenCurrent, kScreenOlder};
    EXPECT_TRUE(std::equal(screen.opened.begin(), screen.opened.end(), screen_panes.begin()))
        << c.what;

    ScriptedOpener input{c.opener};
    EXPECT_EQ(request_input_access(library, input.function()), c.input) << c.what;
    ASSERT_EQ(input.opened.size(), c.opened) << c.what;
    const std::vector<std::string> input_panes = {kInputCurrent, kInputOlder};
    EXPECT_TRUE(std::equal(input.opened.begin(), input.opened.end(), input_panes.begin()))
        << c.what;
  }
}

TEST(Permissions, OpenScreenSettingsOpensThePaneOrGivesTheText) {
  ScriptedOpener opens{{kExit1, kExit0}};
  EXPECT_TRUE(open_screen_recording_settings(opens.function()));
  EXPECT_EQ(opens.opened, (std::vector<std::string>{kScreenCurrent, kScreenOlder}));
  ScriptedOpener fails{{kExit1, kExit1}};
  EXPECT_EQ(open_screen_recording_settings(fails.function()).error(), kScreenSettingsFailed);
}

TEST(Permissions, ThisSystemHasNoPaneToOpen) {
  // Nothing is started, so there is no second try either.
  ScriptedLibrary library;
  library.screen_request = library.input_request = 1;
  EXPECT_EQ(request_screen_access(library, system_settings_opener()).error(),
            kScreenSettingsFailed);
  EXPECT_EQ(request_input_access(library, system_settings_opener()).error(), kInputSettingsFailed);
  EXPECT_EQ(open_screen_recording_settings(system_settings_opener()).error(),
            kScreenSettingsFailed);
  library.screen_request = library.input_request = 0;
  EXPECT_EQ(request_screen_access(library, system_settings_opener()), true);
}

TEST(WindowListReader, ReadsTheLibrarysAnswer) {
  struct Case {
    const char* what;
    std::optional<std::string> library;
    std::expected<std::string, std::string> answer;  // the serialised list, or the error text
  };
  const std::string window =
      R"({"id":7,"app":"Krita","title":"Canvas","width":800,"height":600,"thumbnail":"data:image\/jpeg;base64,AAAA"})";
  const std::string written =
      R"({"id":7,"app":"Krita","title":"Canvas","width":800,"height":600,"thumbnail":"data:image/jpeg;base64,AAAA"})";
  const Case cases[] = {
      {"empty list", "[]", "[]"},
      {"white space around", " \n[ ]\t", "[]"},
      {"one window", "[" + window + "]", "[" + written + "]"},
      {"no thumbnail", R"([{"height":2,"width":1,"title":"","app":"A","id":0}])",
       R"([{"id":0,"app":"A","title":"","width":1,"height":2,"thumbnail":null}])"},
      {"null thumbnail",
       R"([{"id":1,"app":"A","title":"T","width":1,"height":2,"thumbnail":null}])",
       R"([{"id":1,"app":"A","title":"T","width":1,"height":2,"thumbnail":null}])"},
      {"extra member", R"([{"id":1,"app":"A","title":"T","width":-5,"height":2,"extra":[1,{}]}])",
       R"([{"id":1,"app":"A","title":"T","width":-5,"height":2,"thumbnail":null}])"},
      {"largest id and sizes",
       R"([{"id":4294967295,"app":"A","title":"T","width":2147483647,"height":-2147483648}])",
       R"([{"id":4294967295,"app":"A","title":"T","width":2147483647,"height":-2147483648,"thumbnail":null}])"},
      {"invalid UTF-8 in a title",
       std::string("[{\"id\":1,\"app\":\"A\",\"title\":\"Sk\xff\xfe\",") +
           "\"width\":1,\"height\":2}]",
       "[{\"id\":1,\"app\":\"A\",\"title\":\"Sk\xEF\xBF\xBD\xEF\xBF\xBD\",\"width\":1,\"height\":2,"
       "\"thumbnail\":null}]"},
      {"quotes and controls",
       R"([{"id":1,"app":"\"A\"","title":"a\u0001b\n","width":1,"height":2}])",
       R"([{"id":1,"app":"\"A\"","title":"a\u0001b\n","width":1,"height":2,"thumbnail":null}])"},

      {"no answer", std::nullopt, std::unexpected(kRecordingCouldNotStart)},
      {"permission", R"({"error":"permission"})", std::unexpected(kScreenAccessMissing)},
      {"permission with more", R"( {"detail":1,"error":"permission"} )",
       std::unexpected(kScreenAccessMissing)},
      {"permission in other case", R"({"error":"Permission"})", std::unexpected(kWindowsNotListed)},
      {"failed", R"({"error":"failed"})", std::unexpected(kWindowsNotListed)},
      {"error not a string", R"({"error":1})", std::unexpected(kWindowsNotListed)},
      {"not JSON", "windows", std::unexpected(kWindowsNotListed)},
      {"empty", "", std::unexpected(kWindowsNotListed)},
      {"something after", "[] []", std::unexpected(kWindowsNotListed)},
      {"no title", R"([{"id":1,"app":"A","width":1,"height":2}])",
       std::unexpected(kWindowsNotListed)},
      {"member named twice", R"([{"id":1,"id":2,"app":"A","title":"T","width":1,"height":2}])",
       std::unexpected(kWindowsNotListed)},
      {"id too large", R"([{"id":4294967296,"app":"A","title":"T","width":1,"height":2}])",
       std::unexpected(kWindowsNotListed)},
      {"negative id", R"([{"id":-1,"app":"A","title":"T","width":1,"height":2}])",
       std::unexpected(kWindowsNotListed)},
      {"fractional width", R"([{"id":1,"app":"A","title":"T","width":1.5,"height":2}])",
       std::unexpected(kWindowsNotListed)},
      {"width beyond 32 bits", R"([{"id":1,"app":"A","title":"T","width":2147483648,"height":2}])",
       std::unexpected(kWindowsNotListed)},
      {"thumbnail not a string",
       R"([{"id":1,"app":"A","title":"T","width":1,"height":2,"thumbnail":3}])",
       std::unexpected(kWindowsNotListed)},
      {"one bad window spoils the list", "[" + window + R"(,{"id":1}])",
       std::unexpected(kWindowsNotListed)},
      {"a number", "42", std::unexpected(kWindowsNotListed)},
  };
  for (const Case& c : cases) {
    ScriptedLibrary library;
    library.windows = c.library;
    const auto windows = list_capture_windows(library);
    if (!c.answer) {
      EXPECT_EQ(windows.error(), c.answer.error()) << c.what;
      continue;
    }
    ASSERT_TRUE(windows) << c.what << ": " << windows.error();
    EXPECT_EQ(tavrin::write_json(capture_windows_json(*windows)), *c.answer) << c.what;
    EXPECT_EQ(serialize_capture_windows(*windows), *c.answer) << c.what;
  }
}

// Runs the command line over a scripted library; gives the status and what went to each stream.
struct CliRun {
  int status;
  std::string out;
  std::string err;
};
CliRun run_cli(ScriptedLibrary& library, std::FILE* out = nullptr) {
  std::FILE* captured_out = std::tmpfile();
  std::FILE* captured_err = std::tmpfile();
  const int status = list_windows_cli(library, out ? out : captured_out, captured_err);
  auto read = [](std::FILE* file) {
    std::string text;
    std::rewind(file);
    for (int ch; (ch = std::fgetc(file)) != EOF;) text += static_cast<char>(ch);
    std::fclose(file);
    return text;
  };
  return {status, read(captured_out), read(captured_err)};
}

TEST(ListWindowsCommandLine, PrintsOneLineOrTheErrorText) {
  ScriptedLibrary library;
  library.windows = R"([{"id":9,"app":"A","title":"T","width":300,"height":200}])";
  CliRun listed = run_cli(library);
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(listed.out,
            R"([{"id":9,"app":"A","title":"T","width":300,"height":200,"thumbnail":null}])"
            "\n");
  EXPECT_EQ(listed.err, "");

  library.windows = "[]";
  EXPECT_EQ(run_cli(library).out, "[]\n");

  library.windows = R"({"error":"permission"})";
  CliRun refused = run_cli(library);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "Allow screen recording for Tavrin in System Settings, then try again.\n");

  library.windows.reset();
  EXPECT_EQ(run_cli(library).err, "The recording could not start.\n");
}

TEST(ListWindowsCommandLine, AListThatCannotBeWrittenIsAFailure) {
  std::FILE* full = std::fopen("/dev/full", "w");
  if (!full) GTEST_SKIP() << "no /dev/full";
  ScriptedLibrary library;
  CliRun run = run_cli(library, full);
  std::fclose(full);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "The windows could not be listed.\n");
}

}  // namespace
