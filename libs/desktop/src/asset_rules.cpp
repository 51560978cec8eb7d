/*
 * Computes the service's rate, rank and request-target rules from their arguments alone, keeping
 * no state of their own between calls.
 */
#include "asset_rules.h"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace tavrin::desktop::detail::asset_rules {

void remember_look(std::deque<Acknowledged>& looks, Acknowledged look) {
  looks.push_back(look);
  // The front look is the last at or before the window's start, so the rate spans the whole
  // window; e.g. with looks at 0, 1.5 s and 2.5 s and a new one at 4 s, only the look at 0 goes.
  const std::int64_t window_start = look.at - kRecentWindowUs;
  while (looks.size() > 1 && looks[1].at <= window_start) looks.pop_front();
}

std::optional<double> taking_rate(const std::deque<Acknowledged>& looks) {
  if (looks.empty()) return std::nullopt;
  const Acknowledged& first = looks.front();
  const Acknowledged& last = looks.back();
  if (last.at - first.at < kFreshAnswerGraceUs) return std::nullopt;
  // For example, 96 KiB acknowledged over 1.5 s gives 64 KiB a second.
  return static_cast<double>(last.bytes - first.bytes) * 1e6 /
         static_cast<double>(last.at - first.at);
}

bool keeps_slot(std::optional<double> rate) {
  return !rate || *rate >= kFloorRate;
}

double served_again(double served, std::int64_t now) {
  const double at = static_cast<double>(now) / kServedFadeUs;
  if (served <= 0) return at;
  const double high = std::max(served, at);
  // This is ln(e^served + e^at), kept from overflowing by factoring out the larger; when served
  // equals at, it gives at + ln 2.
  return high + std::log1p(std::exp(std::min(served, at) - high));
}

namespace {

// The target of a request head's request line; empty when it has none.
std::string_view target_of(std::string_view head) {
  // The target is the request line's second space-separated word, so "GET /a HTTP/1.1" gives "/a".
  const std::string_view line = head.substr(0, head.find_first_of("\r\n"));
  const auto method_end = line.find(' ');
  if (method_end == std::string_view::npos) return {};
  const std::string_view rest = line.substr(method_end + 1);
  return rest.substr(0, rest.find(' '));
}

}  // namespace

bool target_in_origin_form(std::string_view head) {
  return target_of(head).starts_with('/');
}

std::string take_asked_for(std::string_view head) {
  std::string_view target = target_of(head);
  // The query and fragment are cut before decoding, so an encoded "%3F" stays in the path. When
  // unescaping returns null, the undecoded text is kept.
  target = target.substr(0, target.find_first_of("?#"));
  if (target.empty()) return {};
  std::string path(target);
  if (char* decoded = g_uri_unescape_string(path.c_str(), nullptr)) {
    path = decoded;
    g_free(decoded);
  }
  // For example, "/a//b/../c" gives "/a/c".
  return std::filesystem::path(path).lexically_normal().string();
}

}  // namespace tavrin::desktop::detail::asset_rules
