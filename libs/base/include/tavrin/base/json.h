// Strict JSON reading and compact, order-keeping writing.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tavrin {

// Objects keep the order in which their keys were inserted, so a writer controls key order.
using Json = nlohmann::ordered_json;

// Parses one JSON value, strictly:
// - a duplicate key in any object is refused;
// - integers stay exact: a literal without fraction or exponent is number_unsigned when written
//   without a sign and number_integer when written with "-" (so "-0" is number_integer 0, which
//   lets a reader refuse a signed zero); one outside the 64-bit ranges is refused; "1.0" and
//   "1e3" are always number_float, never integers; a float beyond the double range is refused;
// - nothing but white space (space, tab, line feed, carriage return) may surround the value; a
//   byte order mark, a NUL byte, comments and invalid UTF-8 in strings are refused;
// - nesting deeper than 512 arrays/objects is refused.
// The error is a short English description: with the byte offset for syntax errors, naming the
// key or literal for duplicate keys and out-of-range integers. Never throws.
std::expected<Json, std::string> parse_json(std::string_view text);

// Compact JSON (no spaces), keys in their stored order. Fails with the writer's own error text
// (for example on a string that is not valid UTF-8); never throws.
std::expected<std::string, std::string> write_json(const Json& value);

}  // namespace tavrin
