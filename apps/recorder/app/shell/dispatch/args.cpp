/*
 * Turns a command's JSON payload into typed arguments. Converters such as read_string and
 * read_bool check one value and return it or a one-line mismatch text. ArgReader looks up each key
 * in the payload with find, passes the value to a converter wrapped by top_level, and keeps only
 * the first failure. After a failure, every later read returns an empty or default value without
 * looking at the payload, so a caller checks failed() once after all its reads.
 */
#include "shell/dispatch/args.h"

#include <variant>

namespace tavrin::shell {
namespace {

// How a received value is named in a mismatch.
std::string found(const Json& value) {
  // Whole numbers are echoed exactly. Strings, arrays and objects are named only by their kind,
  // and a discarded value falls through to "nothing".
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    case Json::value_t::string:
      return "a string";
    case Json::value_t::number_unsigned:
      return format_uint(value.get<std::uint64_t>());
    case Json::value_t::number_integer:
      return format_int(value.get<std::int64_t>());
    case Json::value_t::number_float:
      return "a number with a fraction or exponent";
    case Json::value_t::array:
      return "an array";
    case Json::value_t::object:
      return "an object";
    case Json::value_t::binary:
      return "binary data";
    case Json::value_t::discarded:
      break;
  }
  return "nothing";
}

// The argument itself: no path, the error text names the key.
template <class Convert>
auto top_level(Convert convert) {
  // Calls the converter with an empty path, so mismatch leaves out the " at <path>" part; the
  // surrounding failure text already names the key.
  return [convert](const Json& value) { return convert(value, std::string()); };
}

}  // namespace

std::string mismatch(std::string_view wanted, const Json& value, const std::string& path) {
  std::string text = "expected ";
  text += wanted;
  // With path "model.title" and value 5: "expected a string at model.title, found 5"; with an
  // empty path: "expected a string, found 5".
  if (!path.empty()) text += " at " + path;
  return text + ", found " + found(value);
}

const Json* member_of(const Json& object, std::string_view key) {
  const auto it = object.find(std::string(key));
  return it == object.end() ? nullptr : &*it;
}

Read<std::string> read_string(const Json& value, const std::string& path) {
  if (!value.is_string()) return std::unexpected(mismatch("a string", value, path));
  return value.get<std::string>();
}

Read<bool> read_bool(const Json& value, const std::string& path) {
  if (!value.is_boolean()) return std::unexpected(mismatch("true or false", value, path));
  return value.get<bool>();
}

ArgReader::ArgReader(std::string_view command, const desktop::Payload& payload, std::string window)
    : command_(command), payload_(payload), window_(std::move(window)) {}

const std::string& ArgReader::failure() const {
  // A static empty string, so the returned reference stays valid while nothing has failed.
  static const std::string none;
  return failure_ ? *failure_ : none;
}

void ArgReader::fail(std::string text) {
  // Later failures are dropped, so the text always describes the first bad argument.
  if (!failure_) failure_ = std::move(text);
}

const Json* ArgReader::find(std::string_view key, Presence presence) {
  // Once a read has failed, later reads neither inspect the payload nor add another failure.
  if (failure_) return nullptr;
  // A bytes payload fails even for an optional key.
  if (std::holds_alternative<desktop::RawBody>(payload_)) {
    fail("command " + std::string(command_) + " expected a value for key " + std::string(key) +
         " but the IPC call used a bytes payload");
    return nullptr;
  }
  const Json& object = std::get<Json>(payload_);
  // A JSON payload that is not an object has no members, so a required key is reported missing.
  const Json* value = object.is_object() ? member_of(object, key) : nullptr;
  if (!value) {
    if (presence == Presence::required) {
      fail("command " + std::string(command_) + " missing required key " + std::string(key));
    }
    return nullptr;
  }
  // Null is none for an optional parameter; for a required one it is a wrong type, which the
  // conversion reports.
  if (value->is_null() && presence == Presence::optional) return nullptr;
  return value;
}

std::string ArgReader::string(std::string_view key) {
  // When the read fails, this returns "", which is indistinguishable from a real empty string
  // until failed() is checked.
  return read<std::string>(key, Presence::required, top_level(read_string)).value_or("");
}

std::optional<std::string> ArgReader::optional_string(std::string_view key) {
  return read<std::string>(key, Presence::optional, top_level(read_string));
}

bool ArgReader::boolean(std::string_view key) {
  return read<bool>(key, Presence::required, top_level(read_bool)).value_or(false);
}

std::optional<bool> ArgReader::optional_bool(std::string_view key) {
  return read<bool>(key, Presence::optional, top_level(read_bool));
}

std::uint32_t ArgReader::u32(std::string_view key) {
  // For key windowId with value 4294967296, the failure reads "invalid args `windowId` for command
  // `<name>`: expected an integer from 0 to 4294967295, found 4294967296", and 0 is returned.
  return read<std::uint32_t>(key, Presence::required, top_level(read_integer<std::uint32_t>))
      .value_or(0);
}

std::uint64_t ArgReader::u64(std::string_view key) {
  return read<std::uint64_t>(key, Presence::required, top_level(read_integer<std::uint64_t>))
      .value_or(0);
}

std::int64_t ArgReader::i64(std::string_view key) {
  return read<std::int64_t>(key, Presence::required, top_level(read_integer<std::int64_t>))
      .value_or(0);
}

std::optional<std::int64_t> ArgReader::optional_i64(std::string_view key) {
  return read<std::int64_t>(key, Presence::optional, top_level(read_integer<std::int64_t>));
}

}  // namespace tavrin::shell
