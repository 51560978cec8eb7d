#include "tavrin/base/json.h"

#include "tavrin/base/text.h"

#include <exception>
#include <unordered_set>
#include <vector>

namespace tavrin {
namespace {

// Deeper nesting than this is refused: no file or message of ours comes near it, and recursive
// consumers (the writer, comparisons, destructors of foreign types) stay off the stack limit.
constexpr std::size_t kMaxDepth = 512;

// Builds the value from parser events, refusing what nlohmann would accept silently: duplicate
// keys, integer literals that overflow into doubles and absurd nesting.
class StrictBuilder {
 public:
  Json result;
  std::string error;

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool value) { return put(Json(value)); }
  bool number_integer(Json::number_integer_t value) { return put(Json(value)); }
  bool number_unsigned(Json::number_unsigned_t value) { return put(Json(value)); }
  bool number_float(Json::number_float_t value, const Json::string_t& literal) {
    // The reader turns an integer literal beyond 64 bits into a double; keep integers exact.
    // (The literal's decimal point may have been swapped for the locale's, so look for what an
    // integer is made of rather than for ".".)
    if (literal.find_first_not_of("-0123456789") == std::string::npos) {
      return fail("integer out of range: " + std::string(cut_utf8(literal, 40)));
    }
    return put(Json(value));
  }
  bool string(Json::string_t& value) { return put(Json(std::move(value))); }
  bool binary(Json::binary_t&) { return fail("unexpected binary value"); }

  bool start_object(std::size_t) {
    if (!open(Json::object())) return false;
    open_keys_.emplace_back();
    return true;
  }
  bool key(Json::string_t& name) {
    if (!open_keys_.back().insert(name).second) {
      return fail("duplicate key " + Json(std::string(cut_utf8(name, 80))).dump());
    }
    // Append without ordered_map's linear look-up: the key is known to be new.
    auto& object = stack_.back()->get_ref<Json::object_t&>();
    object.Container::emplace_back(std::move(name), nullptr);
    pending_ = &object.Container::back().second;
    return true;
  }
  bool end_object() {
    open_keys_.pop_back();
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_array() {
    stack_.pop_back();
    return true;
  }

  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& ex) {
    // nlohmann's text reads "[json.exception.parse_error.101] parse error at line 1, column 3:
    // syntax error while parsing value - ..."; keep the description after the location.
    std::string detail = ex.what();
    if (const auto column = detail.find("column "); column != std::string::npos) {
      if (const auto colon = detail.find(": ", column); colon != std::string::npos) {
        detail.erase(0, colon + 2);
      }
    } else if (detail.starts_with("[json.exception.")) {
      if (const auto bracket = detail.find("] "); bracket != std::string::npos) {
        detail.erase(0, bracket + 2);
      }
    }
    // The detail quotes the text it read, which may be long or not UTF-8; the error text must
    // stay short and printable in a log or a JSON answer.
    detail = lossy_utf8(cut_utf8(detail, 160));
    error =
        "invalid JSON at byte " + std::to_string(position > 0 ? position - 1 : 0) + ": " + detail;
    return false;
  }

 private:
  bool fail(std::string text) {
    error = "invalid JSON: " + std::move(text);
    return false;
  }

  // Places a value where the parser is: the root, the next array element, or the value of the
  // key just read. Returns its address for containers that are opened.
  Json* place(Json&& value) {
    if (stack_.empty()) {
      result = std::move(value);
      return &result;
    }
    Json& container = *stack_.back();
    if (container.is_array()) {
      auto& array = container.get_ref<Json::array_t&>();
      array.push_back(std::move(value));
      return &array.back();
    }
    *pending_ = std::move(value);
    return pending_;
  }

  bool put(Json&& value) {
    place(std::move(value));
    return true;
  }

  bool open(Json&& container) {
    if (stack_.size() >= kMaxDepth) {
      return fail("nested deeper than " + std::to_string(kMaxDepth) + " levels");
    }
    stack_.push_back(place(std::move(container)));
    return true;
  }

  std::vector<Json*> stack_;
  std::vector<std::unordered_set<std::string>> open_keys_;
  Json* pending_ = nullptr;
};

}  // namespace

std::expected<Json, std::string> parse_json(std::string_view text) {
  // nlohmann skips a leading byte order mark; a strict reader does not.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return std::unexpected("invalid JSON at byte 0: byte order mark");
  }
  // nlohmann stops reading at a NUL byte as if the text ended there; JSON allows none outside
  // strings, and inside strings it would be a raw control character.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
    return std::unexpected("invalid JSON at byte " + std::to_string(nul) + ": NUL byte");
  }
  try {
    StrictBuilder builder;
    const bool ok =
        Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                        /*strict=*/true, /*ignore_comments=*/false);
    if (!ok) {
      if (builder.error.empty()) builder.error = "invalid JSON";
      return std::unexpected(std::move(builder.error));
    }
    return std::move(builder.result);
  } catch (const std::exception& ex) {
    return std::unexpected(std::string("invalid JSON: ") + ex.what());
  }
}

std::expected<std::string, std::string> write_json(const Json& value) {
  try {
    return value.dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const std::exception& ex) {
    return std::unexpected(std::string(ex.what()));
  }
}

}  // namespace tavrin
