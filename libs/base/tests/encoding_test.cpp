#include "tavrin/base/encoding.h"

#include <gtest/gtest.h>

#include <string>

namespace tavrin {
namespace {

std::string as_text(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

TEST(Hex, LowercaseHighNibbleFirst) {
  EXPECT_EQ(hex_lower(Bytes{0x00, 0x0F, 0xAB, 0xFF}), "000fabff");
  EXPECT_EQ(hex_lower(Bytes(32, 0x00)), std::string(64, '0'));
  EXPECT_EQ(hex_lower(Bytes(32, 0xFF)), std::string(64, 'f'));
}

TEST(Base64, RoundTripsTheStandardVectors) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xFB\xFF", "+/8="},
  };
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(encode_base64(plain), encoded);
    const auto decoded = decode_base64(encoded);
    ASSERT_TRUE(decoded.has_value()) << encoded;
    EXPECT_EQ(as_text(*decoded), plain);
  }
}

TEST(Base64, RefusesAnythingButCanonicalForm) {
  for (const char* text : {
           "Zg",         // padding missing
           "Zg=",        // padding incomplete
           "Zg===",      // one "=" too many
           "Zm9v=",      // padding after a full group
           "====",       // padding only
           "Z===",       // one character cannot carry a byte
           "Zh==",       // unused bits set (canonical: "Zg==")
           "Zm9=",       // unused bits set (canonical: "Zm8=")
           "Zg==Zm9v",   // padding before the end
           "Zm=v",       // padding inside a group
           "Zm9v Zm9v",  // inner white space
           "Zm9v\nZm9v",
           "Zm9v-_8=",          // URL-safe alphabet
           "Zm9v\xE2\x80\x8B",  // U+200B ZERO WIDTH SPACE is not White_Space
           "\xEF\xBB\xBFZm9v",  // nor is a byte order mark
       }) {
    EXPECT_FALSE(decode_base64(text).has_value()) << ::testing::PrintToString(std::string(text));
  }
}

TEST(Base64, TrimsUnicodeWhiteSpaceAtBothEnds) {
  const char* spaces[] = {" ",
                          "\t",
                          "\n",
                          "\v",
                          "\f",
                          "\r",
                          "\xC2\x85",       // U+0085
                          "\xC2\xA0",       // U+00A0
                          "\xE1\x9A\x80",   // U+1680
                          "\xE2\x80\x80",   // U+2000
                          "\xE2\x80\x8A",   // U+200A
                          "\xE2\x80\xA8",   // U+2028
                          "\xE2\x80\xA9",   // U+2029
                          "\xE2\x80\xAF",   // U+202F
                          "\xE2\x81\x9F",   // U+205F
                          "\xE3\x80\x80"};  // U+3000
  for (const char* space : spaces) {
    const std::string text = std::string(space) + "Zm8=" + space + space;
    const auto decoded = decode_base64(text);
    ASSERT_TRUE(decoded.has_value()) << ::testing::PrintToString(text);
    EXPECT_EQ(as_text(*decoded), "fo");
  }
  EXPECT_EQ(decode_base64(" \n\xE3\x80\x80"), Bytes{});
  EXPECT_EQ(decode_base64(""), Bytes{});
}

TEST(Base64, SignatureTextEdgeCases) {
  Bytes signature(64);
  for (std::size_t i = 0; i < signature.size(); ++i)
    signature[i] = static_cast<std::uint8_t>(i * 7 + 3);
  const std::string text = encode_base64(signature);
  ASSERT_EQ(text.size(), 88u);
  ASSERT_TRUE(text.ends_with("=="));

  EXPECT_EQ(decode_base64(" " + text + "\n"), signature);
  EXPECT_FALSE(decode_base64(text.substr(0, 44) + "\n" + text.substr(44)).has_value());
  EXPECT_FALSE(decode_base64(text.substr(0, 86)).has_value());
  EXPECT_FALSE(decode_base64(text + "=").has_value());
}

}  // namespace
}  // namespace tavrin
