/*
 * Reads and writes a take's JSON sidecar, which holds its recorded seconds, its input-watch
 * verdict and its time-lapse flag. parse_take_facts accepts an object or an array and refuses the
 * whole text on any wrong type, while format_take_facts always writes the object form. The sidecar
 * path derived from the take joins these to the file system, and the queries below reread it on
 * every call.
 */
#include "library/take_facts.h"

#include <algorithm>

#include "media/lapse_rules.h"
#include "tavrin/base/files.h"
#include "tavrin/base/json.h"

namespace tavrin::library {
namespace {

// A sidecar holds a number, a verdict of at most a few hundred bytes and a flag. Anything far
// larger is not one of ours and is not read into memory.
constexpr std::size_t kMaxSidecarBytes = 1 << 20;
// The longest input-watch verdict a take keeps.
constexpr std::size_t kMaxVerdictBytes = 500;

// Only a non-negative integer is a count of seconds; a negative value, or anything both checks
// reject, gives nullopt, which makes the whole sidecar unreadable.
std::optional<std::uint64_t> as_seconds(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  // "-0" is an integer literal of value zero.
  if (value.is_number_integer() && value.get<std::int64_t>() == 0) return 0;
  return std::nullopt;
}

// aiUse: a string or null. The outer nullopt means a wrong type.
std::optional<std::optional<std::string>> as_ai_use(const Json& value) {
  // A JSON null is a verdict that is present but empty, so ai_use stays nullopt without failing
  // the read.
  if (value.is_null()) return std::optional<std::string>();
  if (value.is_string()) return std::optional<std::string>(value.get<std::string>());
  return std::nullopt;
}

}  // namespace

bool is_acceptable_verdict(std::string_view verdict) {
  // "clear" passes; an empty text, 501 bytes, or a single uppercase letter, space or dot fails.
  return !verdict.empty() && verdict.size() <= kMaxVerdictBytes &&
         std::all_of(verdict.begin(), verdict.end(), [](char ch) {
           return ch == ',' || ch == '-' || ch == ':' || ch == '_' || (ch >= '0' && ch <= '9') ||
                  (ch >= 'a' && ch <= 'z');
         });
}

std::filesystem::path take_facts_path(const std::filesystem::path& take) {
  // replace_extension changes its own object, so it works on a copy: "/r/a/12.mp4" gives
  // "/r/a/12.json".
  return std::filesystem::path(take).replace_extension("json");
}

std::optional<TakeFacts> parse_take_facts(std::string_view text) {
  // parse_json refuses duplicate keys at any depth, trailing text and inexact integers.
  const auto json = parse_json(text);
  if (!json) return std::nullopt;
  TakeFacts facts;
  if (json->is_object()) {
    const auto seconds = json->find("seconds");
    if (seconds == json->end()) return std::nullopt;
    const auto value = as_seconds(*seconds);
    if (!value) return std::nullopt;
    facts.seconds = *value;
    if (const auto ai_use = json->find("aiUse"); ai_use != json->end()) {
      auto verdict = as_ai_use(*ai_use);
      if (!verdict) return std::nullopt;
      facts.ai_use = std::move(*verdict);
    }
    if (const auto timelapse = json->find("timelapse"); timelapse != json->end()) {
      if (!timelapse->is_boolean()) return std::nullopt;
      facts.timelapse = timelapse->get<bool>();
    }
    return facts;
  }
  if (json->is_array()) {
    // [60] sets only the seconds, [60, null] sets no verdict either, and [] or four elements are
    // refused.
    if (json->empty() || json->size() > 3) return std::nullopt;
    const auto value = as_seconds((*json)[0]);
    if (!value) return std::nullopt;
    facts.seconds = *value;
    if (json->size() > 1) {
      auto verdict = as_ai_use((*json)[1]);
      if (!verdict) return std::nullopt;
      facts.ai_use = std::move(*verdict);
    }
    if (json->size() > 2) {
      if (!(*json)[2].is_boolean()) return std::nullopt;
      facts.timelapse = (*json)[2].get<bool>();
    }
    return facts;
  }
  return std::nullopt;
}

std::expected<std::string, std::string> format_take_facts(const TakeFacts& facts) {
  Json json = Json::object();
  json["seconds"] = facts.seconds;
  if (facts.ai_use) json["aiUse"] = *facts.ai_use;
  // timelapse is written even when false, so the written object always has at least two keys.
  json["timelapse"] = facts.timelapse;
  return write_json(json);
}

std::optional<TakeFacts> read_take_facts(const std::filesystem::path& take) {
  // The cap keeps a far larger file out of memory; when no text comes back, the take has no facts.
  const auto text = read_small_file(take_facts_path(take), kMaxSidecarBytes);
  if (!text) return std::nullopt;
  return parse_take_facts(*text);
}

std::expected<void, std::string> write_take_facts(const std::filesystem::path& take,
                                                  const TakeFacts& facts) {
  auto text = format_take_facts(facts);
  if (!text) return std::unexpected(text.error());
  return write_file_atomic(take_facts_path(take), *text);
}

std::optional<std::uint64_t> take_recorded_seconds(const std::filesystem::path& take) {
  // Readable facts win even if the file's length says otherwise; the MP4 header is read only when
  // no sidecar parses.
  if (const auto facts = read_take_facts(take)) return facts->seconds;
  const auto mp4 = media::read_mp4_facts(take);
  if (!mp4) return std::nullopt;
  return media::lapse_recorded_seconds(mp4->duration);
}

std::optional<std::string> take_ai_use(const std::filesystem::path& take) {
  auto facts = read_take_facts(take);
  // A stored verdict with bytes outside the allowed set is dropped here rather than handed on.
  if (!facts || !facts->ai_use || !is_acceptable_verdict(*facts->ai_use)) return std::nullopt;
  return std::move(facts->ai_use);
}

bool lapse_duration_ok(const std::filesystem::path& take, const media::Mp4Facts& facts) {
  const auto take_facts = read_take_facts(take);
  // Missing or unreadable facts pass nullopt, leaving the rule for that case to
  // media::lapse_duration_ok.
  return media::lapse_duration_ok(
      take_facts ? std::optional<std::uint64_t>(take_facts->seconds) : std::nullopt, facts);
}

}  // namespace tavrin::library
