#include "shell/context.h"

#include <cstdlib>

#include "tavrin/config.h"

namespace tavrin::shell {

using desktop::FolderBase;
using desktop::Theme;
using desktop::UrlPattern;

namespace {

std::string text(std::string_view s) {
  return std::string(s);
}

}  // namespace

desktop::RgbaImage default_window_icon() {
  constexpr int kSize = 32;
  desktop::RgbaImage icon{kSize, kSize, std::vector<std::uint8_t>(kSize * kSize * 4)};
  auto put = [&](int x, int y, std::uint8_t grey) {
    auto* p = &icon.pixels[static_cast<std::size_t>((y * kSize + x) * 4)];
    p[0] = p[1] = p[2] = grey;
    p[3] = 255;
  };
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) put(x, y, 0x11);  // the near-black field
  }
  constexpr std::uint8_t kGlyph = 0xe6;
  auto outline = [&](int a, int b) {
    for (int i = a; i <= b; ++i) {
      put(i, a, kGlyph);
      put(i, b, kGlyph);
      put(a, i, kGlyph);
      put(b, i, kGlyph);
    }
  };
  outline(5, 26);                // the outer square
  outline(11, 20);               // the inner square
  for (int i = 1; i < 6; ++i) {  // short diagonals joining their corners
    put(5 + i, 5 + i, kGlyph);
    put(26 - i, 5 + i, kGlyph);
    put(5 + i, 26 - i, kGlyph);
    put(26 - i, 26 - i, kGlyph);
  }
  return icon;
}

desktop::WindowSpec chooser_window_spec() {
  desktop::WindowSpec spec;
  spec.label = "chooser";
  spec.page = "index.html";
  spec.title = "Choose a window";
  spec.width = 860;
  spec.height = 640;
  spec.min_width = 720;
  spec.min_height = 480;
  spec.visible = true;
  spec.centered = true;
  spec.transparent = true;
  spec.theme = Theme::Dark;
  return spec;
}

desktop::Context build_app_context(const desktop::AssetTable& assets) {
  desktop::Context c;
  c.product_name = text(config::kProductName);
  c.version = text(config::kVersion);
  c.identifier = text(config::kIdentifier);
  c.package = {{"name", "tavrin-recorder"},
               {"authors", Json::array({"Tavrin"})},
               {"description", "Tavrin tray and menu-bar recorder"}};

  desktop::WindowSpec main;
  main.label = "main";
  main.page = "index.html";
  main.title = "Tavrin";
  // Sizes in the page's CSS pixels: the framework grows them by the page's zoom and cuts them, the
  // minimum too, to the work area of the window's screen; the page's layout scrolls below them.
  main.width = 1040;
  main.height = 680;
  main.min_width = 860;
  main.min_height = 560;
  main.visible = false;  // shown by the shell
  main.centered = true;
  main.resizable = true;
  main.transparent = true;
  main.theme = Theme::Dark;
  c.windows = {main};

  // Both windows' pages may use the framework services; any other window may use none.
  c.service_windows = {"main", "chooser"};
  // The chooser's page asks only for the window list and the input access: it cannot sign, send
  // or record.
  c.window_commands = {
      {"chooser", std::vector<std::string>(kChooserCommands.begin(), kChooserCommands.end())}};
  // Nor can it send the panel anything but its choice (no status-item action, no shortcut).
  c.window_events = {
      {"chooser", std::vector<std::string>(kChooserEvents.begin(), kChooserEvents.end())}};
  c.http_allow = {
      UrlPattern{"http", "127.0.0.1", 3000},
      UrlPattern{"http", "localhost", 3000},
      UrlPattern{"http", "127.0.0.1", 54321},
      UrlPattern{"http", "localhost", 54321},
      UrlPattern{"https", text(config::kSiteHost), std::nullopt},
      UrlPattern{"https", text(config::kAuthAllowHost), std::nullopt},
  };
  c.opener_schemes = {"mailto", "tel", "http", "https"};
  c.asset_scope = {
      {FolderBase::Videos, "Tavrin"},
      {FolderBase::Documents, "Tavrin"},
      {FolderBase::Home, "Tavrin"},
      {FolderBase::AppData, "recordings"},
      {FolderBase::LocalAppData, "recordings"},
  };
  c.plugins = Json::object();
  c.plugins["updater"] = {{"endpoints", Json::array({text(config::kUpdateEndpoint)})},
                          {"pubkey", text(config::kUpdatePubkey)},
                          {"requireSignedVersion", true},
                          {"windows", {{"installMode", "passive"}}}};
  c.assets = assets;
  c.default_icon = default_window_icon();
  return c;
}

}  // namespace tavrin::shell
