// The window list against a real X server: which windows are listed, in which order, with what
// names and pictures.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "private_display.h"
#include "tavrin/base/encoding.h"
#include "tavrin/base/json.h"
#include "tavrin_capture.h"
#include "window_list.h"
#include "window_list_test_windows.h"

namespace {

using tavrin::testing::TestWindows;
using tavrin::testing::WindowSpec;

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgb;
  // The colour at (x, y) as 0xRRGGBB.
  std::uint32_t at(int x, int y) const {
    const unsigned char* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
    return static_cast<std::uint32_t>(p[0]) << 16 | p[1] << 8 | p[2];
  }
};

// The JPEG inside a data URL, decoded; nullopt when it is none.
std::optional<Picture> decode_data_url(const std::string& url) {
  const std::string prefix = "data:image/jpeg;base64,";
  if (url.rfind(prefix, 0) != 0) return std::nullopt;
  auto bytes = tavrin::decode_base64(std::string_view(url).substr(prefix.size()));
  if (!bytes) return std::nullopt;
  tjhandle handle = tjInitDecompress();
  Picture picture;
  int subsampling = 0, colourspace = 0;
  bool ok = tjDecompressHeader3(handle, bytes->data(), bytes->size(), &picture.width,
                                &picture.height, &subsampling, &colourspace) == 0;
  if (ok) {
    picture.rgb.resize(static_cast<std::size_t>(picture.width) * picture.height * 3);
    ok = tjDecompress2(handle, bytes->data(), bytes->size(), picture.rgb.data(), picture.width, 0,
                       picture.height, TJPF_RGB, 0) == 0;
  }
  tjDestroy(handle);
  if (!ok) return std::nullopt;
  return picture;
}

// JPEG keeps colours close, not exact.
bool close_colour(std::uint32_t a, std::uint32_t b) {
  for (int shift : {0, 8, 16}) {
    const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
    if (d > 24 || d < -24) return false;
  }
  return true;
}

// The listing through the library's C function, read as JSON.
tavrin::Json list() {
  char* text = tavrin_list_windows();
  EXPECT_NE(text, nullptr);
  if (!text) return tavrin::Json();
  auto json = tavrin::parse_json(text);
  tavrin_string_free(text);
  EXPECT_TRUE(json.has_value()) << json.error();
  return json ? *json : tavrin::Json();
}

// The listed windows by id, with their position in the list.
std::map<std::uint32_t, std::pair<std::size_t, tavrin::Json>> by_id(const tavrin::Json& list) {
  std::map<std::uint32_t, std::pair<std::size_t, tavrin::Json>> found;
  if (!list.is_array()) return found;
  for (std::size_t i = 0; i < list.size(); ++i) {
    found[list[i]["id"].get<std::uint32_t>()] = {i, list[i]};
  }
  return found;
}

class WindowListX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server in $DISPLAY";
  }
};

TEST_F(WindowListX11, ListsRecordableWindowsTopmostFirstAndLeavesTheRestOut) {
  // A display of its own: windows of tests running beside it would cover these.
  tavrin::testing::PrivateDisplay display;
  TestWindows windows;
  // Made bottom to top: each new window is mapped above the ones before it.
  const std::uint32_t canvas = windows.create([](WindowSpec& s) {
    s.width = 640, s.height = 400, s.colour = 0xcc2200, s.title = "Canvas — étude";
    s.instance = "krita", s.class_name = "Krita";
  });
  const std::uint32_t smallest =
      windows.create([](WindowSpec& s) { s.width = 200, s.height = 160; });
  const std::uint32_t narrow = windows.create([](WindowSpec& s) { s.width = 199, s.height = 500; });
  const std::uint32_t low = windows.create([](WindowSpec& s) { s.width = 500, s.height = 159; });
  const std::uint32_t own =
      windows.create([](WindowSpec& s) { s.instance = "art.tavrin.recorder"; });
  const std::uint32_t own_other_case =
      windows.create([](WindowSpec& s) { s.instance = "Art.Tavrin.Recorder"; });
  const std::uint32_t popup = windows.create([](WindowSpec& s) { s.override_redirect = true; });
  const std::uint32_t hidden = windows.create([](WindowSpec& s) { s.map = false; });
  const std::uint32_t dock =
      windows.create([](WindowSpec& s) { s.type = "_NET_WM_WINDOW_TYPE_DOCK"; });
  const std::uint32_t dialog =
      windows.create([](WindowSpec& s) { s.type = "_NET_WM_WINDOW_TYPE_DIALOG"; });
  const std::uint32_t ownerless = windows.create([](WindowSpec& s) { s.instance.reset(); });
  const std::uint32_t untitled = windows.create([](WindowSpec& s) { s.title.reset(); });
  const std::uint32_t garbled =
      windows.create([](WindowSpec& s) { s.title = std::string("Sketch \xff\xfe book"); });
  const std::uint32_t wide = windows.create([](WindowSpec& s) {
    s.x = 100, s.y = 300, s.width = 1500, s.height = 500, s.colour = 0x22aa44;
  });

  const tavrin::Json listed = list();
  ASSERT_TRUE(listed.is_array()) << listed.dump();
  const auto found = by_id(listed);

  for (std::uint32_t left_out : {narrow, low, own, popup, hidden, dock, ownerless}) {
    EXPECT_FALSE(found.contains(left_out)) << "window " << left_out << " should not be listed";
  }
  // Topmost first (other programs' windows on the same display may sit in between).
  const std::vector<std::uint32_t> expected = {wide,           garbled,  untitled, dialog,
                                               own_other_case, smallest, canvas};
  std::size_t previous = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ASSERT_TRUE(found.contains(expected[i])) << "window " << expected[i] << " is missing";
    if (i > 0) {
      EXPECT_GT(found.at(expected[i]).first, previous);
    }
    previous = found.at(expected[i]).first;
  }

  const tavrin::Json& first = found.at(canvas).second;
  EXPECT_EQ(first["app"], "Krita");
  EXPECT_EQ(first["title"], "Canvas — étude");
  EXPECT_EQ(first["width"], 640);
  EXPECT_EQ(first["height"], 400);
  EXPECT_EQ(found.at(smallest).second["width"], 200);
  EXPECT_EQ(found.at(smallest).second["height"], 160);
  EXPECT_EQ(found.at(untitled).second["title"], "");
  EXPECT_EQ(found.at(garbled).second["title"], "Sketch \uFFFD\uFFFD book");
  // The key order of every entry.
  std::vector<std::string> keys;
  for (const auto& [key, value] : first.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "app", "title", "width", "height", "thumbnail"}));

  // Pictures: the window's own colour, at its size or reduced to a long side of 1280 (even).
  auto canvas_picture = decode_data_url(first["thumbnail"].get<std::string>());
  ASSERT_TRUE(canvas_picture);
  EXPECT_EQ(canvas_picture->width, 640);
  EXPECT_EQ(canvas_picture->height, 400);
  EXPECT_TRUE(close_colour(canvas_picture->at(320, 200), 0xcc2200));
  auto wide_picture = decode_data_url(found.at(wide).second["thumbnail"].get<std::string>());
  ASSERT_TRUE(wide_picture);
  EXPECT_EQ(wide_picture->width, 1280);
  EXPECT_EQ(wide_picture->height, 426);
  EXPECT_TRUE(close_colour(wide_picture->at(640, 213), 0x22aa44));
}

TEST_F(WindowListX11, PicturesACoveredWindowWithItsOwnPixels) {
  // A display of its own: windows of tests running beside it would cover these.
  tavrin::testing::PrivateDisplay display;
  TestWindows windows;
  WindowSpec below;
  below.width = 400, below.height = 300, below.x = 40, below.y = 40, below.colour = 0xdd1111;
  // It draws what was hidden only a little after the server asks, as real applications do.
  below.repaint_delay = std::chrono::milliseconds(30);
  const std::uint32_t covered = windows.create(below);
  WindowSpec above = below;
  above.repaint_delay = {};
  above.x = 140, above.y = 140, above.colour = 0x1111dd;
  windows.create(above);
  // Partly off the screen as well.
  WindowSpec edge = above;
  edge.x = 1920 - 250, edge.y = 600, edge.colour = 0x11aa11;
  const std::uint32_t cut = windows.create(edge);

  const auto found = by_id(list());
  ASSERT_TRUE(found.contains(covered));
  auto picture = decode_data_url(found.at(covered).second["thumbnail"].get<std::string>());
  ASSERT_TRUE(picture);
  EXPECT_TRUE(close_colour(picture->at(350, 250), 0xdd1111))
      << std::hex << "the covered corner shows " << picture->at(350, 250);
  ASSERT_TRUE(found.contains(cut));
  auto cut_picture = decode_data_url(found.at(cut).second["thumbnail"].get<std::string>());
  ASSERT_TRUE(cut_picture);
  EXPECT_EQ(cut_picture->width, 400);
  EXPECT_TRUE(close_colour(cut_picture->at(390, 150), 0x11aa11))
      << std::hex << "the part beyond the screen's edge shows " << cut_picture->at(390, 150);
}

TEST_F(WindowListX11, WithoutADisplayTheAnswerIsThePermissionFailure) {
  const std::string display = std::getenv("DISPLAY");
  ::setenv("DISPLAY", ":4711", 1);  // no server there
  char* text = tavrin_list_windows();
  ::setenv("DISPLAY", display.c_str(), 1);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, R"({"error":"permission"})");
  tavrin_string_free(text);
}

}  // namespace
