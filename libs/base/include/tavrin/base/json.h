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
// - integers stay exact: a literal without fraction or exponent is number_unsigned (>= 0) or
//   number_integer (< 0); one outside the 64-bit ranges is refused; "1.0" and "1e3" are always
//   number_float, never integers;
// - nothing but white space may follow the value; invalid UTF-8 in strings is refused.
// The error is a short English description with the byte offset.
std::expected<Json, std::string> parse_json(std::string_view text);

// Compact JSON (no spaces), keys in their stored order. Fails with the writer's own error text
// (for example on a string that is not valid UTF-8); never throws.
std::expected<std::string, std::string> write_json(const Json& value);

}  // namespace tavrin
