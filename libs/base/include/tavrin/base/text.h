// UTF-8 text helpers and locale-free number text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin {

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Replaces each maximal invalid subsequence with U+FFFD (the W3C/Unicode "maximal subpart"
// practice), keeping every valid character.
std::string lossy_utf8(std::string_view bytes);

// The longest prefix of at most max_bytes bytes that does not split a UTF-8 character.
std::string_view cut_utf8(std::string_view text, std::size_t max_bytes);

// Locale-free numbers (GTK sets the process locale; these never look at it).
std::string format_int(std::int64_t value);
std::string format_uint(std::uint64_t value);
// Fixed notation with exactly `decimals` (0 to 100) digits after the point, "." as separator,
// rounding the exact binary value half to even; a result of zero is never written "-0.0".
std::string format_fixed(double value, int decimals);
// Shortest text that reads back to the same double ("0.5", "1800", "0.1").
std::string format_double(double value);
// Whole-text parses: no leading/trailing space, no "+", nothing left over, no overflow.
// parse_double takes decimal and exponent forms and refuses "nan" and "inf".
std::optional<std::int64_t> parse_int64(std::string_view text);
std::optional<std::uint64_t> parse_uint64(std::string_view text);
std::optional<double> parse_double(std::string_view text);

}  // namespace tavrin
