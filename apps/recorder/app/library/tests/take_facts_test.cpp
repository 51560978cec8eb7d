/*
 * Tests the facts kept beside each take: its recorded seconds, an optional AI-use verdict and a
 * time-lapse flag. The cases pin down strict parsing of the JSON text in object or array form,
 * compact formatting that reads back the same, the verdict rule, the sidecar file read and written
 * next to the take, and the length limit for reusing a time-lapse.
 */
#include "library/take_facts.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tavrin/test_support/temp_folder.h"

namespace {

using namespace tavrin::library;
using tavrin::testing::TempFolder;

// An object needs an integer "seconds" from 0 to 2^64-1, written without fraction or exponent;
// "aiUse" may be a string or null, and "timelapse" only a boolean. The array form is [seconds,
// aiUse, timelapse] with one to three items. Unknown keys are skipped, but any repeated key,
// trailing text, wrong type or invalid UTF-8 makes the whole text unreadable.
TEST(TakeFacts, StrictReading) {
  const struct {
    std::string text;
    std::optional<TakeFacts> facts;
  } rows[] = {
      {R"({"seconds":60})", TakeFacts{60, std::nullopt, false}},
      {R"({"seconds":60,"aiUse":"clear","timelapse":true})", TakeFacts{60, "clear", true}},
      {R"( {"timelapse":false,"aiUse":null,"seconds":0} )", TakeFacts{0, std::nullopt, false}},
      {R"({"seconds":18446744073709551615})", TakeFacts{18446744073709551615u, {}, false}},
      {R"({"seconds":5,"extra":{"deep":[1,2]},"other":"x"})", TakeFacts{5, {}, false}},
      {R"({"seconds":5,"aiUse":"NOT acceptable"})", TakeFacts{5, "NOT acceptable", false}},
      // The array form.
      {R"([7])", TakeFacts{7, {}, false}},
      {R"([7,"app:x"])", TakeFacts{7, "app:x", false}},
      {R"([7,null,true])", TakeFacts{7, {}, true}},
      // Unreadable.
      {R"({"aiUse":"clear"})", std::nullopt},
      {R"({"seconds":-1})", std::nullopt},
      {R"({"seconds":1.5})", std::nullopt},
      {R"({"seconds":1.0})", std::nullopt},
      {R"({"seconds":1e3})", std::nullopt},
      {R"({"seconds":"60"})", std::nullopt},
      {R"({"seconds":null})", std::nullopt},
      {R"({"seconds":18446744073709551616})", std::nullopt},
      {R"({"seconds":60,"seconds":60})", std::nullopt},
      {R"({"seconds":60,"aiUse":"a","aiUse":"b"})", std::nullopt},
      {R"({"seconds":60,"x":1,"x":2})", std::nullopt},
      {R"({"seconds":60,"aiUse":5})", std::nullopt},
      {R"({"seconds":60,"timelapse":null})", std::nullopt},
      {R"({"seconds":60,"timelapse":"true"})", std::nullopt},
      {R"({"seconds":60,"timelapse":1})", std::nullopt},
      {R"({"seconds":60} x)", std::nullopt},
      {R"({"seconds":60}{})", std::nullopt},
      {R"({"seconds":60)", std::nullopt},
      {R"([])", std::nullopt},
      {R"([7,"a",true,1])", std::nullopt},
      {R"([7,1])", std::nullopt},
      {R"(["7"])", std::nullopt},
      {R"(60)", std::nullopt},
      {"{\"seconds\":60,\"aiUse\":\"\xff\"}", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(parse_take_facts(row.text), row.facts) << row.text;
}

TEST(TakeFacts, CompactTextInKeyOrder) {
  // Keys come in the order seconds, aiUse, timelapse; aiUse is left out when absent, while
  // timelapse is written even when false.
  EXPECT_EQ(*format_take_facts({60, std::nullopt, false}), R"({"seconds":60,"timelapse":false})");
  EXPECT_EQ(*format_take_facts({6000000, "app:x,input:synthetic", true}),
            R"({"seconds":6000000,"aiUse":"app:x,input:synthetic","timelapse":true})");
  // Quotes, backslashes and newlines in the verdict are escaped the JSON way.
  EXPECT_EQ(*format_take_facts({0, "a\"b\\c\n", false}),
            R"({"seconds":0,"aiUse":"a\"b\\c\n","timelapse":false})");
  // A verdict that is not valid UTF-8 cannot be written, so no text is produced.
  EXPECT_FALSE(format_take_facts({1, "\xff", false}));
  // What is written reads back the same.
  const TakeFacts facts{18446744073709551615u, "clear", true};
  // The largest 64-bit count survives the round trip.
  EXPECT_EQ(parse_take_facts(*format_take_facts(facts)), facts);
}

// The rows allow 1 to 500 bytes of lowercase letters, digits, ':', ',', '_' and '-'; capitals,
// spaces, ';', non-ASCII bytes and the empty string are refused.
TEST(TakeFacts, Verdicts) {
  const struct {
    std::string verdict;
    bool ok;
  } rows[] = {
      {"clear", true},
      {"app:x,input:synthetic,path:linear,path:teleport", true},
      {"a_b-0:9", true},
      {std::string(500, 'a'), true},
      {std::string(501, 'a'), false},
      {"", false},
      {"Clear", false},
      {"clear ", false},
      {"cl\xc3\xa9", false},
      {"a;b", false},
  };
  for (const auto& row : rows) EXPECT_EQ(is_acceptable_verdict(row.verdict), row.ok) << row.verdict;
}

TEST(TakeFacts, Sidecar) {
  TempFolder dir;
  const auto take = dir.write("1700000000000.mp4");
  // The sidecar keeps the take's name and swaps its extension for .json.
  EXPECT_EQ(take_facts_path(take), dir.path() / "1700000000000.json");
  // With no sidecar yet, both reads answer nothing.
  EXPECT_FALSE(read_take_facts(take));
  EXPECT_FALSE(take_ai_use(take));

  ASSERT_TRUE(write_take_facts(take, {60, "clear", false}));
  EXPECT_EQ(read_take_facts(take), (TakeFacts{60, "clear", false}));
  EXPECT_EQ(take_ai_use(take), "clear");

  // Replaced whole; no temporary file is left beside it.
  ASSERT_TRUE(write_take_facts(take, {61, std::nullopt, true}));
  EXPECT_EQ(read_take_facts(take), (TakeFacts{61, std::nullopt, true}));
  EXPECT_FALSE(take_ai_use(take));
  std::size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    (void)entry;
    ++entries;
  }
  // The two entries are the take and its sidecar.
  EXPECT_EQ(entries, 2u);

  // A verdict that breaks the rule is read but not used.
  dir.write("1700000000000.json", R"({"seconds":60,"aiUse":"Clear"})");
  // Parsing does not apply the verdict rule; take_ai_use does, so the facts load while the
  // capitalised verdict is dropped.
  ASSERT_TRUE(read_take_facts(take));
  EXPECT_FALSE(take_ai_use(take));
  dir.write("1700000000000.json",
            std::string(R"({"seconds":60,"aiUse":")") + std::string(501, 'a') + "\"}");
  // 501 bytes is one past the verdict limit.
  EXPECT_FALSE(take_ai_use(take));

  // Not a readable file: a folder, a FIFO (must not hang), a file far too large.
  const auto folder_take = dir.write("2.mp4");
  dir.make_folder("2.json");
  EXPECT_FALSE(read_take_facts(folder_take));
  const auto fifo_take = dir.write("3.mp4");
  ASSERT_EQ(::mkfifo((dir.path() / "3.json").c_str(), 0600), 0);
  EXPECT_FALSE(read_take_facts(fifo_take));
  const auto big_take = dir.write("4.mp4");
  // 2 << 20 is 2 MiB of trailing spaces, still valid JSON yet refused, so reading has a size limit
  // below that.
  dir.write("4.json", R"({"seconds":1})" + std::string(2 << 20, ' '));
  EXPECT_FALSE(read_take_facts(big_take));
}

TEST(TakeFacts, LapseDurationOfATake) {
  TempFolder dir;
  const auto take = dir.write("1.mp4");
  tavrin::media::Mp4Facts lapse;
  lapse.duration = 100;
  EXPECT_TRUE(lapse_duration_ok(take, lapse));  // no facts: up to 180.08 s
  ASSERT_TRUE(write_take_facts(take, {60, std::nullopt, false}));
  // With 60 recorded seconds the limit is the expected length plus 0.08 s, which the next cases
  // place between 6.0 and 6.1 s, so 100 s is too long.
  EXPECT_FALSE(lapse_duration_ok(take, lapse));
  lapse.duration = 6.0;
  EXPECT_TRUE(lapse_duration_ok(take, lapse));
  lapse.duration = 6.1;
  EXPECT_FALSE(lapse_duration_ok(take, lapse));
}

}  // namespace
