// Reads a command's arguments from its payload by their camelCase keys.
//
// Strict typing: a string never counts as a number or a bool, and a number with a fraction or an
// exponent ("3.0", "1e2") never counts as an integer. A payload that is JSON but no object counts
// as an object without members; members no parameter names are ignored.
//
// The reader keeps the first failure. Every read after it returns an empty value and changes
// nothing, so a command reads its parameters in order and checks failed() once at the end:
//
//   ArgReader in(call.name, call.payload, call.window);
//   StartRecordingArgs args{.artwork_id = in.string("artworkId"), .window_id = in.u32("windowId")};
//   if (in.failed()) return std::unexpected(in.failure());
//
// (Braced initialisers run in order; plain function arguments do not, so read multiple
// parameters into an aggregate or in separate statements.)
//
// An argument that is a structure of its own (an object, a list of objects) is read with
// composite() and a converter built from the converters and MemberReader below.
#pragma once

#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "tavrin/base/json.h"
#include "tavrin/base/text.h"
#include "tavrin/desktop/invoke.h"

namespace tavrin::shell {

// ---- Converters -------------------------------------------------------------------------------
//
// A converter turns one received value into a typed one. `path` names a member inside the
// argument ("model.recording.title"); empty for the argument itself, which the surrounding text
// already names.

// A converted value, or the one-line description of the mismatch.
template <class T>
using Read = std::expected<T, std::string>;

// "expected <wanted>[ at <path>], found <what value is>". Strings and structures are named by their
// kind only: echoing them could put a whole model (or a token) into the error text.
std::string mismatch(std::string_view wanted, const Json& value, const std::string& path);

// The member named `key` of an object, or nullptr.
const Json* member_of(const Json& object, std::string_view key);

Read<std::string> read_string(const Json& value, const std::string& path);
Read<bool> read_bool(const Json& value, const std::string& path);

template <class Int>
Read<Int> read_integer(const Json& value, const std::string& path) {
  using Limits = std::numeric_limits<Int>;
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (std::in_range<Int>(n)) return static_cast<Int>(n);
  } else if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    if (std::in_range<Int>(n)) return static_cast<Int>(n);
  }
  std::string range = "an integer from ";
  if constexpr (std::is_signed_v<Int>) {
    range += format_int(Limits::min()) + " to " + format_int(Limits::max());
  } else {
    range += "0 to " + format_uint(Limits::max());
  }
  return std::unexpected(mismatch(range, value, path));
}

// Reads the members of one JSON object, keeping the first failure (as ArgReader does for the
// payload): reads after it return empty values.
class MemberReader {
 public:
  MemberReader(const Json& object, std::string path) : object_(object), path_(std::move(path)) {}

  // A member that must be present and not null.
  template <class Convert>
  auto required(std::string_view key, Convert convert) {
    using T = typename std::invoke_result_t<Convert, const Json&, const std::string&>::value_type;
    if (error_) return T{};
    const std::string at = path_ + "." + std::string(key);
    const Json* value = member_of(object_, key);
    if (!value) {
      error_ = "missing required member " + at;
      return T{};
    }
    return keep(convert(*value, at));
  }

  // Absent or null: none.
  template <class Convert>
  auto optional(std::string_view key, Convert convert) {
    using T = typename std::invoke_result_t<Convert, const Json&, const std::string&>::value_type;
    const Json* value = error_ ? nullptr : member_of(object_, key);
    if (!value || value->is_null()) return std::optional<T>{};
    T read = keep(convert(*value, path_ + "." + std::string(key)));
    return error_ ? std::optional<T>{} : std::optional<T>(std::move(read));
  }

  // Absent: empty. Otherwise an array whose every element converts.
  template <class Convert>
  auto list(std::string_view key, Convert convert) {
    using T = typename std::invoke_result_t<Convert, const Json&, const std::string&>::value_type;
    std::vector<T> items;
    const Json* value = error_ ? nullptr : member_of(object_, key);
    if (!value) return items;
    auto read = read_list<T>(*value, path_ + "." + std::string(key), convert);
    if (read) return std::move(*read);
    error_ = std::move(read.error());
    return items;
  }

  template <class T, class Convert>
  static Read<std::vector<T>> read_list(const Json& value, const std::string& path,
                                        Convert convert) {
    if (!value.is_array()) return std::unexpected(mismatch("an array", value, path));
    std::vector<T> items;
    items.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
      auto item = convert(value[i], path + "[" + format_uint(i) + "]");
      if (!item) return std::unexpected(std::move(item.error()));
      items.push_back(std::move(*item));
    }
    return items;
  }

  // The object read so far, or the first failure.
  template <class T>
  Read<T> finish(T value) {
    if (error_) return std::unexpected(std::move(*error_));
    return value;
  }

 private:
  template <class T>
  T keep(Read<T> read) {
    if (read) return std::move(*read);
    error_ = std::move(read.error());
    return T{};
  }

  const Json& object_;
  std::string path_;
  std::optional<std::string> error_;
};

// ---- The reader -------------------------------------------------------------------------------

class ArgReader {
 public:
  // `command` and `payload` must outlive the reader. `window` is the label of the calling window.
  ArgReader(std::string_view command, const desktop::Payload& payload, std::string window = {});

  std::string string(std::string_view key);
  std::optional<std::string> optional_string(std::string_view key);
  bool boolean(std::string_view key);
  std::optional<bool> optional_bool(std::string_view key);
  std::uint32_t u32(std::string_view key);
  std::uint64_t u64(std::string_view key);
  std::int64_t i64(std::string_view key);
  std::optional<std::int64_t> optional_i64(std::string_view key);

  // A required argument read by `convert(value, root)`, where `root` is the key, so that the
  // converter names members from it ("model.recording.title"); T{} when it fails.
  template <class T, class Convert>
  T composite(std::string_view key, Convert convert) {
    const std::string root(key);
    return read<T>(key, Presence::required, [&](const Json& value) { return convert(value, root); })
        .value_or(T{});
  }

  // The label of the calling window; it needs no reading and never fails.
  const std::string& window() const { return window_; }

  bool failed() const { return failure_.has_value(); }
  // The first failure's text; empty while nothing failed.
  const std::string& failure() const;

 private:
  enum class Presence { required, optional };
  // The value to convert, or nullptr when the parameter is none or reading has failed.
  const Json* find(std::string_view key, Presence presence);
  // The converted value; none when the parameter is none or reading failed (then recorded).
  template <class T, class Convert>
  std::optional<T> read(std::string_view key, Presence presence, Convert convert) {
    const Json* value = find(key, presence);
    if (!value) return std::nullopt;
    Read<T> converted = convert(*value);
    if (!converted) {
      fail("invalid args `" + std::string(key) + "` for command `" + std::string(command_) +
           "`: " + converted.error());
      return std::nullopt;
    }
    return std::move(*converted);
  }
  void fail(std::string text);

  std::string_view command_;
  const desktop::Payload& payload_;
  std::string window_;
  std::optional<std::string> failure_;
};

}  // namespace tavrin::shell
