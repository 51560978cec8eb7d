// Reads a command's arguments from its payload by their camelCase keys.
//
// Strict typing: a string never counts as a number or a bool, and a number with a fraction or an
// exponent ("3.0", "1e2") never counts as an integer. A payload that is JSON but no object counts
// as an object without members; members no parameter names are ignored.
//
// The reader keeps the first failure. Every read after it returns an empty value and changes
// nothing, so a command reads its parameters in order and checks failed() once at the end:
//
//   ArgReader in(call.name, call.payload);
//   StartRecordingArgs args{.artwork_id = in.string("artworkId"), .window_id = in.u32("windowId")};
//   if (in.failed()) return std::unexpected(in.failure());
//
// (Braced initialisers run in order; plain function arguments do not, so read multiple
// parameters into an aggregate or in separate statements.)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/dispatch/commands.h"
#include "tavrin/base/json.h"
#include "tavrin/desktop/invoke.h"

namespace tavrin::shell {

class ArgReader {
 public:
  // Both must outlive the reader.
  ArgReader(std::string_view command, const desktop::Payload& payload);

  std::string string(std::string_view key);
  std::optional<std::string> optional_string(std::string_view key);
  bool boolean(std::string_view key);
  std::optional<bool> optional_bool(std::string_view key);
  std::uint32_t u32(std::string_view key);
  std::uint64_t u64(std::string_view key);
  std::int64_t i64(std::string_view key);
  std::optional<std::int64_t> optional_i64(std::string_view key);
  TrayModel tray_model(std::string_view key);
  std::vector<ProcessTake> process_takes(std::string_view key);

  bool failed() const { return failure_.has_value(); }
  // The first failure's text; empty while nothing failed.
  const std::string& failure() const;

 private:
  enum class Presence { required, optional };
  // The value to convert, or nullptr when the parameter is none or reading has failed.
  const Json* find(std::string_view key, Presence presence);
  // The converted value; none when the parameter is none or reading failed (then recorded).
  template <class T, class Convert>
  std::optional<T> read(std::string_view key, Presence presence, Convert convert);
  void fail(std::string text);

  std::string_view command_;
  const desktop::Payload& payload_;
  std::optional<std::string> failure_;
};

}  // namespace tavrin::shell
