// The application's context and the status item's first menu.
#include "shell/context.h"

#include <gtest/gtest.h>

#include "shell/tray.h"
#include "tavrin/base/encoding.h"
#include "tavrin/config.h"
#include "tavrin/desktop/scope.h"

namespace tavrin::shell {
namespace {

extern "C++" const desktop::AssetTable tavrin_page_assets_unused;

// Builds the context with an empty asset table, so these checks do not depend on the page's files.
desktop::Context context() {
  return build_app_context(desktop::AssetTable{});
}

TEST(AppContext, IdentityAndTheMainWindow) {
  auto c = context();
  EXPECT_EQ(c.product_name, "Tavrin");
  EXPECT_EQ(c.version, "0.1.0");
  EXPECT_EQ(c.identifier, "art.tavrin.recorder");
  EXPECT_EQ(c.package["name"], "tavrin-recorder");
  EXPECT_EQ(c.package["description"], "Tavrin tray and menu-bar recorder");
  ASSERT_EQ(c.windows.size(), 1u);
  const auto& main = c.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.page, "index.html");
  EXPECT_EQ(main.title, "Tavrin");
  EXPECT_EQ(std::pair(main.width, main.height), std::pair(1040, 680));
  EXPECT_EQ(std::pair(main.min_width, main.min_height), std::pair(860, 560));
  EXPECT_FALSE(main.visible);
  EXPECT_TRUE(main.transparent);
  EXPECT_EQ(main.theme, desktop::Theme::Dark);
  // Only main is among the context's windows, yet the chooser is named here beside it; the
  // chooser's own spec comes from chooser_window_spec below.
  EXPECT_EQ(c.service_windows, (std::vector<std::string>{"main", "chooser"}));

  auto chooser = chooser_window_spec();
  EXPECT_EQ(chooser.label, "chooser");
  EXPECT_EQ(chooser.title, "Choose a window");
  EXPECT_EQ(std::pair(chooser.width, chooser.height), std::pair(860, 640));
  EXPECT_EQ(std::pair(chooser.min_width, chooser.min_height), std::pair(720, 480));
}

TEST(AppContext, HttpAllowListOfTheDefaultBuild) {
  auto c = context();
  // Only the HTTPS form of the site's host passes; the same host over plain HTTP fails, and so
  // does a local port other than 3000 or 54321, such as 1420.
  const std::string site = "https://" + std::string(config::kSiteHost) + "/api/library";
  struct Case {
    std::string url;
    bool allowed;
  } cases[] = {
      {"http://127.0.0.1:3000/api/library", true},
      {"http://localhost:3000/api/library", true},
      {"http://127.0.0.1:54321/auth/v1/token", true},
      {"http://localhost:54321/auth/v1/token", true},
      {site, true},
      {"http://" + std::string(config::kSiteHost) + "/api/library", false},
      {"http://127.0.0.1:1420/", false},
      {"https://other.example/", false},
  };
  for (const auto& k : cases) {
    // Streaming the URL names the failing case among the eight.
    EXPECT_EQ(desktop::url_allowed(k.url, c.http_allow), k.allowed) << k.url;
  }
  EXPECT_TRUE(desktop::opener_url_allowed("mailto:a@b.example", c.opener_schemes));
  EXPECT_FALSE(desktop::opener_url_allowed("file:///etc/passwd", c.opener_schemes));
}

TEST(AppContext, UpdaterSettings) {
  auto c = context();
  const Json& updater = c.plugins["updater"];
  ASSERT_EQ(updater["endpoints"].size(), 1u);
  // The single endpoint ends in a path template whose {{target}} and {{arch}} placeholders stay
  // unexpanded in the context.
  EXPECT_TRUE(updater["endpoints"][0].get<std::string>().ends_with(
      "/velmo/{{target}}-{{arch}}/latest.json"));
  EXPECT_EQ(updater["requireSignedVersion"], true);
  EXPECT_EQ(updater["windows"]["installMode"], "passive");
  // The key: 152 characters of base64 holding a minisign public-key file of two lines, the second
  // of which is the Ed25519 tag, the 8-byte key id and the 32-byte key.
  const std::string key = updater["pubkey"];
  // Base64 packs 3 bytes into 4 characters, so 152 characters carry at most 152 / 4 × 3 = 114
  // bytes of the two-line file.
  EXPECT_EQ(key.size(), 152u);
  auto file = decode_base64(key);
  ASSERT_TRUE(file);
  std::string text(file->begin(), file->end());
  auto newline = text.find('\n');
  ASSERT_NE(newline, std::string::npos);
  EXPECT_TRUE(text.starts_with("untrusted comment: minisign public key "));
  // The first line is 55 characters: the 39-character prefix checked above and 16 more.
  EXPECT_EQ(newline, 55u);
  auto key_line = text.substr(newline + 1);
  ASSERT_TRUE(key_line.ends_with("\n"));
  // The second line is decoded again without its trailing newline, and must give 2 + 8 + 32 = 42
  // bytes: the tag, the key id and the key.
  auto blob = decode_base64(key_line.substr(0, key_line.size() - 1));
  ASSERT_TRUE(blob);
  ASSERT_EQ(blob->size(), 42u);
  EXPECT_EQ((*blob)[0], 'E');
  EXPECT_EQ((*blob)[1], 'd');
}

TEST(AppContext, DefaultWindowIconIsOpaqueGrey) {
  auto icon = default_window_icon();
  // 32 by 32 pixels at 4 bytes each (RGBA) gives 32 × 32 × 4 = 4096 bytes.
  ASSERT_EQ(icon.width, 32);
  ASSERT_EQ(icon.height, 32);
  ASSERT_EQ(icon.pixels.size(), 4096u);
  int light = 0;
  // Steps one pixel (4 bytes) at a time: alpha must be 255 and red, green and blue equal, so every
  // pixel is an opaque grey; pixels brighter than 0x80 count as the glyph, and more than 60 of the
  // 1024 must be.
  for (std::size_t i = 0; i < icon.pixels.size(); i += 4) {
    EXPECT_EQ(icon.pixels[i + 3], 255);
    EXPECT_EQ(icon.pixels[i], icon.pixels[i + 1]);
    EXPECT_EQ(icon.pixels[i], icon.pixels[i + 2]);
    light += icon.pixels[i] > 0x80;
  }
  EXPECT_EQ(icon.pixels[0], 0x11);  // the field
  EXPECT_GT(light, 60);             // the glyph
}

TEST(TrayMenu, EmptyModel) {
  auto menu = build_tray_menu(TrayModel{});
  ASSERT_TRUE(menu);
  using Kind = desktop::MenuItem::Kind;
  std::vector<std::string> ids;
  // Each separator is written as "-" so the list shows where the groups split.
  for (const auto& item : *menu) ids.push_back(item.kind == Kind::Separator ? "-" : item.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"open", "-", "record", "-", "web", "-", "quit"}));
  EXPECT_EQ((*menu)[0].text, "Open Tavrin");
  const auto& record = (*menu)[2];
  EXPECT_EQ(record.kind, Kind::Submenu);
  EXPECT_EQ(record.text, "Record");
  // On an empty model the Record submenu holds only the entry that starts a new artwork.
  ASSERT_EQ(record.items.size(), 1u);
  EXPECT_EQ(record.items[0].id, "new");
  EXPECT_EQ(record.items[0].text, "New artwork\u2026");
  EXPECT_EQ((*menu)[4].text, "Manage library");
  EXPECT_EQ((*menu)[6].text, "Quit Tavrin");
  EXPECT_EQ((*menu)[6].accelerator, "");  // no key quits it, so none is shown
}

TEST(TrayIcon, StoredPngOfTheStatusItem) {
  std::string png = tray_icon_png();
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  // IHDR: 144 x 144, 8 bits, RGBA.
  auto be32 = [&](std::size_t at) {
    // Reads four bytes as a big-endian unsigned number, as PNG stores them; each char goes through
    // unsigned char first, so a byte of 0x80 or more is not sign-extended into the high bits.
    return (static_cast<unsigned char>(png[at]) << 24) |
           (static_cast<unsigned char>(png[at + 1]) << 16) |
           (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
  };
  // After the 8-byte signature come the IHDR chunk's 4-byte length and 4-byte type, so width sits
  // at offset 16, height at 20, bit depth at 24 and colour type at 25, where 6 means RGBA.
  EXPECT_EQ(be32(16), 144u);
  EXPECT_EQ(be32(20), 144u);
  EXPECT_EQ(png[24], 8);
  EXPECT_EQ(png[25], 6);
}

}  // namespace
}  // namespace tavrin::shell
