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

// Paths are bytes and the page reads text: a path's text form, for the page, and its way back.
// Bytes that are UTF-8 stay as they are; each byte of an invalid sequence becomes U+FFFD and
// the byte's two upper-case hex digits ("\xFF" reads "\uFFFDFF"); and a U+FFFD of the path itself
// is written twice where what follows it could read as such an escape (another U+FFFD, or two
// upper-case hex digits 80 to FF), once elsewhere. So a UTF-8 path reads as it always has unless
// it holds such a U+FFFD, and no two paths share a text.
std::string path_to_text(std::string_view bytes);

// The bytes a path text stands for: path_from_text(path_to_text(b)) == b for all bytes. Any text
// reads as some path: a U+FFFD that opens no escape stands for itself.
std::string path_from_text(std::string_view text);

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
