// The window list's choice of windows and its JSON text, over a scripted window source.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "window_list.h"

namespace {

using tavrin::capture::CaptureError;
using tavrin::capture::CaptureFailure;
using tavrin::capture::Result;
using tavrin::capture::WindowFacts;

// The defaults describe a window that worth_listing keeps, since the first case expects it to be
// listed; each test changes only the fact it checks.
WindowFacts window(std::uint32_t id, double width = 800, double height = 600) {
  WindowFacts facts;
  facts.id = id;
  facts.has_owner = true;
  facts.identifier = "krita";
  facts.app = "Krita";
  facts.title = "Canvas";
  facts.normal_layer = true;
  facts.width = width;
  facts.height = height;
  return facts;
}

// Returns a preset answer, records which ids it was asked to picture (clearing the record on each
// call), and gives a picture only to odd ids, so 9 and 3 get one while 8 gets none.
class ScriptedSource final : public tavrin::capture::WindowSource {
 public:
  Result<std::vector<WindowFacts>> windows() override { return answer; }
  std::vector<std::optional<std::string>> thumbnails(
      std::span<const WindowFacts> windows) override {
    asked.clear();
    std::vector<std::optional<std::string>> pictures;
    for (const WindowFacts& w : windows) {
      asked.push_back(w.id);
      pictures.push_back(w.id % 2 ? std::optional<std::string>("data:image/jpeg;base64,/9j/" +
                                                               std::to_string(w.id))
                                  : std::nullopt);
    }
    return pictures;
  }
  Result<std::vector<WindowFacts>> answer;
  std::vector<std::uint32_t> asked;
};

// The cases pin the limits: at least 200 wide and 160 high, both inclusive, and 199.9 is refused,
// so widths are not rounded before the comparison. The recorder's own identifier is matched in its
// exact letter case. An empty application name excludes a window, but an empty title does not.
TEST(WindowList, KeepsOnlyWindowsWorthRecording) {
  struct Case {
    const char* what;
    WindowFacts facts;
    bool listed;
  };
  auto with = [](auto change) {
    WindowFacts facts = window(1);
    change(facts);
    return facts;
  };
  const Case cases[] = {
      {"an ordinary window", window(1), true},
      {"exactly 200 by 160", window(1, 200, 160), true},
      {"199 wide", window(1, 199, 500), false},
      {"159 high", window(1, 500, 159), false},
      {"199.9 wide", window(1, 199.9, 500), false},
      {"no owning application", with([](WindowFacts& f) { f.has_owner = false; }), false},
      {"this application", with([](WindowFacts& f) { f.identifier = "art.tavrin.recorder"; }),
       false},
      {"this application in other letter case",
       with([](WindowFacts& f) { f.identifier = "Art.Tavrin.Recorder"; }), true},
      {"an application without a name", with([](WindowFacts& f) { f.app = ""; }), false},
      {"a panel, menu or dock", with([](WindowFacts& f) { f.normal_layer = false; }), false},
      {"no title", with([](WindowFacts& f) { f.title = ""; }), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tavrin::capture::worth_listing(c.facts), c.listed) << c.what;
  }
}

// Of the five windows, the recorder's own (4) and the 100 × 100 one (2) are dropped, so 9, 3 and 8
// remain in the source's order. The garbled one's 200.5 × 200.4 is written as 201 × 200, and 8,
// being even, gets no thumbnail key.
TEST(WindowList, WritesTheKeptWindowsInOrderWithTheirPictures) {
  ScriptedSource source;
  WindowFacts garbled = window(3, 200.5, 200.4);
  garbled.title = "Sketch \xff book";
  garbled.app = "Ink\xc3";
  WindowFacts own = window(4);
  own.identifier = "art.tavrin.recorder";
  source.answer = std::vector<WindowFacts>{window(9), own, window(2, 100, 100), garbled, window(8)};

  const std::string text = tavrin::capture::list_windows_json(source);

  EXPECT_EQ(source.asked, (std::vector<std::uint32_t>{9, 3, 8}));  // pictures only of those kept
  // Compact, keys in this order, replacement characters for invalid bytes, sizes rounded half
  // away from zero, no thumbnail key for a window without a picture.
  EXPECT_EQ(text, R"([{"id":9,"app":"Krita","title":"Canvas","width":800,"height":600,)"
                  R"("thumbnail":"data:image/jpeg;base64,/9j/9"},)"
                  "{\"id\":3,\"app\":\"Ink\uFFFD\",\"title\":\"Sketch \uFFFD book\",\"width\":201,"
                  R"("height":200,"thumbnail":"data:image/jpeg;base64,/9j/3"},)"
                  R"({"id":8,"app":"Krita","title":"Canvas","width":800,"height":600}])");
}

// A source whose only window is too small gives an empty array rather than an error object.
TEST(WindowList, NoWindowIsAnEmptyListNotAFailure) {
  ScriptedSource source;
  source.answer = std::vector<WindowFacts>{window(1, 100, 100)};
  EXPECT_EQ(tavrin::capture::list_windows_json(source), "[]");
}

// Only CaptureFailure::permission maps to "permission"; every other kind, and a missing kind even
// when the message mentions permission, maps to "failed".
TEST(WindowList, FailuresBecomePermissionOrFailed) {
  struct Case {
    CaptureError error;
    const char* answer;
  };
  const Case cases[] = {
      {{CaptureFailure::permission, "no display"}, R"({"error":"permission"})"},
      {{std::nullopt, "the display went away"}, R"({"error":"failed"})"},
      // Only the kind tells a refused permission; no error is judged by its text.
      {{std::nullopt, "cannot open /tmp/x: Permission denied"}, R"({"error":"failed"})"},
      {{CaptureFailure::failed, "permission"}, R"({"error":"failed"})"},
      {{CaptureFailure::missing_window, ""}, R"({"error":"failed"})"},
  };
  for (const Case& c : cases) {
    ScriptedSource source;
    // Turns the source's answer into a failure, so no window facts are ever produced.
    source.answer = std::unexpected(c.error);
    EXPECT_EQ(tavrin::capture::list_windows_json(source), c.answer) << c.error.message;
    // On failure no thumbnails are asked for.
    EXPECT_TRUE(source.asked.empty());
  }
}

}  // namespace
