#include "tavrin/base/text.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace tavrin {
namespace {

// One step of a UTF-8 decoder over bytes[0..size): the length of the character that starts there
// when it is well-formed, else the length of its maximal subpart (the longest prefix that could
// still begin a well-formed character, at least one byte), which stands for one U+FFFD.
struct Step {
  std::size_t length;
  bool valid;
};

Step decode_step(const unsigned char* bytes, std::size_t size) {
  const unsigned char lead = bytes[0];
  if (lead < 0x80) return {1, true};
  std::size_t needed = 0;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
  } else if (lead == 0xE0) {
    needed = 2, low = 0xA0;  // no overlongs
  } else if (lead == 0xED) {
    needed = 2, high = 0x9F;  // no surrogates
  } else if (lead >= 0xE1 && lead <= 0xEF) {
    needed = 2;
  } else if (lead == 0xF0) {
    needed = 3, low = 0x90;  // no overlongs
  } else if (lead >= 0xF1 && lead <= 0xF3) {
    needed = 3;
  } else if (lead == 0xF4) {
    needed = 3, high = 0x8F;  // nothing above U+10FFFF
  } else {
    return {1, false};  // a continuation byte, C0, C1 or F5..FF cannot start a character
  }
  for (std::size_t i = 1; i <= needed; ++i) {
    if (i >= size) return {i, false};
    const unsigned char byte = bytes[i];
    const unsigned char lo = i == 1 ? low : 0x80;
    const unsigned char hi = i == 1 ? high : 0xBF;
    if (byte < lo || byte > hi) return {i, false};
  }
  return {needed + 1, true};
}

const unsigned char* as_bytes(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool is_upper_hex(char ch) {
  return (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'F');
}

int hex_value(char ch) {
  return ch <= '9' ? ch - '0' : ch - 'A' + 10;
}

// Whether `text` opens with the two hex digits of a byte 80..FF: what follows U+FFFD in an escape.
bool opens_with_escaped_byte(std::string_view text) {
  return text.size() >= 2 && is_upper_hex(text[0]) && hex_value(text[0]) >= 8 &&
         is_upper_hex(text[1]);
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  const unsigned char* data = as_bytes(bytes);
  for (std::size_t at = 0; at < bytes.size();) {
    if (data[at] < 0x80) {
      ++at;
      continue;
    }
    const Step step = decode_step(data + at, bytes.size() - at);
    if (!step.valid) return false;
    at += step.length;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  const unsigned char* data = as_bytes(bytes);
  for (std::size_t at = 0; at < bytes.size();) {
    const Step step = decode_step(data + at, bytes.size() - at);
    if (step.valid) {
      out.append(bytes.substr(at, step.length));
    } else {
      out.append(kReplacement);
    }
    at += step.length;
  }
  return out;
}

std::string path_to_text(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const unsigned char* data = as_bytes(bytes);
  // Whether the text written for bytes[at..] would begin with U+FFFD (an escape, or a U+FFFD of
  // the path) or read as an escape's hex digits after one.
  const auto escape_could_follow = [&](std::size_t at) {
    if (at >= bytes.size()) return false;
    const std::string_view rest = bytes.substr(at);
    return !decode_step(data + at, rest.size()).valid || rest.starts_with(kReplacement) ||
           opens_with_escaped_byte(rest);
  };
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const Step step = decode_step(data + at, bytes.size() - at);
    if (!step.valid) {
      for (std::size_t i = at; i < at + step.length; ++i) {
        out.append(kReplacement);
        out.push_back(kHex[data[i] >> 4]);
        out.push_back(kHex[data[i] & 0xF]);
      }
    } else if (bytes.substr(at, step.length) == kReplacement) {
      out.append(kReplacement);
      if (escape_could_follow(at + step.length)) out.append(kReplacement);
    } else {
      out.append(bytes.substr(at, step.length));
    }
    at += step.length;
  }
  return out;
}

std::string path_from_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    if (!text.substr(at).starts_with(kReplacement)) {
      out.push_back(text[at++]);
      continue;
    }
    at += kReplacement.size();
    const std::string_view rest = text.substr(at);
    if (opens_with_escaped_byte(rest)) {
      out.push_back(static_cast<char>(hex_value(rest[0]) * 16 + hex_value(rest[1])));
      at += 2;
      continue;
    }
    if (rest.starts_with(kReplacement)) at += kReplacement.size();  // a doubled one: itself
    out.append(kReplacement);
  }
  return out;
}

std::string_view cut_utf8(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // Walk whole characters (or whole invalid subparts) so that a cut never lands inside one.
  const unsigned char* data = as_bytes(text);
  std::size_t end = 0;
  while (end < text.size()) {
    const std::size_t length = decode_step(data + end, text.size() - end).length;
    if (end + length > max_bytes) break;
    end += length;
  }
  return text.substr(0, end);
}

std::string format_int(std::int64_t value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::string format_uint(std::uint64_t value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::string format_fixed(double value, int decimals) {
  if (decimals < 0) decimals = 0;
  if (decimals > 100) decimals = 100;
  // The largest double has 309 integer digits; add sign, point and the decimals.
  std::string buffer(320 + static_cast<std::size_t>(decimals), '\0');
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                    std::chars_format::fixed, decimals);
  buffer.resize(static_cast<std::size_t>(result.ptr - buffer.data()));
  // A small negative value rounded to zero reads "-0.0"; show it as plain zero.
  if (buffer.size() > 1 && buffer[0] == '-' &&
      buffer.find_first_not_of("0.", 1) == std::string::npos) {
    buffer.erase(0, 1);
  }
  return buffer;
}

std::string format_double(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

namespace {

template <typename T>
std::optional<T> parse_whole(std::string_view text) {
  if (text.empty()) return std::nullopt;
  T value{};
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::int64_t> parse_int64(std::string_view text) {
  return parse_whole<std::int64_t>(text);
}

std::optional<std::uint64_t> parse_uint64(std::string_view text) {
  return parse_whole<std::uint64_t>(text);
}

std::optional<double> parse_double(std::string_view text) {
  const auto value = parse_whole<double>(text);
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

}  // namespace tavrin
