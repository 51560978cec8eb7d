// A desktop application with the test page, for tests against the real WebKitGTK: build it in a
// private home folder, run scripts in its windows and wait for their results.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "tavrin/base/json.h"
#include "tavrin/desktop/app.h"
#include "tavrin/test_support/temp_folder.h"

extern const tavrin::desktop::AssetTable tavrin_test_page;

namespace tavrin::desktop::testing {

using namespace std::chrono_literals;

// A fresh home folder that HOME and the XDG folders point at, so nothing of the user's desktop is
// touched; removed with everything in it when this goes.
class PrivateHome {
 public:
  PrivateHome() {
    const std::filesystem::path& home = folder_.path();
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    unsetenv("XDG_VIDEOS_DIR");
    unsetenv("XDG_DOCUMENTS_DIR");
  }

  const std::filesystem::path& path() const { return folder_.path(); }

 private:
  tavrin::testing::TempFolder folder_;
};

inline WindowSpec test_window(const std::string& label) {
  WindowSpec spec;
  spec.label = label;
  spec.title = label;
  spec.width = 480;
  spec.height = 320;
  spec.visible = true;
  return spec;
}

inline Context test_context(std::vector<std::string> windows = {"main", "second"}) {
  Context c;
  c.product_name = "Test";
  c.version = "0.0.0";
  c.identifier = "art.tavrin.desktoptest";
  for (const auto& label : windows) c.windows.push_back(test_window(label));
  c.service_windows = {"main", "second"};
  c.opener_schemes = {"mailto", "tel", "http", "https"};
  c.asset_scope = {{FolderBase::Home, "Tavrin"}};
  c.assets = tavrin_test_page;
  return c;
}

// Runs `body` as an async function in a window and waits (turning the loop) for its result.
inline std::expected<std::string, std::string> run_script(App& app, const std::string& label,
                                                          const std::string& body,
                                                          std::chrono::milliseconds timeout = 30s) {
  Window* w = app.window(label);
  if (!w) return std::unexpected("no window " + label);
  // Shared with the callback: a script that finishes after the time-out still has a place to put
  // its result.
  auto result = std::make_shared<std::optional<std::expected<std::string, std::string>>>();
  w->evaluate(body,
              [result](std::expected<std::string, std::string> r) { *result = std::move(r); });
  app.iterate_until([&] { return result->has_value(); }, timeout);
  if (!result->has_value()) return std::unexpected("the script did not finish in time");
  return **result;
}

// Runs `body` as run_script does and reads its result as JSON.
inline std::expected<Json, std::string> run_script_json(App& app, const std::string& label,
                                                        const std::string& body) {
  auto r = run_script(app, label, body);
  if (!r) return std::unexpected(r.error());
  auto parsed = parse_json(*r);
  if (!parsed) return std::unexpected("not JSON: " + *r);
  return std::move(*parsed);
}

// Waits until the test page has run its module script in the window.
inline bool wait_page_ready(App& app, const std::string& label,
                            std::chrono::milliseconds timeout = 60s) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    auto r = run_script(app, label, "return window.__pageReady === true;", 10s);
    if (r && *r == "true") return true;
    app.iterate_until([] { return false; }, 50ms);
  }
  return false;
}

}  // namespace tavrin::desktop::testing
