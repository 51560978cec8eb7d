#include "shell/dispatch/args.h"

#include <expected>
#include <limits>
#include <type_traits>
#include <utility>
#include <variant>

#include "tavrin/base/text.h"

namespace tavrin::shell {
namespace {

// A converted value, or the one-line description of the mismatch.
template <class T>
using Read = std::expected<T, std::string>;

// How a received value is named in a mismatch. Strings and structures are named by their kind
// only: echoing them could put a whole model (or a token) into the error text.
std::string found(const Json& value) {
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

// `path` names a member inside the argument ("model.recording.title"); empty for the argument
// itself, which the surrounding text already names.
std::string mismatch(std::string_view wanted, const Json& value, const std::string& path) {
  std::string text = "expected ";
  text += wanted;
  if (!path.empty()) text += " at " + path;
  return text + ", found " + found(value);
}

const Json* member(const Json& object, std::string_view key) {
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
    const Json* value = member(object_, key);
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
    const Json* value = error_ ? nullptr : member(object_, key);
    if (!value || value->is_null()) return std::optional<T>{};
    T read = keep(convert(*value, path_ + "." + std::string(key)));
    return error_ ? std::optional<T>{} : std::optional<T>(std::move(read));
  }

  // Absent: empty. Otherwise an array whose every element converts.
  template <class Convert>
  auto list(std::string_view key, Convert convert) {
    using T = typename std::invoke_result_t<Convert, const Json&, const std::string&>::value_type;
    std::vector<T> items;
    const Json* value = error_ ? nullptr : member(object_, key);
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

Read<TrayArtwork> read_tray_artwork(const Json& value, const std::string& path) {
  if (!value.is_object()) return std::unexpected(mismatch("an object", value, path));
  MemberReader in(value, path);
  TrayArtwork artwork{.id = in.required("id", read_string),
                      .title = in.required("title", read_string)};
  return in.finish(std::move(artwork));
}

Read<TrayRecording> read_tray_recording(const Json& value, const std::string& path) {
  if (!value.is_object()) return std::unexpected(mismatch("an object", value, path));
  MemberReader in(value, path);
  TrayRecording recording{.title = in.required("title", read_string),
                          .detail = in.required("detail", read_string),
                          .paused = in.required("paused", read_bool)};
  return in.finish(std::move(recording));
}

// `root` names the argument, so members read as "model.recording.title".
Read<TrayModel> read_tray_model(const Json& value, const std::string& root) {
  if (!value.is_object()) return std::unexpected(mismatch("an object", value, ""));
  MemberReader in(value, root);
  TrayModel model{.recording = in.optional("recording", read_tray_recording),
                  .resume = in.optional("resume", read_tray_artwork),
                  .selected_id = in.optional("selectedId", read_string),
                  .artworks = in.list("artworks", read_tray_artwork),
                  .notes = in.list("notes", read_string),
                  .retry = in.list("retry", read_tray_artwork)};
  return in.finish(std::move(model));
}

Read<ProcessTake> read_process_take(const Json& value, const std::string& path) {
  if (!value.is_object()) return std::unexpected(mismatch("an object", value, path));
  MemberReader in(value, path);
  ProcessTake take{.name = in.required("name", read_string),
                   .recorded_at = in.required("recordedAt", read_integer<std::uint64_t>),
                   .seconds = in.required("seconds", read_integer<std::uint64_t>)};
  return in.finish(std::move(take));
}

Read<std::vector<ProcessTake>> read_process_takes(const Json& value, const std::string& root) {
  if (!value.is_array()) return std::unexpected(mismatch("an array", value, ""));
  return MemberReader::read_list<ProcessTake>(value, root, read_process_take);
}

// The argument itself: no path, the error text names the key.
template <class Convert>
auto top_level(Convert convert) {
  return [convert](const Json& value) { return convert(value, std::string()); };
}

}  // namespace

ArgReader::ArgReader(std::string_view command, const desktop::Payload& payload)
    : command_(command), payload_(payload) {}

const std::string& ArgReader::failure() const {
  static const std::string none;
  return failure_ ? *failure_ : none;
}

void ArgReader::fail(std::string text) {
  if (!failure_) failure_ = std::move(text);
}

const Json* ArgReader::find(std::string_view key, Presence presence) {
  if (failure_) return nullptr;
  if (std::holds_alternative<desktop::RawBody>(payload_)) {
    fail("command " + std::string(command_) + " expected a value for key " + std::string(key) +
         " but the IPC call used a bytes payload");
    return nullptr;
  }
  const Json& object = std::get<Json>(payload_);
  const Json* value = object.is_object() ? member(object, key) : nullptr;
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

template <class T, class Convert>
std::optional<T> ArgReader::read(std::string_view key, Presence presence, Convert convert) {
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

std::string ArgReader::string(std::string_view key) {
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

TrayModel ArgReader::tray_model(std::string_view key) {
  const std::string root(key);
  return read<TrayModel>(key, Presence::required,
                         [&](const Json& value) { return read_tray_model(value, root); })
      .value_or(TrayModel{});
}

std::vector<ProcessTake> ArgReader::process_takes(std::string_view key) {
  const std::string root(key);
  return read<std::vector<ProcessTake>>(
             key, Presence::required,
             [&](const Json& value) { return read_process_takes(value, root); })
      .value_or(std::vector<ProcessTake>{});
}

}  // namespace tavrin::shell
