// Seal checks, sealing and the device-key commands against an in-test P-256 key, so that seals
// from "another device" and a key that misbehaves can be made at will.
#include "sync/seal_check.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "sync/tests/p256_key.h"
#include "tavrin/base/encoding.h"
#include "tavrin/test_support/temp_folder.h"

namespace fs = std::filesystem;
using tavrin::library::ProgressPhase;
using tavrin::library::RecorderProgress;
using tavrin::seal::CaptureSeal;
using tavrin::seal::Digest;
using tavrin::seal::SealStatus;
using tavrin::seal::Signature;
using tavrin::sync::SealCheck;

namespace {

// The artwork id folder that make_take and seal_file both put in their paths; a folder name
// without this form, such as not-an-artwork-id, leaves a take with no seal path.
constexpr std::string_view kId = "0f8fad5b-d9cb-469f-a165-70867728950e";
// One mebibyte, 1,048,576 bytes; the progress tests size files in whole multiples of it so the
// expected byte counts stay exact.
constexpr std::uint64_t MiB = 1 << 20;

// A real P-256 key with the device key's interface; each can be told to misbehave.
class TestKey final : public tavrin::sync::DeviceKey {
 public:
  // When set, public_key_text answers this instead of the real key's text, so a test can give an
  // empty key text; text() still returns the real one.
  std::optional<std::string> text_override;  // what public_key_text answers instead
  // Makes public_key_text answer no text at all, so the key has nothing to compare a seal's key
  // with.
  bool no_text = false;
  // Makes sign report failure with -1 without writing out.
  bool sign_fails = false;
  // Counts every sign call, failing ones included, so a test can show that some inputs never reach
  // the key.
  int sign_calls = 0;

  const std::string& text() const { return key_.text(); }

  // no_text wins over text_override, which wins over the real text.
  std::optional<std::string> public_key_text() override {
    if (no_text) return std::nullopt;
    return text_override ? *text_override : key_.text();
  }

  // On success returns 64, the signature length: r then s, 32 bytes each.
  std::int32_t sign(std::span<const std::uint8_t> data, Signature& out) override {
    ++sign_calls;
    if (sign_fails) return -1;
    out = key_.sign(data);
    return 64;
  }

  // The digest's bytes are hashed again with SHA-256 by the key, so a signature passes only if
  // sign was given those same digest bytes.
  bool verify(const Digest& message, const Signature& signature) override {
    return key_.verify(message, signature);
  }

  // Checks a signature over arbitrary bytes, which the interface's verify cannot take; used to
  // show what sign_message signs.
  bool verify_bytes(std::span<const std::uint8_t> message, const Signature& signature) const {
    return key_.verify(message, signature);
  }

 private:
  tavrin::testing::P256Key key_;
};

// Sets both access and modification time to the nanosecond, so a take can be placed exactly
// before, at or after its seal.
void set_mtime(const fs::path& path, std::int64_t seconds, long nanoseconds) {
  const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// The stat result is not checked: for a missing path the zeroed struct gives time zero.
struct timespec mtime_of(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mtim;
}

Digest digest_of(const fs::path& path) {
  return tavrin::seal::digest_file(path)->digest;
}

class SealCheckTest : public ::testing::Test {
 protected:
  // Not created here, so a failed seal can be shown to leave it absent.
  fs::path app() const { return dir_.path() / "app"; }
  fs::path seal_file() const { return app() / "seals" / kId / "1712345678901.mp4.seal.json"; }

  // A take whose modification time lies well before any seal written now.
  fs::path make_take(std::string_view contents = "take bytes") {
    take_ = dir_.write(fs::path("Tavrin") / kId / "1712345678901.mp4", contents);
    // A fixed time long past: every seal written during the test is newer, so the check takes its
    // fast path until a test moves this time.
    set_mtime(take_, 1'600'000'000, 0);
    return take_;
  }

  // Seals with 5 seconds and no progress sink; on failure the expectation is recorded and an empty
  // seal returned so the test goes on.
  CaptureSeal seal_with(TestKey& key) {
    auto seal = tavrin::sync::seal_take(app(), take_, 5, {}, key);
    EXPECT_TRUE(seal);
    return seal.value_or(CaptureSeal{});
  }

  // Rewrites the seal file, keeping it newer than the take.
  void rewrite(const CaptureSeal& seal) {
    // Writing now gives the seal a current modification time, so the take's old time stays behind
    // it.
    ASSERT_TRUE(tavrin::seal::write_seal(seal_file(), seal));
  }

  SealCheck check(TestKey& key) { return tavrin::sync::verify_recording_seal(app(), take_, key); }

  tavrin::testing::TempFolder dir_;
  fs::path take_;
  TestKey device_;
};

// The first member is false only when no seal applies; the other three are sealed takes with the
// status the check reached.
const SealCheck kNotSealed{false, SealStatus::ok};
const SealCheck kOk{true, SealStatus::ok};
const SealCheck kChanged{true, SealStatus::changed};
const SealCheck kUnconfirmed{true, SealStatus::unconfirmed};

}  // namespace

TEST_F(SealCheckTest, TakesWithoutASealFileAreNotSealed) {
  make_take();
  EXPECT_EQ(check(device_), kNotSealed) << "no seal file";
  // With no application-data folder there is nowhere to look, so the take is not sealed rather
  // than changed.
  EXPECT_EQ(tavrin::sync::verify_recording_seal(std::nullopt, take_, device_), kNotSealed)
      << "no application-data folder";

  // Makes the seal path itself a folder, which must not be read as a seal.
  fs::create_directories(seal_file());
  EXPECT_EQ(check(device_), kNotSealed) << "the seal path is a folder";

  const fs::path odd = dir_.write("Tavrin/not-an-artwork-id/1.mp4");
  EXPECT_EQ(tavrin::sync::verify_recording_seal(app(), odd, device_), kNotSealed);
}

TEST_F(SealCheckTest, AnUntouchedTakeIsOkAndALinkedSealCounts) {
  make_take();
  const CaptureSeal seal = seal_with(device_);
  // The seal stores the take's digest as hex text and the key text the device answered.
  EXPECT_EQ(seal.captureHash, tavrin::seal::hex_digest(digest_of(take_)));
  EXPECT_EQ(seal.publicKey, device_.text());
  EXPECT_EQ(check(device_), kOk);

  // A seal file reached through a link is a seal file.
  fs::rename(seal_file(), dir_.path() / "elsewhere.json");
  // Only the link sits at the seal path; its target lies outside the seals folder.
  fs::create_symlink(dir_.path() / "elsewhere.json", seal_file());
  EXPECT_EQ(check(device_), kOk);
}

TEST_F(SealCheckTest, TheFastPathTrustsTheStoredDigestWhileTheTakeIsNotNewer) {
  make_take();
  CaptureSeal seal = seal_with(device_);
  // A digest that is not the take's, but correctly signed and of the right size: only a check
  // that does not read the take can call this ok.
  Digest wrong{};
  wrong.fill(0x5a);
  Signature signature;
  ASSERT_EQ(device_.sign(wrong, signature), 64);
  seal.captureHash = tavrin::seal::hex_digest(wrong);
  seal.signature = tavrin::seal::encode_signature(signature);
  // The rewritten seal is newer than the take, so its stored digest is trusted and only its
  // signature is checked.
  rewrite(seal);
  EXPECT_EQ(check(device_), kOk);

  // Equal to the nanosecond still counts as not newer.
  const auto sealed_at = mtime_of(seal_file());
  set_mtime(take_, sealed_at.tv_sec, sealed_at.tv_nsec);
  EXPECT_EQ(check(device_), kOk);

  // One nanosecond later and the take is read: its digest is not the stored one.
  set_mtime(take_, sealed_at.tv_sec + (sealed_at.tv_nsec + 1) / 1'000'000'000,
            (sealed_at.tv_nsec + 1) % 1'000'000'000);
  // The nanosecond was added with carry: at 999,999,999 the sum is 1,000,000,000, moving one
  // second into tv_sec and leaving 0 nanoseconds.
  EXPECT_EQ(check(device_), kChanged);
}

TEST_F(SealCheckTest, ATakeTouchedButNotChangedIsReadAgainAndOk) {
  make_take();
  seal_with(device_);
  const auto sealed_at = mtime_of(seal_file());
  // A minute newer than the seal forces a full read; the bytes are unchanged, so the recomputed
  // digest matches.
  set_mtime(take_, sealed_at.tv_sec + 60, 0);
  EXPECT_EQ(check(device_), kOk);
}

TEST_F(SealCheckTest, ChangedTakesAndUnreadableSeals) {
  make_take("take bytes");
  seal_with(device_);
  const auto sealed_at = mtime_of(seal_file());

  // One byte more: the size alone decides.
  std::ofstream(take_, std::ios::app) << "!";
  // The seal records 10 bytes, so 11 means changed before any digest is taken.
  EXPECT_EQ(check(device_), kChanged);

  // Same size, other bytes, newer than the seal.
  std::ofstream(take_, std::ios::trunc) << "TAKE BYTES";
  // Still 10 bytes, so only the digest tells; the take is made newer so it is actually read.
  set_mtime(take_, sealed_at.tv_sec + 1, 0);
  EXPECT_EQ(check(device_), kChanged);

  // A take that is gone.
  fs::remove(take_);
  // The seal file still exists, so a missing take is changed, not unsealed.
  EXPECT_EQ(check(device_), kChanged);

  // Restores the original bytes with an old time, so only the broken seal decides the next result.
  make_take();
  std::ofstream(seal_file(), std::ios::trunc) << "{\"captureHash\":";
  EXPECT_EQ(check(device_), kChanged) << "a seal that is not JSON";
}

TEST_F(SealCheckTest, CaptureHashTextIsReadLooselyFastAndStrictlySlow) {
  make_take();
  CaptureSeal seal = seal_with(device_);
  const CaptureSeal original = seal;
  // Puts the take one second past the seal's current time, forcing the read.
  const auto later = [&] { set_mtime(take_, mtime_of(seal_file()).tv_sec + 1, 0); };

  // Upper case: the fast path reads it, the slow path compares text and disagrees.
  for (char& c : seal.captureHash) c = static_cast<char>(std::toupper(c));
  rewrite(seal);
  EXPECT_EQ(check(device_), kOk);
  later();
  EXPECT_EQ(check(device_), kChanged);

  // Each hash breaks one rule of the text form: hex digits, ASCII only, full length; the second
  // swaps two characters for two bytes, keeping 64 bytes.
  struct Case {
    const char* name;
    std::string hash;
  } cases[] = {
      {"one pair is not hex", "zz" + original.captureHash.substr(2)},
      {"64 bytes with a non-ASCII character", "\xC3\xA9" + original.captureHash.substr(2)},
      {"too short", original.captureHash.substr(2)},
  };
  for (const Case& c : cases) {
    seal = original;
    seal.captureHash = c.hash;
    rewrite(seal);
    EXPECT_EQ(check(device_), kChanged) << c.name;
  }
}

TEST_F(SealCheckTest, SignaturesThatFailAreJudgedByTheKeyTheSealNames) {
  make_take();
  TestKey other_device;
  const CaptureSeal foreign = seal_with(other_device);
  // The seal names another key and its signature fails under this device's key, so the check can
  // only answer unconfirmed.
  EXPECT_EQ(check(device_), kUnconfirmed) << "sealed on another device";

  // Overwrites the foreign seal with one naming this device's key.
  CaptureSeal altered = seal_with(device_);
  Signature signature = *tavrin::seal::decode_signature(altered.signature);
  // Flips one bit inside r; with this device's own key named, the failing signature means changed.
  signature[10] ^= 1;
  altered.signature = tavrin::seal::encode_signature(signature);
  rewrite(altered);
  EXPECT_EQ(check(device_), kChanged) << "this device's key, signature altered";

  // Without key text the check cannot tell whose seal it is, so even the altered one is
  // unconfirmed.
  device_.no_text = true;
  EXPECT_EQ(check(device_), kUnconfirmed) << "no key text to compare";
  device_.no_text = false;

  CaptureSeal short_signature = seal_with(device_);
  // 63 bytes cannot be a 64-byte r||s signature; under this device's key that alone is changed.
  short_signature.signature = tavrin::encode_base64(std::string(63, 'x'));
  rewrite(short_signature);
  EXPECT_EQ(check(device_), kChanged) << "a signature of 63 bytes under this device's key";
  // The same short signature under a foreign key text is only unconfirmed.
  short_signature.publicKey = foreign.publicKey;
  rewrite(short_signature);
  EXPECT_EQ(check(device_), kUnconfirmed);
}

TEST_F(SealCheckTest, SealingReportsSaveProgressAndWritesTheSealFile) {
  make_take(std::string(10 * MiB, 'x'));
  std::vector<RecorderProgress> events;
  auto seal = tavrin::sync::seal_take(
      app(), take_, 42, [&](const RecorderProgress& p) { events.push_back(p); }, device_);
  ASSERT_TRUE(seal);
  EXPECT_EQ(seal->bytes, 10 * MiB);
  EXPECT_EQ(seal->seconds, 42u);
  // A seal of a take alone carries no segment id, nonce or previous hash.
  EXPECT_FALSE(seal->segmentId || seal->nonce || seal->previousHash);
  EXPECT_EQ(tavrin::seal::read_seal(seal_file()), seal);
  // Steps of 4 MiB from 0, the last step of 2 MiB reaching 10 MiB; each event gives the total
  // twice and 0 last.
  const std::vector<RecorderProgress> expected = {
      {ProgressPhase::save, 0, 10 * MiB, 10 * MiB, 0},
      {ProgressPhase::save, 4 * MiB, 10 * MiB, 10 * MiB, 0},
      {ProgressPhase::save, 8 * MiB, 10 * MiB, 10 * MiB, 0},
      {ProgressPhase::save, 10 * MiB, 10 * MiB, 10 * MiB, 0},
  };
  EXPECT_EQ(events, expected);
}

TEST_F(SealCheckTest, SealingFailsWithTheOneTextAndWritesNothing) {
  make_take();
  // Each failure below, whatever its cause, gives this one text.
  const std::string failure = "The recording could not be sealed.";
  auto seal = [&](const fs::path& take) {
    return tavrin::sync::seal_take(app(), take, 5, {}, device_);
  };

  EXPECT_EQ(seal(dir_.write("Tavrin/not-an-id/1.mp4")).error(), failure);
  EXPECT_EQ(tavrin::sync::seal_take(std::nullopt, take_, 5, {}, device_).error(), failure);
  EXPECT_EQ(seal(take_.parent_path() / "missing.mp4").error(), failure);

  device_.sign_fails = true;
  EXPECT_EQ(seal(take_).error(), failure);
  device_.sign_fails = false;
  device_.text_override = "";
  EXPECT_EQ(seal(take_).error(), failure);
  device_.text_override.reset();
  // None of the failures above left any folder behind.
  EXPECT_FALSE(fs::exists(app()));

  fs::create_directories(app());
  // A file named seals blocks the folder the seal goes into.
  std::ofstream(app() / "seals") << "a file where the folder belongs";
  EXPECT_EQ(seal(take_).error(), failure);
}

TEST_F(SealCheckTest, HashingAnUploadCopyReportsReadProgress) {
  const fs::path copy = dir_.write("copy.mp4", std::string(4 * MiB, 'c'));
  std::vector<RecorderProgress> events;
  auto digest = tavrin::sync::hash_file_with_progress(
      copy, [&](const RecorderProgress& p) { events.push_back(p); });
  ASSERT_TRUE(digest);
  EXPECT_EQ(digest->bytes, 4 * MiB);
  // An event at 0, one after the 4 MiB, and a last one at the end with the same count.
  const std::vector<RecorderProgress> expected = {
      {ProgressPhase::read, 0, 4 * MiB, 4 * MiB, 0},
      {ProgressPhase::read, 4 * MiB, 4 * MiB, 4 * MiB, 0},
      {ProgressPhase::read, 4 * MiB, 4 * MiB, 4 * MiB, 0},
  };
  EXPECT_EQ(events, expected);
  // A missing file gives no digest; an empty sink is accepted.
  EXPECT_FALSE(tavrin::sync::hash_file_with_progress(dir_.path() / "missing.mp4", {}));
}

TEST(DeviceKeyCommands, PublicKeyTextIsTheLibrarysTextOrTheSealText) {
  TestKey key;
  EXPECT_EQ(tavrin::sync::recorder_public_key(key), key.text());
  key.text_override = "ab\xff";
  // The byte 0xFF is not valid UTF-8; the answer carries the three-byte Unicode replacement
  // character in its place.
  EXPECT_EQ(tavrin::sync::recorder_public_key(key), "ab\xEF\xBF\xBD");
  key.text_override = "";
  // An empty key text counts as no key.
  EXPECT_EQ(tavrin::sync::recorder_public_key(key).error(), "The recording could not be sealed.");
  key.no_text = true;
  EXPECT_EQ(tavrin::sync::recorder_public_key(key).error(), "The recording could not be sealed.");
}

TEST(DeviceKeyCommands, SignMessageTakesOneToEightKibibytes) {
  TestKey key;
  std::string longest;
  // The limit counts bytes, not characters: this message sits exactly at the upper bound.
  for (int i = 0; i < 4096; ++i) longest += "\xC3\xA9";  // 8,192 bytes, 4,096 characters
  auto signature = tavrin::sync::sign_message(longest, key);
  ASSERT_TRUE(signature);
  // 88 is the base64 length of 64 bytes: 22 groups of up to three bytes, 22 × 4 = 88.
  ASSERT_EQ(signature->size(), 88u);
  // The signature is over the message bytes themselves.
  const auto bytes =
      std::span(reinterpret_cast<const std::uint8_t*>(longest.data()), longest.size());
  EXPECT_TRUE(key.verify_bytes(bytes, *tavrin::seal::decode_signature(*signature)));

  // So the two out-of-range messages below can be shown to add no call.
  const int calls = key.sign_calls;
  EXPECT_EQ(tavrin::sync::sign_message("", key).error(), "The recording could not be sealed.");
  EXPECT_EQ(tavrin::sync::sign_message(longest + "x", key).error(),
            "The recording could not be sealed.");
  EXPECT_EQ(key.sign_calls, calls) << "out-of-range messages never reach the key";
  key.sign_fails = true;
  // A message in range whose signing fails maps to the same text.
  EXPECT_EQ(tavrin::sync::sign_message("m", key).error(), "The recording could not be sealed.");
}
