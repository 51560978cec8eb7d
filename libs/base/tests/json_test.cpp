/*
 * Tests the strict JSON reader and the compact writer. parse_json must refuse input a lenient
 * reader might accept, each time with non-empty error text, and must keep unsigned, signed and
 * float numbers apart. write_json must reproduce member order byte for byte and return problems as
 * an error value.
 */
#include "tavrin/base/json.h"

#include <gtest/gtest.h>

#include <string>

namespace tavrin {
namespace {

TEST(ParseJson, RefusesWhatALenientReaderWouldAccept) {
  // 600 opening brackets with no closers. Only refusal is checked, so this case passes whether the
  // reader stops on depth or at the missing closers.
  const std::string deep(600, '[');
  const struct {
    const char* why;
    std::string text;
  } cases[] = {
      {"duplicate key", R"({"bytes":5,"bytes":5})"},
      {"duplicate key in a nested object", R"({"a":{"x":1,"y":2,"x":3}})"},
      {"duplicate key inside an array", R"([1,{"k":null,"k":true}])"},
      {"unsigned beyond 64 bits", "18446744073709551616"},
      {"negative beyond 64 bits", "-9223372036854775809"},
      {"integer field beyond 64 bits", R"({"bytes":99999999999999999999999})"},
      {"float overflow", "1e400"},
      {"trailing value", "1 2"},
      {"trailing bracket", "[]]"},
      {"trailing garbage", "{\"a\":1} x"},
      {"trailing NUL", std::string("{}\0", 3)},
      {"empty", ""},
      {"white space only", " \n"},
      {"byte order mark", "\xEF\xBB\xBF{}"},
      {"comment", "/* c */ 1"},
      {"invalid UTF-8 byte", "\"\xFF\""},
      {"overlong UTF-8", "\"\xC0\xAF\""},
      {"UTF-8 surrogate", "\"\xED\xA0\x80\""},
      {"truncated UTF-8", "\"\xE2\x82\""},
      {"lone surrogate escape", R"("\ud800")"},
      {"raw control character", "\"a\tb\""},
      {"leading zero", "01"},
      {"plus sign", "+1"},
      {"single quotes", "'a'"},
      {"absurd nesting", deep},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_json(c.text);
    EXPECT_FALSE(parsed.has_value()) << c.why;
    // The error text is inspected only when parsing failed, so a wrongly accepted case reports the
    // single failure above.
    if (!parsed) {
      EXPECT_FALSE(parsed.error().empty()) << c.why;
    }
  }
}

TEST(ParseJson, KeepsIntegersExactAndFloatsFloats) {
  const struct {
    const char* text;
    Json::value_t type;
  } cases[] = {
      {"0", Json::value_t::number_unsigned},
      {"18446744073709551615", Json::value_t::number_unsigned},
      {"-1", Json::value_t::number_integer},
      {"-0", Json::value_t::number_integer},  // signed zero stays visibly signed
      {"-9223372036854775808", Json::value_t::number_integer},
      {"1.0", Json::value_t::number_float},
      {"5.0", Json::value_t::number_float},
      {"1e3", Json::value_t::number_float},
      {"5E0", Json::value_t::number_float},
      {"-0.0", Json::value_t::number_float},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_json(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error();
    EXPECT_EQ(parsed->type(), c.type) << c.text;
  }
  // The extreme values come back exact, not rounded through a double.
  EXPECT_EQ(parse_json("18446744073709551615")->get<std::uint64_t>(), UINT64_MAX);
  EXPECT_EQ(parse_json("-9223372036854775808")->get<std::int64_t>(), INT64_MIN);
  // 1e3 is typed as a float even though its value is whole.
  EXPECT_EQ(parse_json("1e3")->get<double>(), 1000.0);
}

TEST(ParseJson, AcceptsSameKeyInDifferentObjectsAndSurroundingWhiteSpace) {
  // Key a appears at three levels and in two array elements, because duplicates count only within
  // one object.
  const auto parsed = parse_json(" \t\r\n{\"a\":{\"a\":1},\"b\":[{\"a\":1},{\"a\":2}]} \n");
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  EXPECT_EQ((*parsed)["b"][1]["a"], 2);
  EXPECT_EQ((*parsed)["a"]["a"], 1);
}

TEST(ParseJson, ErrorNamesTheByteOffsetOrTheKey) {
  // In [1,x] the bad x sits at zero-based byte offset 3.
  EXPECT_NE(parse_json("[1,x]").error().find("byte 3"), std::string::npos)
      << parse_json("[1,x]").error();
  // A duplicate-key error quotes the key.
  EXPECT_NE(parse_json(R"({"k":1,"k":2})").error().find("\"k\""), std::string::npos);
}

TEST(WriteJson, KeepsOrderAndIsCompact) {
  const std::string text =
      R"({"captureHash":"ab","signature":"x/y+z==","bytes":5,"seconds":5,"nested":{"z":[1,-2,0.5],"a":null}})";
  const auto parsed = parse_json(text);
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  // Writing the parsed value gives back the same text, so members keep input order rather than
  // being sorted, and no spaces are added.
  EXPECT_EQ(write_json(*parsed).value(), text);

  Json value = Json::object();
  value["z"] = "\x01\x1f\b\t\n\f\r\"\\/\xC3\xA9";
  value["a"] = 1;
  EXPECT_EQ(write_json(value).value(), R"({"z":"\u0001\u001f\b\t\n\f\r\"\\/)"
                                       "\xC3\xA9"
                                       R"(","a":1})");
}

TEST(WriteJson, ReportsInvalidUtf8InsteadOfThrowing) {
  // A string holding an invalid UTF-8 byte. The writer must return an error whose text contains
  // 316, instead of letting an exception escape.
  const auto written = write_json(Json{{"k", "a\xFF"}});
  ASSERT_FALSE(written.has_value());
  EXPECT_NE(written.error().find("316"), std::string::npos) << written.error();
}

}  // namespace
}  // namespace tavrin
