// Hexadecimal and standard base64.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

using Bytes = std::vector<std::uint8_t>;

// Lowercase hexadecimal, high nibble first.
std::string hex_lower(std::span<const std::uint8_t> bytes);

// Standard base64 (RFC 4648 alphabet) with "=" padding.
std::string encode_base64(std::span<const std::uint8_t> bytes);
inline std::string encode_base64(std::string_view bytes) {
  return encode_base64(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Strict decoder: trims Unicode White_Space from both ends, then requires canonical standard
// base64: length a multiple of four, padding exactly where it belongs, unused low bits of the
// last character zero, nothing outside the alphabet (inner white space included). An empty text
// is zero bytes. Any failure is nullopt.
std::optional<Bytes> decode_base64(std::string_view text);

}  // namespace tavrin
