// The permission commands and the window list reader over a scripted capture library.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "permissions/permissions.h"
#include "permissions/tests/permissions_fakes.h"
#include "shell/json/page_json.h"

namespace {

using namespace tavrin::permissions;
using namespace tavrin::permissions::testing;
using tavrin::Json;

// The same library is reused for 1, 0, 2 and -1. Only 1 reads as granted, so 0, other positive
// answers and negative answers all read as not granted.
TEST(Permissions, AccessIsGrantedOnlyWhenTheLibrarySaysOne) {
  ScriptedLibrary library;
  for (std::int32_t answer : {1, 0, 2, -1}) {
    library.screen_granted = library.input_granted = answer;
    EXPECT_EQ(screen_access_granted(library), answer == 1);
    EXPECT_EQ(input_access_granted(library), answer == 1);
  }
}

// The requests read the library's answer the other way round from the checks: 0 means granted. Any
// other answer (1, 4, -1) ends in the pane's error text rather than false, because opening the
// pane always fails here.
TEST(Permissions, RequestsAnswerTrueWhenGrantedAndElseThePanesText) {
  // No pane can be opened on this system, so a missing access ends in the pane's error text.
  for (std::int32_t answer : {0, 1, 4, -1}) {
    ScriptedLibrary library;
    library.screen_request = library.input_request = answer;
    const auto screen = request_screen_access(library);
    const auto input = request_input_access(library);
    if (answer == 0) {
      EXPECT_EQ(screen, true);
      EXPECT_EQ(input, true);
    } else {
      EXPECT_EQ(screen, std::unexpected(std::string(kScreenSettingsFailed))) << answer;
      EXPECT_EQ(input, std::unexpected(std::string(kInputSettingsFailed))) << answer;
    }
  }
  // The pane commands are also checked on their own. They fail with the same texts the requests
  // hand back.
  EXPECT_EQ(open_screen_recording_settings().error(), kScreenSettingsFailed);
  EXPECT_EQ(open_input_monitoring_settings().error(), kInputSettingsFailed);
}

TEST(WindowListReader, ReadsTheLibrarysAnswer) {
  // Each case pairs the library's raw text (nullopt when it gave none) with the expected result:
  // either the list as written back out, or the expected error text.
  struct Case {
    const char* what;
    std::optional<std::string> library;
    std::expected<std::string, std::string> answer;  // the serialised list, or the error text
  };
  // The library's text escapes the slash as "\/", while the written form below has a plain "/".
  // The reader unescapes it and the writers do not escape it again, so the round trip is not byte
  // for byte.
  const std::string window =
      R"({"id":7,"app":"Krita","title":"Canvas","width":800,"height":600,"thumbnail":"data:image\/jpeg;base64,AAAA"})";
  const std::string written =
      R"({"id":7,"app":"Krita","title":"Canvas","width":800,"height":600,"thumbnail":"data:image/jpeg;base64,AAAA"})";
  // The kept cases show several rules. Members may come in any order, and unknown members are
  // dropped. Output keys always follow id, app, title, width, height, thumbnail, with null for a
  // missing thumbnail. Each invalid UTF-8 byte becomes one U+FFFD (EF BF BD). The id must be a
  // whole number within 0..4294967295, and the sizes within the 32-bit signed range. The error
  // cases show more: no answer gives the start text. Only an object whose "error" is exactly
  // "permission" gives the permission text. Anything else malformed, including one bad window
  // among good ones, gives kWindowsNotListed.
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

      {"no answer", std::nullopt,
       std::unexpected(std::string(tavrin::recording::kCouldNotStartText))},
      {"permission", R"({"error":"permission"})",
       std::unexpected(std::string(tavrin::recording::kScreenPermissionText))},
      {"permission with more", R"( {"detail":1,"error":"permission"} )",
       std::unexpected(std::string(tavrin::recording::kScreenPermissionText))},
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
    // The reader is reached through list_capture_windows over the scripted library, the same way
    // the command reaches it.
    const auto windows = list_capture_windows(library);
    // An error case compares only the text. The case then skips the output checks.
    if (!c.answer) {
      EXPECT_EQ(windows.error(), c.answer.error()) << c.what;
      continue;
    }
    // An ASSERT failure returns from the test, so the cases after a wrongly refused list are not
    // run.
    ASSERT_TRUE(windows) << c.what << ": " << windows.error();
    // The Json tree written out and the direct serialiser must produce identical bytes, which
    // keeps the two output paths from drifting apart.
    EXPECT_EQ(tavrin::write_json(tavrin::shell::capture_windows_json(*windows)), *c.answer)
        << c.what;
    EXPECT_EQ(tavrin::shell::serialize_capture_windows(*windows), *c.answer) << c.what;
  }
}

}  // namespace
