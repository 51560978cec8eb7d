#include "tavrin/base/text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "tavrin/base/json.h"
#include "tavrin/test_support/temp_folder.h"

namespace tavrin {
namespace {

#define FFFD "\xEF\xBF\xBD"

TEST(Utf8, EachMaximalInvalidSubpartBecomesOneReplacement) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"\xF0\x9F\x98"
       "A",
       FFFD "A"},                                 // truncated 4-byte character
      {"\xC0\xAF", FFFD FFFD},                    // overlong lead cannot start anything
      {"\xED\xA0\x80", FFFD FFFD FFFD},           // UTF-8 encoded surrogate
      {"\xE0\x80\x80", FFFD FFFD FFFD},           // overlong 3-byte form
      {"\xF4\x90\x80\x80", FFFD FFFD FFFD FFFD},  // above U+10FFFF
      {"\xF5\x80", FFFD FFFD},                    // lead byte beyond the range
      {"a\x80"
       "b",
       "a" FFFD "b"},                                 // stray continuation byte
      {"\xE2\x82", FFFD},                             // truncated at the end
      {"\xE2\x82\xE2\x82\xAC", FFFD "\xE2\x82\xAC"},  // truncated, then a whole euro sign
      {"\xFF\xFE", FFFD FFFD},
      {std::string("a\0b", 3), std::string("a\0b", 3)},  // NUL is a character
      {"\xF4\x8F\xBF\xBF \xF0\x9F\x98\x80 " FFFD, "\xF4\x8F\xBF\xBF \xF0\x9F\x98\x80 " FFFD},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy_utf8(c.in), c.out) << ::testing::PrintToString(c.in);
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << ::testing::PrintToString(c.in);
  }
}

TEST(PathText, UndecodableBytesAndAmbiguousReplacementsAreEscaped) {
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"/home/ann/Vid\xC3\xA9os/1.mp4", "/home/ann/Vid\xC3\xA9os/1.mp4"},  // UTF-8 as it is
      {"/V\xFF\xFE/1.mp4", "/V" FFFD "FF" FFFD "FE/1.mp4"},
      {"\xE2\x82", FFFD "E2" FFFD "82"},                // one invalid sequence, each of its bytes
      {"\xED\xA0\x80", FFFD "ED" FFFD "A0" FFFD "80"},  // an encoded surrogate is no character
      // A U+FFFD of the path stays single unless what follows could read as an escape.
      {"/V" FFFD "/x", "/V" FFFD "/x"},
      {"/V" FFFD, "/V" FFFD},
      {"/V" FFFD "7F", "/V" FFFD "7F"},  // below 80: no byte is ever escaped so
      {"/V" FFFD "ff", "/V" FFFD "ff"},  // lower case: neither
      {"/V" FFFD "FF", "/V" FFFD FFFD "FF"},
      {"/V" FFFD FFFD, "/V" FFFD FFFD FFFD},
      {"/V" FFFD "\xFF", "/V" FFFD FFFD FFFD "FF"},
      {"/V\xFF" FFFD, "/V" FFFD "FF" FFFD},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_to_text(c.bytes), c.text) << ::testing::PrintToString(c.bytes);
    EXPECT_EQ(path_from_text(c.text), c.bytes) << ::testing::PrintToString(c.text);
  }
  // A text the page makes up still names one path: a lone or odd U+FFFD stands for itself.
  EXPECT_EQ(path_from_text(FFFD "8"), FFFD "8");
  EXPECT_EQ(path_from_text(FFFD FFFD "A"), FFFD "A");
}

// Every byte string over an alphabet that holds the pieces of every escape comes back whole, from
// a text that is UTF-8, and no two share a text.
TEST(PathText, EveryPathComesBackFromItsText) {
  const std::string alphabet[] = {"\xEF", "\xBF", "\xBD", FFFD, "8", "F", "a", "\xFF", "\x80", "/"};
  std::vector<std::string> paths{""};
  for (std::size_t from = 0, length = 0; length < 4; ++length) {
    const std::size_t to = paths.size();
    for (std::size_t i = from; i < to; ++i) {
      for (const std::string& piece : alphabet) paths.push_back(paths[i] + piece);
    }
    from = to;
  }
  std::set<std::string> texts;
  for (const std::string& path : paths) {
    const std::string text = path_to_text(path);
    EXPECT_TRUE(is_valid_utf8(text)) << ::testing::PrintToString(path);
    EXPECT_EQ(path_from_text(text), path) << ::testing::PrintToString(path);
    texts.insert(text);
  }
  std::set<std::string> distinct(paths.begin(), paths.end());
  EXPECT_EQ(texts.size(), distinct.size());
}

TEST(Utf8, CutNeverSplitsACharacter) {
  const std::string text =
      "a\xE2\x82\xAC"
      "b\xF0\x9F\x98\x80";  // a € b 😀
  const struct {
    std::size_t max;
    std::size_t expected;
  } cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 1}, {4, 4}, {5, 5}, {8, 5}, {9, 9}, {100, 9}};
  for (const auto& c : cases) {
    EXPECT_EQ(cut_utf8(text, c.max).size(), c.expected) << "max " << c.max;
  }
}

TEST(Numbers, FormatAndParseWholeTextsOnly) {
  EXPECT_EQ(format_int(INT64_MIN), "-9223372036854775808");
  EXPECT_EQ(format_uint(UINT64_MAX), "18446744073709551615");
  EXPECT_EQ(format_fixed(2.25, 1), "2.2");  // round-half-even on the exact binary value
  EXPECT_EQ(format_fixed(1800, 2), "1800.00");
  EXPECT_EQ(format_fixed(-0.04, 1), "0.0");
  EXPECT_EQ(format_fixed(-1.5, 0), "-2");
  EXPECT_EQ(format_double(0.5), "0.5");
  EXPECT_EQ(format_double(1800), "1800");
  EXPECT_EQ(format_double(0.1), "0.1");

  EXPECT_EQ(parse_int64("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(parse_uint64("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(parse_double("0.1"), 0.1);
  EXPECT_EQ(parse_double("1e3"), 1000.0);
  for (const char* bad : {"", " 1", "1 ", "+1", "1x", "0x10", "1.5", "9223372036854775808"}) {
    EXPECT_FALSE(parse_int64(bad).has_value()) << bad;
  }
  for (const char* bad : {"-1", "-0", "18446744073709551616", "1e3"}) {
    EXPECT_FALSE(parse_uint64(bad).has_value()) << bad;
  }
  for (const char* bad : {"", "1,5", " 1.5", "1.5 ", "+1.5", "nan", "inf", "-inf", "1e400"}) {
    EXPECT_FALSE(parse_double(bad).has_value()) << bad;
  }
}

// GTK sets the process locale from the environment; a German desktop writes "1,5" with printf.
// Builds such a locale privately when the system has none installed.
class CommaLocale : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"}) {
      if (std::setlocale(LC_ALL, name)) return;
    }
    const std::string target = (folder_.path() / "de_DE.UTF-8").string();
    const std::string command = "localedef -i de_DE -f UTF-8 '" + target + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) GTEST_SKIP() << "no comma-decimal locale available";
    ::setenv("LOCPATH", folder_.path().c_str(), 1);
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "locale could not be loaded";
  }
  void TearDown() override {
    std::setlocale(LC_ALL, "C");
    ::unsetenv("LOCPATH");
  }
  tavrin::testing::TempFolder folder_;
};

TEST_F(CommaLocale, NumbersIgnoreTheProcessLocale) {
  ASSERT_STREQ(std::localeconv()->decimal_point, ",");
  EXPECT_EQ(format_fixed(1.5, 2), "1.50");
  EXPECT_EQ(format_double(0.25), "0.25");
  EXPECT_EQ(parse_double("1.5"), 1.5);
  EXPECT_FALSE(parse_double("1,5").has_value());
  const auto parsed = parse_json(R"({"seconds":12.5})");
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  EXPECT_EQ((*parsed)["seconds"].get<double>(), 12.5);
  EXPECT_EQ(write_json(*parsed).value(), R"({"seconds":12.5})");
}

}  // namespace
}  // namespace tavrin
