/*
 * Exercises the seal functions from outside: write_seal's compact JSON, folder permissions and
 * replacement of an old file; parse_seal's strict reading through a parameterised table of object
 * and array texts; read_seal on files that are no seal; seal_path's mapping of a take to
 * seals/<artwork id>/<take name>.seal.json; seal_status's order of checks; and the hex and base64
 * encodings. Most cases start from basic_seal and basic_text, which describe the same seal, and
 * change one thing.
 */
#include "tavrin/seal/seal.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tavrin/test_support/temp_folder.h"

namespace fs = std::filesystem;
using tavrin::seal::CaptureSeal;
using tavrin::seal::Digest;
using tavrin::seal::SealStatus;
using tavrin::seal::Signature;

namespace {

using tavrin::testing::read_text;
using tavrin::testing::TempFolder;
using tavrin::testing::write_text;

// 64 characters, the length of a hex SHA-256 digest; parsing only needs a string here.
const std::string kHash(64, 'a');
// 86 characters plus two padding signs make 88, the length encode_signature gives for 64 bytes.
const std::string kSignature = std::string(86, 'B') + "==";
const std::string kKey = "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE" + std::string(88, 'k');
// 36 characters of hex digits and hyphens, so seal_path accepts it as an artwork folder.
constexpr std::string_view kId = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Aggregate order follows the struct: hash, signature, key, bytes 1234, seconds 5; the three
// optional fields stay empty.
CaptureSeal basic_seal() {
  return {kHash, kSignature, kKey, 1234, 5};
}

// Exactly what seal_text produces for basic_seal: the five required keys in write order, no spaces
// and no trailing newline.
std::string basic_text() {
  return R"({"captureHash":")" + kHash + R"(","signature":")" + kSignature + R"(","publicKey":")" +
         kKey + R"(","bytes":1234,"seconds":5})";
}

}  // namespace

TEST(SealFile, WritesCompactObjectInFieldOrderWithoutNewline) {
  TempFolder dir;
  // write_seal treats the path's three parents as artwork, seals and app data folders; here the
  // app data folder is the temp folder itself, which it makes private too.
  const fs::path path = dir.path() / "seals" / kId / "1712345678901.mp4.seal.json";
  ASSERT_TRUE(tavrin::seal::write_seal(path, basic_seal()));
  const std::string text = read_text(path);
  EXPECT_EQ(text, basic_text());
  EXPECT_TRUE(text.ends_with(R"("seconds":5})"));
}

TEST(SealFile, TheSealsFoldersArePrivateAlsoWhenTheyWereLooser) {
  TempFolder dir;
  const fs::path app = dir.path() / "art.tavrin.recorder";
  fs::create_directories(app / "seals");
  fs::permissions(app, fs::perms(0755));
  fs::permissions(app / "seals", fs::perms(0777));
  // The artwork folder does not exist yet; write_seal creates it and brings all three folders to
  // mode 0700, owner access only.
  ASSERT_TRUE(tavrin::seal::write_seal(app / "seals" / kId / "1.mp4.seal.json", basic_seal()));
  for (const fs::path& folder : {app, app / "seals", app / "seals" / kId}) {
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms(0700)) << folder;
  }
}

TEST(SealFile, OptionalFieldsFollowInTheirOrderOnlyWhenPresent) {
  CaptureSeal all = basic_seal();
  // Set in another order than the one written: the output order comes from seal_text, not from
  // assignment.
  all.previousHash = "p";
  all.segmentId = "s";
  all.nonce = "n";
  std::string prefix = basic_text();
  prefix.pop_back();
  EXPECT_EQ(tavrin::seal::seal_text(all).value(),
            prefix + R"(,"segmentId":"s","nonce":"n","previousHash":"p"})");

  CaptureSeal only_nonce = basic_seal();
  only_nonce.nonce = "n";
  EXPECT_EQ(tavrin::seal::seal_text(only_nonce).value(), prefix + R"(,"nonce":"n"})");
}

TEST(SealFile, EscapesLikeStandardJson) {
  CaptureSeal seal = basic_seal();
  // A quote, a backslash, the five controls JSON has short escapes for, two controls without one,
  // a slash and a two-byte UTF-8 letter.
  seal.captureHash = "q\"b\\ \b\t\n\f\r \x01\x1f / \xC3\xA9";
  const std::string text = tavrin::seal::seal_text(seal).value();
  EXPECT_TRUE(text.starts_with(R"({"captureHash":"q\"b\\ \b\t\n\f\r \u0001\u001f / )"
                               "\xC3\xA9\","))
      << text;
  // Reading the text back gives the same seal, so the escaping round-trips.
  EXPECT_EQ(tavrin::seal::parse_seal(text), seal);
}

TEST(SealFile, TextThatIsNotUtf8CannotBeSealed) {
  TempFolder dir;
  CaptureSeal seal = basic_seal();
  // A lone 0xff byte is not UTF-8; seal_text fails before write_seal makes any folder or file.
  seal.publicKey = "\xff";
  const fs::path path = dir.path() / "a.seal.json";
  auto written = tavrin::seal::write_seal(path, seal);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "The recording could not be sealed.");
  EXPECT_FALSE(fs::exists(path));
}

TEST(SealFile, ReplacesAnExistingSealAndLeavesNoTemporaryFile) {
  TempFolder dir;
  // Where seals live: the folders it makes private are the test's own, never the system's.
  const fs::path artwork = dir.path() / "app" / "seals" / kId;
  fs::create_directories(artwork);
  const fs::path path = artwork / "x.mp4.seal.json";
  // Longer than the new seal, so any bytes left from the old file would show up when read back.
  write_text(path, "old contents that are much longer than any seal would ever be ......");
  CaptureSeal seal = basic_seal();
  ASSERT_TRUE(tavrin::seal::write_seal(path, seal));
  EXPECT_EQ(tavrin::seal::read_seal(path), seal);
  // Only the seal may remain in the artwork folder: nothing from the atomic write is left beside
  // it.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(artwork)) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST(SealFile, FolderThatCannotBeMadeGivesTheSealText) {
  TempFolder dir;
  // A plain file named seals blocks the folder write_seal needs, so it fails with the general
  // message.
  write_text(dir.path() / "seals", "a file where the folder should be");
  auto written =
      tavrin::seal::write_seal(dir.path() / "seals" / kId / "1.mp4.seal.json", basic_seal());
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "The recording could not be sealed.");
}

// One parse case: name becomes the test's suffix, and an empty expected means parse_seal must
// refuse the text.
struct ReadCase {
  const char* name;
  std::string text;
  std::optional<CaptureSeal> expected;
};

class SealReading : public ::testing::TestWithParam<ReadCase> {};

TEST_P(SealReading, ReadsStrictly) {
  EXPECT_EQ(tavrin::seal::parse_seal(GetParam().text), GetParam().expected);
}

namespace {

// The basic text with `bytes` given as `value`.
std::string with_bytes(std::string_view value) {
  std::string text = basic_text();
  // The first 1234 in the basic text is the bytes value; the hash, signature and key texts contain
  // no such digits.
  text.replace(text.find("1234"), 4, value);
  return text;
}

// The basic text with `extra` added as the last members.
std::string with_extra(std::string_view extra) {
  std::string text = basic_text();
  text.insert(text.size() - 1, extra);
  return text;
}

CaptureSeal seal_with(auto change) {
  CaptureSeal seal = basic_seal();
  change(seal);
  return seal;
}

// The five required values in array form, left open so each case appends its tail and the closing
// bracket.
const std::string kArray5 = "[\"" + kHash + "\",\"" + kSignature + "\",\"" + kKey + "\",1234,5";

// Key order and unknown members do not matter; a repeated key fails; numbers must be plain
// unsigned literals up to 18446744073709551615, the largest 64-bit value; required texts may not
// be null, while a null optional text means absent. Arrays take five to eight members.
std::vector<ReadCase> read_cases() {
  return {
      {"Basic", basic_text(), basic_seal()},
      {"ReversedKeysExtraArrayKeyTrailingLineFeed",
       R"({"other":[1,{"x":null}],"seconds":5,"bytes":1234,"publicKey":")" + kKey +
           R"(","signature":")" + kSignature + R"(","captureHash":")" + kHash + "\"}\n",
       basic_seal()},
      {"JsonWhiteSpaceAround", " \t\r\n" + basic_text() + " \t\r\n", basic_seal()},
      {"EscapesDecoded", with_extra(R"(,"nonce":"\u0041\/\n")"),
       seal_with([](CaptureSeal& s) { s.nonce = "A/\n"; })},
      {"RepeatedBytes", with_extra(R"(,"bytes":1234)"), std::nullopt},
      {"BytesWithFraction", with_bytes("5.0"), std::nullopt},
      {"BytesWithExponent", with_bytes("5e0"), std::nullopt},
      {"BytesQuoted", with_bytes("\"5\""), std::nullopt},
      {"BytesNegative", with_bytes("-1"), std::nullopt},
      {"BytesMinusZero", with_bytes("-0"), std::nullopt},
      {"BytesLeadingZero", with_bytes("05"), std::nullopt},
      {"BytesNull", with_bytes("null"), std::nullopt},
      {"BytesLargest", with_bytes("18446744073709551615"),
       seal_with([](CaptureSeal& s) { s.bytes = 18446744073709551615u; })},
      {"BytesOneBeyondLargest", with_bytes("18446744073709551616"), std::nullopt},
      {"SecondsMissing",
       R"({"captureHash":")" + kHash + R"(","signature":")" + kSignature + R"(","publicKey":")" +
           kKey + R"(","bytes":1234})",
       std::nullopt},
      {"KeyNamesAreCaseSensitive",
       R"({"captureHash":")" + kHash + R"(","signature":")" + kSignature + R"(","publicKey":")" +
           kKey + R"(","Bytes":1234,"seconds":5})",
       std::nullopt},
      {"TextFieldNull",
       R"({"captureHash":null,"signature":")" + kSignature + R"(","publicKey":")" + kKey +
           R"(","bytes":1234,"seconds":5})",
       std::nullopt},
      {"TextFieldNumber",
       R"({"captureHash":7,"signature":")" + kSignature + R"(","publicKey":")" + kKey +
           R"(","bytes":1234,"seconds":5})",
       std::nullopt},
      {"RawControlCharacterInText", with_extra(",\"nonce\":\"a\x01\""), std::nullopt},
      {"InvalidUtf8InText", with_extra(",\"nonce\":\"a\xff\""), std::nullopt},
      {"NonceNullIsAbsent", with_extra(R"(,"nonce":null)"), basic_seal()},
      {"NonceNumber", with_extra(R"(,"nonce":7)"), std::nullopt},
      {"SegmentIdObject", with_extra(R"(,"segmentId":{})"), std::nullopt},
      {"AnythingAfterTheValue", basic_text() + "x", std::nullopt},
      {"SecondValueAfterTheValue", basic_text() + "{}", std::nullopt},
      {"ByteOrderMark", "\xEF\xBB\xBF" + basic_text(), std::nullopt},
      {"Empty", "", std::nullopt},
      {"Truncated", basic_text().substr(0, 100), std::nullopt},
      {"NotAnObject", "\"seal\"", std::nullopt},
      {"ArrayOfFive", kArray5 + "]", basic_seal()},
      {"ArrayWithNullTail", kArray5 + ",null,\"n\",null]",
       seal_with([](CaptureSeal& s) { s.nonce = "n"; })},
      {"ArrayOfEight", kArray5 + ",\"s\",\"n\",\"p\"]", seal_with([](CaptureSeal& s) {
         // Positions 5, 6 and 7 fill segmentId, nonce and previousHash in that order.
         s.segmentId = "s";
         s.nonce = "n";
         s.previousHash = "p";
       })},
      {"ArrayOfNine", kArray5 + ",null,null,null,null]", std::nullopt},
      {"ArrayOfFour", "[\"" + kHash + "\",\"" + kSignature + "\",\"" + kKey + "\",1234]",
       std::nullopt},
      {"ArrayWithWrongType",
       "[\"" + kHash + "\",\"" + kSignature + "\",\"" + kKey + "\",1234,\"5\"]", std::nullopt},
  };
}

}  // namespace

// Names each instance after its case; googletest requires these names to be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, SealReading, ::testing::ValuesIn(read_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SealFile, ReadingFailsQuietlyForFilesThatAreNoSeal) {
  TempFolder dir;
  EXPECT_EQ(tavrin::seal::read_seal(dir.path() / "missing.seal.json"), std::nullopt);
  EXPECT_EQ(tavrin::seal::read_seal(dir.path()), std::nullopt);  // a folder
  EXPECT_EQ(tavrin::seal::read_seal(dir.path() / "missing" / "x"), std::nullopt);

  const fs::path truncated = dir.path() / "truncated.seal.json";
  write_text(truncated, basic_text().substr(0, basic_text().size() - 1));
  EXPECT_EQ(tavrin::seal::read_seal(truncated), std::nullopt);

  // Padding with white space keeps it valid JSON, but no seal is this large.
  const fs::path huge = dir.path() / "huge.seal.json";
  // 2 << 20 is 2 MiB of padding, above the 1 MiB limit read_seal passes to the file read.
  write_text(huge, basic_text() + std::string(2 << 20, ' '));
  EXPECT_EQ(tavrin::seal::read_seal(huge), std::nullopt);
}

TEST(SealPath, FollowsTheArtworkFolderAndTheWholeTakeName) {
  const fs::path app = "/data/art.tavrin.recorder";
  const fs::path root = "/home/u/Videos/Tavrin";
  const std::string upper = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  // Upper-case ids are kept as given and a relative take works; a 35-character folder, a non-hex
  // g, bytes that are not UTF-8 in either part, an empty or navigation name, or no folder give no
  // path.
  struct Case {
    fs::path take;
    std::optional<fs::path> expected;
  } cases[] = {
      {root / kId / "1712345678901.mp4", app / "seals" / kId / "1712345678901.mp4.seal.json"},
      {root / upper / "1712345678901.mp4", app / "seals" / upper / "1712345678901.mp4.seal.json"},
      {fs::path(std::string(kId)) / "take", app / "seals" / kId / "take.seal.json"},
      {root / std::string(kId).substr(1) / "1.mp4", std::nullopt},             // 35 bytes
      {root / ("g" + std::string(kId).substr(1)) / "1.mp4", std::nullopt},     // a "g"
      {root / (std::string(kId).substr(1) + "\xff") / "1.mp4", std::nullopt},  // not UTF-8
      {root / kId / "\xff.mp4", std::nullopt},                                 // not UTF-8
      {root / kId / "", std::nullopt},                                         // no name
      {root / kId / "..", std::nullopt},
      {"1712345678901.mp4", std::nullopt},  // no folder
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tavrin::seal::seal_path(app, c.take), c.expected) << c.take;
  }
}

TEST(SealPath, LiesUnderTheDataHomeAndCreatesNothing) {
  TempFolder dir;
  const char* old = ::getenv("XDG_DATA_HOME");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
  auto path = tavrin::seal::seal_path(fs::path("/v") / kId / "7.mp4");
  // The variable is put back before any check, so later tests in the process see the environment
  // they started with.
  if (saved) {
    ::setenv("XDG_DATA_HOME", saved->c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
  EXPECT_EQ(path, dir.path() / "art.tavrin.recorder" / "seals" / kId / "7.mp4.seal.json");
  // Still empty: locating a seal resolved the path without creating the application's folders.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(SealStatusRule, ComparesSizeDigestSignatureAndKeyInThatOrder) {
  Digest digest{};
  digest.fill(0xab);
  CaptureSeal seal = basic_seal();
  seal.captureHash.clear();
  // 32 pairs of ab: the lower-case hex of a digest whose bytes are all 0xab.
  for (int i = 0; i < 32; ++i) seal.captureHash += "ab";
  Digest other = digest;
  // Differs from digest only in its last byte, so a comparison that stopped early would miss it.
  other[31] = 0xac;
  CaptureSeal upper = seal;
  // The same hash in upper case; seal_status compares text with hex_digest's lower-case output, so
  // this counts as changed.
  for (char& c : upper.captureHash) c = static_cast<char>(std::toupper(c));

  struct Case {
    const char* name;
    const CaptureSeal& seal;
    std::uint64_t bytes;
    const Digest& digest;
    bool valid;
    std::string key;
    SealStatus expected;
  } cases[] = {
      {"all right", seal, 1234, digest, true, kKey, SealStatus::ok},
      {"all right, no key text", seal, 1234, digest, true, "", SealStatus::ok},
      {"size differs", seal, 1235, digest, true, kKey, SealStatus::changed},
      {"digest differs", seal, 1234, other, true, kKey, SealStatus::changed},
      {"upper-case hash never matches", upper, 1234, digest, true, kKey, SealStatus::changed},
      {"signature fails, no key text", seal, 1234, digest, false, "", SealStatus::unconfirmed},
      {"signature fails, other key", seal, 1234, digest, false, "other", SealStatus::unconfirmed},
      {"signature fails, same key", seal, 1234, digest, false, kKey, SealStatus::changed},
  };
  // Size and hash decide first; a failed signature then reads as changed only when the current key
  // text equals the seal's key, otherwise unconfirmed.
  for (const Case& c : cases) {
    EXPECT_EQ(tavrin::seal::seal_status(c.seal, c.bytes, c.digest, c.valid, c.key), c.expected)
        << c.name;
  }
  EXPECT_EQ(tavrin::seal::integrity_text(SealStatus::ok), "ok");
  EXPECT_EQ(tavrin::seal::integrity_text(SealStatus::changed), "changed");
  EXPECT_EQ(tavrin::seal::integrity_text(SealStatus::unconfirmed), "unconfirmed");
}

TEST(SealEncoding, HexDigestIsLowercaseInByteOrder) {
  Digest zeros{}, ones{}, counting{};
  ones.fill(0xff);
  // Bytes 1, 9, 17, 25 and on to 249, that is 01, 09, 11, 19 up to f9 in hex, so any swap of bytes
  // or nibbles shows.
  for (int i = 0; i < 32; ++i) counting[i] = static_cast<std::uint8_t>(i * 8 + 1);
  EXPECT_EQ(tavrin::seal::hex_digest(zeros), std::string(64, '0'));
  EXPECT_EQ(tavrin::seal::hex_digest(ones), std::string(64, 'f'));
  EXPECT_EQ(tavrin::seal::hex_digest(counting),
            "0109111921293139414951596169717981899199a1a9b1b9c1c9d1d9e1e9f1f9");
  EXPECT_EQ(tavrin::seal::parse_hex_digest(tavrin::seal::hex_digest(counting)), counting);
}

TEST(SealEncoding, ParsedCaptureHashIsSixtyFourHexBytesOfEitherCase) {
  EXPECT_EQ(tavrin::seal::parse_hex_digest(std::string(64, 'F')), [] {
    Digest d;
    d.fill(0xff);
    return d;
  }());
  EXPECT_FALSE(tavrin::seal::parse_hex_digest(std::string(63, 'f')));
  EXPECT_FALSE(tavrin::seal::parse_hex_digest(std::string(65, 'f')));
  EXPECT_FALSE(tavrin::seal::parse_hex_digest("zz" + std::string(62, 'f')));
  EXPECT_FALSE(tavrin::seal::parse_hex_digest(" f" + std::string(62, 'f')));
  // 64 bytes, but two of them make up one non-ASCII character.
  EXPECT_FALSE(tavrin::seal::parse_hex_digest("\xC3\xA9" + std::string(62, 'f')));
}

TEST(SealEncoding, SignatureIsUsableOnlyAsExactlySixtyFourBytes) {
  Signature signature;
  // Bytes 255, 252 and down by 3 to 66, all distinct.
  for (int i = 0; i < 64; ++i) signature[i] = static_cast<std::uint8_t>(255 - 3 * i);
  const std::string text = tavrin::seal::encode_signature(signature);
  // 64 bytes are 21 full groups of three plus one byte; 22 groups of four characters make 88, and
  // the lone last byte leaves two padding signs.
  ASSERT_EQ(text.size(), 88u);
  EXPECT_TRUE(text.ends_with("=="));
  EXPECT_EQ(tavrin::seal::decode_signature(text), signature);

  // White space around the text is accepted; a newline inside it is not.
  EXPECT_EQ(tavrin::seal::decode_signature(" " + text + "\n"), signature);
  std::string broken = text;
  broken.insert(40, "\n");
  EXPECT_FALSE(tavrin::seal::decode_signature(broken));
  EXPECT_FALSE(tavrin::seal::decode_signature(text.substr(0, 86)));  // padding left off
  EXPECT_FALSE(tavrin::seal::decode_signature(text + "="));
  // Well-formed base64 of 63 and 65 bytes.
  EXPECT_FALSE(tavrin::seal::decode_signature(tavrin::encode_base64(std::string(63, 'x'))));
  EXPECT_FALSE(tavrin::seal::decode_signature(tavrin::encode_base64(std::string(65, 'x'))));
  // The empty string decodes to zero bytes, as the next line shows, and fails only on the 64-byte
  // length check.
  EXPECT_FALSE(tavrin::seal::decode_signature(""));
  EXPECT_EQ(tavrin::seal::decode_base64("")->size(), 0u);
}
