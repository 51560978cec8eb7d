// The application context: everything the desktop layer needs to know about the application,
// built once before the application starts and never changed afterwards.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tavrin/base/json.h"
#include "tavrin/desktop/assets.h"
#include "tavrin/desktop/scope.h"

namespace tavrin::desktop {

enum class Theme { System, Dark, Light };

// A web-view window: its label, the embedded page it loads and how it looks.
struct WindowSpec {
  std::string label;
  std::string page = "index.html";  // path of the page in the embedded table
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  bool visible = true;  // shown (and focused) as soon as it is built
  bool centered = true;
  bool resizable = true;
  bool transparent = false;  // the web view draws no background where the glass effect applies
  Theme theme = Theme::System;
};

// A folder of the asset service's scope: a base folder of the user plus a sub-path.
enum class FolderBase { Videos, Documents, Home, AppData, LocalAppData };
struct ScopeFolder {
  FolderBase base;
  std::string sub;
};

// A raw RGBA image (8 bits per channel, rows top to bottom).
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

struct Context {
  // Identity. The identifier is the application id on the session bus and names the data folders.
  std::string product_name;
  std::string version;
  std::string identifier;

  // Package information (name, authors, description): informational.
  Json package = Json::object();

  // Windows the application creates when it is built, in order.
  std::vector<WindowSpec> windows;

  // Security.
  // Windows whose pages may use the framework services (events, window, HTTP, opener).
  std::vector<std::string> service_windows;
  // The application's own commands that a window's page may call, by window label; a window not
  // named here may call every command. Another command is answered as if it did not exist.
  std::map<std::string, std::vector<std::string>, std::less<>> window_commands;
  // The events a window's page may send (emit and emit_to), by window label; a window not named
  // here may send every event. Another event is refused.
  std::map<std::string, std::vector<std::string>, std::less<>> window_events;
  std::vector<UrlPattern> http_allow;       // the HTTP service's allow-list
  std::vector<std::string> opener_schemes;  // URL schemes the opener accepts
  std::vector<ScopeFolder> asset_scope;     // folders the asset service serves from

  // Plugin settings, by plugin name (for example "updater").
  Json plugins = Json::object();

  // The embedded page and the default window icon.
  AssetTable assets;
  RgbaImage default_icon;
};

}  // namespace tavrin::desktop
