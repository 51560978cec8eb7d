/*
 * Tests ArgReader, the reader that turns a call's payload into typed arguments. Each reader method
 * is run against values of every shape: present, absent, null, the wrong type, out of range, a
 * non-object payload and a raw byte body. Each result is compared as text with the exact value or
 * error message expected. Two further tests check that the first failure sticks and that a byte
 * body fails only once a key is read.
 */
#include "shell/dispatch/args.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tavrin/base/text.h"

namespace tavrin::shell {
namespace {

// A payload as the bridge hands it over: parsed strictly, or a raw byte body.
desktop::Payload payload(std::string_view text) {
  // The "<bytes>" marker stands for a raw body; any other text is parsed as JSON.
  if (text == "<bytes>") return desktop::RawBody{"\x01\x02"};
  auto json = parse_json(text);
  // A case whose payload does not parse fails here and continues with a null Json value.
  EXPECT_TRUE(json.has_value()) << text;
  return json.value_or(Json());
}

// Renders a value in the same form the expected strings use: strings quoted, bools as words, and
// integers through format_int or format_uint according to signedness.
template <class T>
std::string show(const T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    return '"' + value + '"';
  } else if constexpr (std::is_same_v<T, bool>) {
    return value ? "true" : "false";
  } else if constexpr (std::is_signed_v<T>) {
    return format_int(value);
  } else {
    return format_uint(value);
  }
}

template <class T>
std::string show(const std::optional<T>& value) {
  // An empty optional renders as "none", which keeps it distinct from the quoted empty string
  // "\"\"".
  return value ? show(*value) : "none";
}

using Reading = std::function<std::string(ArgReader&)>;

// Reads key "k" of command "cmd" with one reader method; the value as text, or the failure.
template <class Method>
Reading reading(Method method) {
  // Once a read fails, the failure text is returned instead of the default value the method gave
  // back, so cases compare the error message.
  return [method](ArgReader& in) {
    auto value = (in.*method)("k");
    return in.failed() ? in.failure() : show(value);
  };
}

// One check: a label for the message, the reading to run, the payload text, and the expected value
// or failure text.
struct Case {
  const char* type;
  Reading read;
  const char* payload;
  std::string expected;
};

// Also the answer for any required key when the payload is not an object, such as an array, a
// string or null, as the cases below show.
const std::string kMissing = "command cmd missing required key k";
const std::string kBytes =
    "command cmd expected a value for key k but the IPC call used a bytes payload";
// Wraps a type-specific description in the message given for a key that is present but holds the
// wrong kind of value.
std::string invalid(const std::string& description) {
  return "invalid args `k` for command `cmd`: " + description;
}

// The range texts give the exact bounds of each integer type. For example, 4294967296 is one past
// the u32 maximum and fails with kU32 followed by that number.
const std::string kU32 = "expected an integer from 0 to 4294967295, found ";
const std::string kU64 = "expected an integer from 0 to 18446744073709551615, found ";
const std::string kI64 =
    "expected an integer from -9223372036854775808 to 9223372036854775807, found ";
// A number written with a fraction or an exponent fails even when it is whole: 3.0, 1e2, 5E0 and
// -0.0 all fail.
const std::string kFraction = "a number with a fraction or exponent";

TEST(ArgReader, EveryTypeAgainstEveryShapeOfValue) {
  const auto str = reading(&ArgReader::string);
  const auto opt_str = reading(&ArgReader::optional_string);
  const auto boolean = reading(&ArgReader::boolean);
  const auto opt_bool = reading(&ArgReader::optional_bool);
  const auto u32 = reading(&ArgReader::u32);
  const auto u64 = reading(&ArgReader::u64);
  const auto i64 = reading(&ArgReader::i64);
  const auto opt_i64 = reading(&ArgReader::optional_i64);

  // Optional readers treat null, an absent key and a non-object payload (42) alike as none. A
  // present value of the wrong type still fails, as does a byte body.
  const std::vector<Case> cases = {
      {"string", str, R"({"k":"été","other":1})", "\"été\""},
      {"string", str, R"({"k":""})", "\"\""},
      {"string", str, R"({})", kMissing},
      {"string", str, R"({"k":null})", invalid("expected a string, found null")},
      {"string", str, R"({"k":5})", invalid("expected a string, found 5")},
      {"string", str, R"({"k":["a"]})", invalid("expected a string, found an array")},
      {"string", str, R"(["k"])", kMissing},
      {"string", str, R"("k")", kMissing},
      {"string", str, "<bytes>", kBytes},

      {"optional string", opt_str, R"({"k":"x"})", "\"x\""},
      {"optional string", opt_str, R"({})", "none"},
      {"optional string", opt_str, R"({"k":null})", "none"},
      {"optional string", opt_str, R"({"k":false})", invalid("expected a string, found false")},
      {"optional string", opt_str, R"(42)", "none"},
      {"optional string", opt_str, "<bytes>", kBytes},

      {"bool", boolean, R"({"k":true})", "true"},
      {"bool", boolean, R"({"k":false})", "false"},
      {"bool", boolean, R"({})", kMissing},
      {"bool", boolean, R"({"k":null})", invalid("expected true or false, found null")},
      {"bool", boolean, R"({"k":"true"})", invalid("expected true or false, found a string")},
      {"bool", boolean, R"({"k":1})", invalid("expected true or false, found 1")},
      {"bool", boolean, R"(null)", kMissing},
      {"bool", boolean, "<bytes>", kBytes},

      {"optional bool", opt_bool, R"({"k":true})", "true"},
      {"optional bool", opt_bool, R"({})", "none"},
      {"optional bool", opt_bool, R"({"k":null})", "none"},
      {"optional bool", opt_bool, R"({"k":0})", invalid("expected true or false, found 0")},
      {"optional bool", opt_bool, "<bytes>", kBytes},

      {"u32", u32, R"({"k":0})", "0"},
      {"u32", u32, R"({"k":4294967295})", "4294967295"},
      {"u32", u32, R"({})", kMissing},
      {"u32", u32, R"({"k":null})", invalid(kU32 + "null")},
      {"u32", u32, R"({"k":"7"})", invalid(kU32 + "a string")},
      {"u32", u32, R"({"k":4294967296})", invalid(kU32 + "4294967296")},
      {"u32", u32, R"({"k":-1})", invalid(kU32 + "-1")},
      {"u32", u32, R"({"k":3.0})", invalid(kU32 + kFraction)},
      {"u32", u32, R"({"k":1e2})", invalid(kU32 + kFraction)},
      {"u32", u32, R"({"k":-0.0})", invalid(kU32 + kFraction)},
      {"u32", u32, R"([])", kMissing},
      {"u32", u32, "<bytes>", kBytes},

      {"u64", u64, R"({"k":18446744073709551615})", "18446744073709551615"},
      {"u64", u64, R"({"k":-5})", invalid(kU64 + "-5")},
      {"u64", u64, R"({"k":5E0})", invalid(kU64 + kFraction)},
      {"u64", u64, R"({"k":null})", invalid(kU64 + "null")},
      {"u64", u64, R"({})", kMissing},
      {"u64", u64, "<bytes>", kBytes},

      {"i64", i64, R"({"k":-9223372036854775808})", "-9223372036854775808"},
      {"i64", i64, R"({"k":9223372036854775807})", "9223372036854775807"},
      {"i64", i64, R"({"k":9223372036854775808})", invalid(kI64 + "9223372036854775808")},
      {"i64", i64, R"({"k":2.5})", invalid(kI64 + kFraction)},
      {"i64", i64, R"({"k":true})", invalid(kI64 + "true")},
      {"i64", i64, R"({"k":null})", invalid(kI64 + "null")},
      {"i64", i64, R"({})", kMissing},
      {"i64", i64, "<bytes>", kBytes},

      {"optional i64", opt_i64, R"({"k":-3})", "-3"},
      {"optional i64", opt_i64, R"({})", "none"},
      {"optional i64", opt_i64, R"({"k":null})", "none"},
      {"optional i64", opt_i64, R"({"k":1.5e3})", invalid(kI64 + kFraction)},
      {"optional i64", opt_i64, R"({"k":18446744073709551615})",
       invalid(kI64 + "18446744073709551615")},
      {"optional i64", opt_i64, "<bytes>", kBytes},
  };
  // Each case gets a fresh reader, so a failure in one case cannot carry into the next.
  for (const Case& c : cases) {
    const auto body = payload(c.payload);
    ArgReader in("cmd", body);
    EXPECT_EQ(c.read(in), c.expected) << c.type << " from " << c.payload;
  }
}

// The read of "missing" fails first. The reads after it return defaults ("" and 0), and failure()
// keeps only that first message.
TEST(ArgReader, FirstFailureEndsTheReadingAndLaterReadsAreEmpty) {
  const auto body = payload(R"({"a":"x","b":null,"c":7})");
  ArgReader in("cmd", body);
  EXPECT_EQ(in.string("a"), "x");
  EXPECT_EQ(in.u32("missing"), 0u);
  EXPECT_EQ(in.string("b"), "");
  EXPECT_EQ(in.u32("c"), 0u);  // would read as 7 without the earlier failure
  EXPECT_EQ(in.failure(), "command cmd missing required key missing");
}

// Building the reader on a raw body is not an error; the failure comes from the first key read,
// even from an optional reader.
TEST(ArgReader, BytesPayloadFailsOnlyWhenAKeyIsRead) {
  const desktop::Payload body = desktop::RawBody{"x"};
  ArgReader in("relaunch", body);
  EXPECT_FALSE(in.failed());
  in.optional_string("artworkId");
  EXPECT_EQ(in.failure(),
            "command relaunch expected a value for key artworkId but the IPC call used a bytes "
            "payload");
}

}  // namespace
}  // namespace tavrin::shell
