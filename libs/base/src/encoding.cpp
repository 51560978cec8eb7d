/*
 * Turns bytes into lower-case hex and padded base64 text, and reads base64 back. Decoding first
 * strips Unicode White_Space from both ends with leading_space and trailing_space. It then
 * requires whole groups of four characters and looks each one up in a table built at compile time
 * from the alphabet. It refuses "=" anywhere but the end of the last group, and padding whose
 * unused bits are set. No state is kept between calls.
 */
#include "tavrin/base/encoding.h"

#include <array>

namespace tavrin {
namespace {

constexpr std::string_view kHexDigits = "0123456789abcdef";
constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps each byte to its 6-bit value, and to -1 for bytes outside the alphabet, "=" and white space
// included, so a single lookup both decodes and rejects.
constexpr std::array<std::int8_t, 256> make_base64_values() {
  std::array<std::int8_t, 256> values{};
  values.fill(-1);
  for (std::size_t i = 0; i < kBase64Alphabet.size(); ++i) {
    values[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<std::int8_t>(i);
  }
  return values;
}
constexpr auto kBase64Values = make_base64_values();

// Length of the Unicode White_Space character (UTF-8) that `text` starts with, or 0.
std::size_t leading_space(std::string_view text) {
  if (text.empty()) return 0;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char first = byte(0);
  // Tab, line feed, vertical tab, form feed, carriage return and space are one byte each.
  if ((first >= 0x09 && first <= 0x0D) || first == 0x20) return 1;
  // U+0085 and U+00A0 are the only two-byte White_Space characters, C2 85 and C2 A0.
  if (first == 0xC2 && text.size() >= 2 && (byte(1) == 0x85 || byte(1) == 0xA0)) return 2;
  // Every remaining White_Space character is three bytes long.
  if (text.size() < 3) return 0;
  const unsigned char second = byte(1), third = byte(2);
  if (first == 0xE1) return second == 0x9A && third == 0x80 ? 3 : 0;  // U+1680
  if (first == 0xE2 && second == 0x80) {
    // U+2000..U+200A, U+2028, U+2029, U+202F
    return (third <= 0x8A && third >= 0x80) || third == 0xA8 || third == 0xA9 || third == 0xAF ? 3
                                                                                               : 0;
  }
  if (first == 0xE2 && second == 0x81) return third == 0x9F ? 3 : 0;  // U+205F
  if (first == 0xE3) return second == 0x80 && third == 0x80 ? 3 : 0;  // U+3000
  return 0;
}

// Length of the Unicode White_Space character that `text` ends with, or 0. Every White_Space
// character is one to three bytes long in UTF-8, so the candidates are the last three suffixes.
std::size_t trailing_space(std::string_view text) {
  // A candidate counts only when leading_space reads exactly that whole suffix. For a text ending
  // C2 A0, the three-byte suffix reads as 0 (or as 1 if it starts with a space), and the two-byte
  // suffix reads as 2.
  for (std::size_t length = 3; length >= 1; --length) {
    if (text.size() >= length && leading_space(text.substr(text.size() - length)) == length) {
      return length;
    }
  }
  return 0;
}

}  // namespace

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t byte : bytes) {
    // High nibble first: 0xA5 gives "a5".
    out.push_back(kHexDigits[byte >> 4]);
    out.push_back(kHexDigits[byte & 0x0F]);
  }
  return out;
}

std::string encode_base64(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Four characters for every started group of three bytes: 4 bytes reserve (6 / 3) * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t at = 0;
  for (; at + 3 <= bytes.size(); at += 3) {
    // Three bytes make 24 bits, cut into four 6-bit indexes: 00 00 01 gives 0, 0, 0, 1, which is
    // "AAAB".
    const std::uint32_t group = (bytes[at] << 16) | (bytes[at + 1] << 8) | bytes[at + 2];
    out.push_back(kBase64Alphabet[(group >> 18) & 0x3F]);
    out.push_back(kBase64Alphabet[(group >> 12) & 0x3F]);
    out.push_back(kBase64Alphabet[(group >> 6) & 0x3F]);
    out.push_back(kBase64Alphabet[group & 0x3F]);
  }
  // One leftover byte gives two characters and "=="; two give three characters and "=".
  const std::size_t rest = bytes.size() - at;
  if (rest > 0) {
    std::uint32_t group = bytes[at] << 16;
    if (rest == 2) group |= bytes[at + 1] << 8;
    out.push_back(kBase64Alphabet[(group >> 18) & 0x3F]);
    out.push_back(kBase64Alphabet[(group >> 12) & 0x3F]);
    out.push_back(rest == 2 ? kBase64Alphabet[(group >> 6) & 0x3F] : '=');
    out.push_back('=');
  }
  return out;
}

std::optional<Bytes> decode_base64(std::string_view text) {
  while (const std::size_t length = leading_space(text)) text.remove_prefix(length);
  while (const std::size_t length = trailing_space(text)) text.remove_suffix(length);
  // Empty text passes and yields no bytes.
  if (text.size() % 4 != 0) return std::nullopt;

  Bytes out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t at = 0; at < text.size(); at += 4) {
    const bool last = at + 4 == text.size();
    // Padding may only close the last group: "xx==" or "xxx=".
    std::size_t padding = 0;
    if (last && text[at + 3] == '=') padding = text[at + 2] == '=' ? 2 : 1;
    std::uint32_t group = 0;
    for (std::size_t i = 0; i < 4 - padding; ++i) {
      const std::int8_t value = kBase64Values[static_cast<unsigned char>(text[at + i])];
      if (value < 0) return std::nullopt;
      group |= static_cast<std::uint32_t>(value) << (18 - 6 * i);
    }
    out.push_back(static_cast<std::uint8_t>(group >> 16));
    if (padding == 2) {
      // "QQ==" holds 16 and 16, so the group is 0x410000 and the low 16 bits are zero. "QR=="
      // leaves 0x1000 and is refused, so each byte sequence has one accepted text.
      if ((group & 0xFFFF) != 0) return std::nullopt;  // unused bits of the second character
      break;
    }
    out.push_back(static_cast<std::uint8_t>(group >> 8));
    if (padding == 1) {
      if ((group & 0xFF) != 0) return std::nullopt;  // unused bits of the third character
      break;
    }
    out.push_back(static_cast<std::uint8_t>(group));
  }
  return out;
}

}  // namespace tavrin
