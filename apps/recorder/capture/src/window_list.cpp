#include "window_list.h"

#include <cmath>

#include "platform.h"
#include "tavrin/base/json.h"
#include "tavrin/base/text.h"

namespace tavrin::capture {
namespace {

// Halves away from zero; sizes beyond any screen are clamped rather than overflowing.
std::int64_t rounded(double value) {
  const double r = std::round(value);
  if (!(r > -1e15)) return static_cast<std::int64_t>(-1e15);
  if (r > 1e15) return static_cast<std::int64_t>(1e15);
  return static_cast<std::int64_t>(r);
}

std::string failure_text(const CaptureError& error) {
  // Written by hand: this answer must exist even when the JSON writer is what failed.
  return refused_permission(error) ? R"({"error":"permission"})" : R"({"error":"failed"})";
}

}  // namespace

bool worth_listing(const WindowFacts& window) {
  return window.has_owner && window.identifier != kOwnIdentifier && !window.app.empty() &&
         window.normal_layer && window.width >= 200 && window.height >= 160;
}

std::string list_windows_json(WindowSource& source) {
  Result<std::vector<WindowFacts>> windows = source.windows();
  if (!windows) return failure_text(windows.error());

  std::vector<WindowFacts> kept;
  for (WindowFacts& window : *windows) {
    if (worth_listing(window)) kept.push_back(std::move(window));
  }
  std::vector<std::optional<std::string>> thumbnails = source.thumbnails(kept);

  Json list = Json::array();
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const WindowFacts& window = kept[i];
    // Names and titles are other programs' bytes: one invalid sequence must cost a replacement
    // character, not the whole list.
    Json entry = {{"id", window.id},
                  {"app", lossy_utf8(window.app)},
                  {"title", lossy_utf8(window.title)},
                  {"width", rounded(window.width)},
                  {"height", rounded(window.height)}};
    if (i < thumbnails.size() && thumbnails[i]) entry["thumbnail"] = *thumbnails[i];
    list.push_back(std::move(entry));
  }
  std::expected<std::string, std::string> text = write_json(list);
  if (!text) return failure_text(CaptureError{std::nullopt, text.error()});
  return *text;
}

std::string list_windows_json() {
  const std::unique_ptr<WindowSource> source = platform::window_source();
  return list_windows_json(*source);
}

}  // namespace tavrin::capture
