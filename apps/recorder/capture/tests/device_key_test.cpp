// The device key through the exported functions (with a per-test data home), the key logic over a
// fake store, and the DER <-> r||s conversions. Signatures are checked by the openssl program too.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <future>
#include <latch>
#include <set>
#include <sstream>
#include <thread>

#include "key_store.h"
#include "tavrin/base/encoding.h"
#include "tavrin/base/process.h"
#include "tavrin/test_support/temp_folder.h"
#include "tavrin_capture.h"

namespace fs = std::filesystem;
namespace seal = tavrin::capture::recorder_seal;
using tavrin::capture::FileKeyStore;
using tavrin::capture::KeyLookup;
using tavrin::capture::KeyStore;
using tavrin::capture::KeyStoreOutcome;
using tavrin::capture::SecretText;
using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr const char* kHelperVariable = "TAVRIN_DEVICE_KEY_HELPER";
constexpr std::string_view kKeyTextPrefix = "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE";

// Started by the cross-process tests with kHelperVariable naming a start file: waits until the
// file exists (so that all helpers go at once), prints the device public key and exits before
// GoogleTest starts.
const bool kHelperRan = [] {
  const char* start = ::getenv(kHelperVariable);
  if (!start) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!fs::exists(start) && std::chrono::steady_clock::now() < deadline) ::usleep(500);
  char* key = tavrin_seal_public_key();
  if (key) std::fputs(key, stdout);
  std::fflush(stdout);
  ::_exit(key ? 0 : 1);
}();

using tavrin::testing::read_text;
using tavrin::testing::TempFolder;

void write_bytes(const fs::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

std::string take_text(char* text) {
  std::string copy = text ? text : "";
  tavrin_string_free(text);
  return copy;
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info.st_mode & 07777;
}

tavrin::ExitStatus run(const std::vector<std::string>& argv) {
  tavrin::SpawnOptions quiet;
  quiet.stdout_path = "/dev/null";
  auto status = tavrin::run_process(argv, quiet);
  return status ? *status : tavrin::ExitStatus{};
}

// Each test gets a data home of its own, so each starts with no device key.
class DeviceKey : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = ::getenv("XDG_DATA_HOME");
    if (old) saved_ = old;
    ::setenv("XDG_DATA_HOME", home_.path().c_str(), 1);
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("XDG_DATA_HOME", saved_->c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
  }

  fs::path app() const { return home_.path() / "art.tavrin.recorder"; }
  fs::path keys() const { return app() / "keys"; }
  fs::path key_file() const { return keys() / "art.tavrin.recorder.seal.key"; }

  std::string public_key() { return take_text(tavrin_seal_public_key()); }

  // A P-256 (or other) key made by the openssl program, placed as the device key.
  void place_key(const std::string& curve = "P-256") {
    fs::create_directories(keys());
    fs::permissions(keys(), fs::perms::owner_all);
    ASSERT_TRUE(run({"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt",
                     "ec_paramgen_curve:" + curve, "-out", key_file().string()})
                    .success());
  }

  TempFolder home_;
  TempFolder work_;
  std::optional<std::string> saved_;
};

Bytes sample(std::size_t size, std::uint8_t seed = 1) {
  Bytes data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(seed + i * 7);
  return data;
}

}  // namespace

TEST_F(DeviceKey, SignRefusesBadArgumentsWithoutTouchingTheStore) {
  const Bytes data = sample(8193);
  struct Case {
    const char* name;
    bool data_null;
    std::int32_t len;
    bool out_null;
    std::int32_t out_cap;
  } cases[] = {
      {"len 0", false, 0, false, 64},       {"len -1", false, -1, false, 64},
      {"len 8193", false, 8193, false, 64}, {"len min", false, INT32_MIN, false, 64},
      {"data NULL", true, 32, false, 64},   {"out NULL", false, 32, true, 64},
      {"out_cap 63", false, 32, false, 63}, {"out_cap -1", false, 32, false, -1},
  };
  for (const Case& c : cases) {
    std::array<std::uint8_t, 80> out;
    out.fill(0xAA);
    EXPECT_EQ(tavrin_seal_sign(c.data_null ? nullptr : data.data(), c.len,
                               c.out_null ? nullptr : out.data(), c.out_cap),
              -1)
        << c.name;
    EXPECT_THAT(out, ::testing::Each(0xAA)) << c.name;
  }
  const Bytes message = sample(32);
  const Bytes signature(64, 1);
  EXPECT_EQ(tavrin_seal_verify(message.data(), 31, signature.data(), 64), 0);
  EXPECT_EQ(tavrin_seal_verify(message.data(), 33, signature.data(), 64), 0);
  EXPECT_EQ(tavrin_seal_verify(message.data(), 32, signature.data(), 63), 0);
  EXPECT_EQ(tavrin_seal_verify(message.data(), 32, signature.data(), 65), 0);
  EXPECT_EQ(tavrin_seal_verify(nullptr, 32, signature.data(), 64), 0);
  EXPECT_EQ(tavrin_seal_verify(message.data(), 32, nullptr, 64), 0);
  EXPECT_FALSE(fs::exists(keys())) << "an argument failure must not reach the key store";
}

TEST_F(DeviceKey, SignsOneToEightKibibytesAndWritesOnlySixtyFourBytes) {
  for (std::int32_t len : {1, 32, 8192}) {
    const Bytes data = sample(static_cast<std::size_t>(len));
    std::array<std::uint8_t, 100> out;
    out.fill(0xAA);
    ASSERT_EQ(tavrin_seal_sign(data.data(), len, out.data(), 100), 64) << len;
    EXPECT_THAT(std::span(out).subspan(64), ::testing::Each(0xAA)) << len;
    std::array<std::uint8_t, 64> exact;
    EXPECT_EQ(tavrin_seal_sign(data.data(), len, exact.data(), 64), 64) << len;
  }
}

TEST_F(DeviceKey, SignatureOverThirtyTwoBytesVerifiesAndAnyFlippedBitFails) {
  Bytes message = sample(32, 9);
  std::array<std::uint8_t, 64> signature;
  ASSERT_EQ(tavrin_seal_sign(message.data(), 32, signature.data(), 64), 64);
  EXPECT_EQ(tavrin_seal_verify(message.data(), 32, signature.data(), 64), 1);

  for (std::size_t bit : {0u, 7u, 128u, 255u}) {
    Bytes flipped = message;
    flipped[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    EXPECT_EQ(tavrin_seal_verify(flipped.data(), 32, signature.data(), 64), 0) << bit;
  }
  for (std::size_t bit : {0u, 255u, 256u, 511u}) {
    auto flipped = signature;
    flipped[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    EXPECT_EQ(tavrin_seal_verify(message.data(), 32, flipped.data(), 64), 0) << bit;
  }
  // All-zero halves are written as the INTEGER 0 and never verify.
  std::array<std::uint8_t, 64> zeros{};
  EXPECT_EQ(tavrin_seal_verify(message.data(), 32, zeros.data(), 64), 0);
}

TEST_F(DeviceKey, PublicKeyIsTheSpkiOfTheStoredKeyAndStaysTheSame) {
  const std::string text = public_key();
  ASSERT_EQ(text.size(), 124u);
  EXPECT_TRUE(text.starts_with(kKeyTextPrefix));
  auto spki = tavrin::decode_base64(text);
  ASSERT_TRUE(spki);
  ASSERT_EQ(spki->size(), 91u);
  EXPECT_TRUE(std::equal(seal::kSpkiPrefix.begin(), seal::kSpkiPrefix.end(), spki->begin()));
  EXPECT_EQ(public_key(), text);

  // The key file holds exactly this key, readable only by its owner.
  EXPECT_EQ(mode_of(keys()), 0700u);
  EXPECT_EQ(mode_of(key_file()), 0600u);
  EXPECT_EQ(names_in(keys()), std::set<std::string>{"art.tavrin.recorder.seal.key"});
  const std::string pem = read_text(key_file());
  EXPECT_TRUE(pem.starts_with("-----BEGIN PRIVATE KEY-----\n"));
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  ASSERT_NE(key, nullptr);
  unsigned char* der = nullptr;
  const int length = i2d_PUBKEY(key, &der);
  EVP_PKEY_free(key);
  ASSERT_EQ(length, 91);
  EXPECT_EQ(Bytes(der, der + length), *spki);
  OPENSSL_free(der);
}

TEST_F(DeviceKey, SignaturesVerifyWithTheOpensslProgram) {
  const std::string text = public_key();
  ASSERT_EQ(text.size(), 124u);
  std::string pem = "-----BEGIN PUBLIC KEY-----\n" + text.substr(0, 64) + "\n" + text.substr(64) +
                    "\n-----END PUBLIC KEY-----\n";
  const fs::path key = work_.path() / "device.pub.pem";
  std::ofstream(key) << pem;

  for (std::size_t size : {32u, 8192u}) {
    const Bytes message = sample(size, 3);
    std::array<std::uint8_t, 64> signature;
    ASSERT_EQ(
        tavrin_seal_sign(message.data(), static_cast<std::int32_t>(size), signature.data(), 64),
        64);
    auto der = seal::p1363_to_der(signature);
    ASSERT_TRUE(der);
    const fs::path message_file = work_.path() / "message";
    const fs::path signature_file = work_.path() / "signature.der";
    write_bytes(message_file, message);
    write_bytes(signature_file, *der);
    const std::vector<std::string> verify = {"openssl",
                                             "dgst",
                                             "-sha256",
                                             "-verify",
                                             key.string(),
                                             "-signature",
                                             signature_file.string(),
                                             message_file.string()};
    EXPECT_TRUE(run(verify).success()) << size;

    Bytes altered = message;
    altered.back() ^= 1;
    write_bytes(message_file, altered);
    EXPECT_FALSE(run(verify).success()) << size;
  }
}

TEST_F(DeviceKey, AKeyAlreadyInTheStoreIsUsedAndKeptPrivate) {
  place_key();
  fs::permissions(key_file(), fs::perms(0644));
  const std::string before = read_text(key_file());

  const fs::path der = work_.path() / "public.der";
  ASSERT_TRUE(run({"openssl", "pkey", "-in", key_file().string(), "-pubout", "-outform", "DER",
                   "-out", der.string()})
                  .success());
  const std::string expected = tavrin::encode_base64(read_text(der));
  EXPECT_EQ(public_key(), expected);
  EXPECT_TRUE(seal::matches(tavrin::capture::device_key_store(), expected));
  EXPECT_FALSE(seal::matches(tavrin::capture::device_key_store(), expected + "A"));
  EXPECT_EQ(read_text(key_file()), before);
  EXPECT_EQ(mode_of(key_file()), 0600u) << "a looser mode is tightened";

  // The same key written with compressed points still gives the uncompressed key text.
  const fs::path compressed = work_.path() / "compressed.pem";
  ASSERT_TRUE(run({"openssl", "ec", "-in", key_file().string(), "-conv_form", "compressed", "-out",
                   compressed.string()})
                  .success());
  fs::copy_file(compressed, key_file(), fs::copy_options::overwrite_existing);
  EXPECT_EQ(public_key(), expected);
}

TEST_F(DeviceKey, AStoreThatCannotBeReadNeverGetsASecondKey) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
  };
  const fs::path elsewhere = work_.path() / "elsewhere.key";
  const std::vector<Case> cases = {
      {"key file is a folder", [&] { fs::create_directories(key_file()); }},
      {"key file is not a key",
       [&] {
         fs::create_directories(keys());
         std::ofstream(key_file()) << "-----BEGIN PRIVATE KEY-----\nbroken\n";
       }},
      {"key file is empty",
       [&] {
         fs::create_directories(keys());
         std::ofstream(key_file()).close();
       }},
      {"key on another curve", [&] { place_key("P-384"); }},
      {"key file is a link",
       [&] {
         place_key();
         fs::rename(key_file(), elsewhere);
         fs::create_symlink(elsewhere, key_file());
       }},
      {"keys is a file",
       [&] {
         fs::create_directories(app());
         std::ofstream(keys()) << "x";
       }},
      {"keys is a link to a folder",
       [&] {
         fs::create_directories(app());
         fs::create_directories(work_.path() / "other-keys");
         fs::create_directory_symlink(work_.path() / "other-keys", keys());
       }},
  };
  for (const Case& c : cases) {
    std::error_code ignored;
    fs::remove_all(app(), ignored);
    fs::remove(elsewhere, ignored);
    c.prepare();
    const auto before = names_in(keys());
    const std::string contents = fs::is_regular_file(key_file()) ? read_text(key_file()) : "";

    FileKeyStore store([&]() -> std::expected<fs::path, std::string> { return keys(); });
    SecretText pem;
    const KeyLookup lookup = store.load(pem);
    EXPECT_TRUE(lookup == KeyLookup::unavailable ||
                (lookup == KeyLookup::found && fs::is_regular_file(key_file())))
        << c.name << ": only a missing key is \"not found\"";

    EXPECT_EQ(tavrin_seal_public_key(), nullptr) << c.name;
    std::array<std::uint8_t, 64> out;
    const Bytes message = sample(32);
    EXPECT_EQ(tavrin_seal_sign(message.data(), 32, out.data(), 64), -1) << c.name;
    EXPECT_EQ(tavrin_seal_verify(message.data(), 32, out.data(), 64), 0) << c.name;

    EXPECT_EQ(names_in(keys()), before) << c.name;
    if (!contents.empty()) {
      EXPECT_EQ(read_text(key_file()), contents) << c.name;
    }
  }
}

TEST_F(DeviceKey, AFolderWithoutAccessIsNotAnEmptyStore) {
  if (::geteuid() == 0) GTEST_SKIP() << "the superuser reads any folder; the fake store covers it";
  place_key();
  fs::permissions(keys(), fs::perms::none);
  EXPECT_EQ(tavrin_seal_public_key(), nullptr);
  fs::permissions(keys(), fs::perms::owner_all);
  EXPECT_EQ(names_in(keys()), std::set<std::string>{"art.tavrin.recorder.seal.key"});
}

// A FIFO at the key's name is neither a key nor a missing key: the calls fail at once instead of
// waiting for a writer, and the FIFO stays as it was. Should a call hang all the same, the test
// opens the FIFO for writing, which releases it, and fails.
TEST_F(DeviceKey, AFifoAtTheKeyNameFailsAtOnceAndStaysUntouched) {
  fs::create_directories(keys());
  fs::permissions(keys(), fs::perms::owner_all);
  ASSERT_EQ(::mkfifo(key_file().c_str(), 0644), 0);

  const Bytes message = sample(32);
  auto calls = std::async(std::launch::async, [&] {
    std::array<std::uint8_t, 64> out{};
    char* key = tavrin_seal_public_key();
    const bool got_key = key != nullptr;
    tavrin_string_free(key);
    const int signed_bytes = tavrin_seal_sign(message.data(), 32, out.data(), 64);
    return std::pair(got_key, signed_bytes);
  });
  if (calls.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "the key calls wait on the FIFO";
    // Each open for writing lets one waiting reader through; the readers then see no data.
    while (calls.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
      const int writer = ::open(key_file().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer >= 0) ::close(writer);
    }
  }
  const auto [got_key, signed_bytes] = calls.get();
  EXPECT_FALSE(got_key);
  EXPECT_EQ(signed_bytes, -1);

  struct stat info {};
  ASSERT_EQ(::lstat(key_file().c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  EXPECT_EQ(names_in(keys()), std::set<std::string>{"art.tavrin.recorder.seal.key"});
}

TEST_F(DeviceKey, ThreadsThatAskAtOnceShareOneNewKey) {
  constexpr int kThreads = 8;
  std::latch start(kThreads);
  std::vector<std::string> texts(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      texts[i] = public_key();
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(texts[0].size(), 124u);
  EXPECT_THAT(texts, ::testing::Each(texts[0]));
  EXPECT_EQ(names_in(keys()), std::set<std::string>{"art.tavrin.recorder.seal.key"});
}

TEST_F(DeviceKey, ProcessesThatStartAtOnceShareOneNewKey) {
  const fs::path self = fs::read_symlink("/proc/self/exe");
  constexpr int kRounds = 3;
  constexpr int kProcesses = 6;
  for (int round = 0; round < kRounds; ++round) {
    const fs::path home = work_.path() / ("home-" + std::to_string(round));
    const fs::path go = work_.path() / ("go-" + std::to_string(round));
    fs::create_directories(home);
    std::vector<tavrin::Child> children;
    for (int i = 0; i < kProcesses; ++i) {
      tavrin::SpawnOptions options;
      options.stdout_path =
          work_.path() / ("key-" + std::to_string(round) + "-" + std::to_string(i));
      options.env = {"XDG_DATA_HOME=" + home.string(),
                     std::string(kHelperVariable) + "=" + go.string()};
      auto child = tavrin::spawn_process({self.string()}, options);
      ASSERT_TRUE(child) << child.error();
      children.push_back(std::move(*child));
    }
    std::ofstream(go).close();
    std::set<std::string> texts;
    for (int i = 0; i < kProcesses; ++i) {
      EXPECT_TRUE(children[i].wait().success());
      texts.insert(
          read_text(work_.path() / ("key-" + std::to_string(round) + "-" + std::to_string(i))));
    }
    ASSERT_EQ(texts.size(), 1u) << "round " << round;
    EXPECT_EQ(texts.begin()->size(), 124u);
    EXPECT_EQ(names_in(home / "art.tavrin.recorder" / "keys"),
              std::set<std::string>{"art.tavrin.recorder.seal.key"});

    // A later process, this one, finds the same key.
    ::setenv("XDG_DATA_HOME", home.c_str(), 1);
    EXPECT_EQ(public_key(), *texts.begin());
    ::setenv("XDG_DATA_HOME", home_.path().c_str(), 1);
  }
}

TEST_F(DeviceKey, StoringNeverReplacesAKey) {
  place_key();
  const std::string before = read_text(key_file());
  FileKeyStore store([&]() -> std::expected<fs::path, std::string> { return keys(); });
  EXPECT_EQ(store.store_new(SecretText("-----BEGIN PRIVATE KEY-----\nother\n")),
            KeyStoreOutcome::exists);
  EXPECT_EQ(read_text(key_file()), before);
  EXPECT_EQ(names_in(keys()), std::set<std::string>{"art.tavrin.recorder.seal.key"});
  SecretText loaded;
  EXPECT_EQ(store.load(loaded), KeyLookup::found);
  EXPECT_EQ(loaded.view(), before);

  FileKeyStore broken(
      []() -> std::expected<fs::path, std::string> { return std::unexpected("no data folder"); });
  EXPECT_EQ(broken.load(loaded), KeyLookup::unavailable);
  EXPECT_EQ(broken.store_new(SecretText("x")), KeyStoreOutcome::failed);
}

namespace {

// A store that answers what the test tells it and counts what it is asked.
class FakeStore : public KeyStore {
 public:
  KeyLookup answer = KeyLookup::not_found;
  KeyStoreOutcome outcome = KeyStoreOutcome::stored;
  std::string pem;         // what `load` hands out when found
  std::string winner_pem;  // becomes the found key when `outcome` is exists
  int loads = 0;
  int stores = 0;

  KeyLookup load(SecretText& out) override {
    ++loads;
    if (answer == KeyLookup::found) out.assign(pem);
    return answer;
  }
  KeyStoreOutcome store_new(const SecretText& key) override {
    ++stores;
    if (outcome == KeyStoreOutcome::stored) {
      pem = std::string(key.view());
      answer = KeyLookup::found;
    } else if (outcome == KeyStoreOutcome::exists) {
      pem = winner_pem;
      answer = KeyLookup::found;
    }
    return outcome;
  }
};

std::string new_key_pem(const char* curve = "P-256") {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve);
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(length));
  BIO_free(bio);
  EVP_PKEY_free(key);
  return pem;
}

}  // namespace

TEST(DeviceKeyStore, CreatesAKeyOnlyAfterAPlainNotFound) {
  FakeStore empty;
  const auto first = seal::public_key_spki(empty);
  ASSERT_TRUE(first);
  EXPECT_EQ(empty.stores, 1);
  EXPECT_EQ(seal::public_key_spki(empty), first);
  EXPECT_EQ(empty.stores, 1);

  FakeStore locked;
  locked.answer = KeyLookup::unavailable;
  const Bytes message = sample(32);
  EXPECT_FALSE(seal::public_key_spki(locked));
  EXPECT_FALSE(seal::sign(locked, message));
  EXPECT_FALSE(seal::verifies(locked, message, Bytes(64, 1)));
  EXPECT_FALSE(seal::matches(locked, *first));
  EXPECT_EQ(locked.stores, 0);
  EXPECT_GE(locked.loads, 4);

  for (const std::string& unusable :
       {std::string("garbage"), new_key_pem("P-384"), std::string()}) {
    FakeStore found;
    found.answer = KeyLookup::found;
    found.pem = unusable;
    EXPECT_FALSE(seal::public_key_spki(found));
    EXPECT_FALSE(seal::sign(found, message));
    EXPECT_EQ(found.stores, 0);
  }
}

TEST(DeviceKeyStore, TheLoserOfACreationRaceUsesTheWinnersKey) {
  FakeStore winner;
  winner.pem = new_key_pem();
  winner.answer = KeyLookup::found;
  const auto winner_key = seal::public_key_spki(winner);
  ASSERT_TRUE(winner_key);

  FakeStore raced;
  raced.outcome = KeyStoreOutcome::exists;
  raced.winner_pem = winner.pem;
  EXPECT_EQ(seal::public_key_spki(raced), winner_key);
  EXPECT_EQ(raced.stores, 1);

  // A signature made by the loser is the winner's.
  const Bytes message = sample(32, 5);
  auto signature = seal::sign(raced, message);
  ASSERT_TRUE(signature);
  EXPECT_TRUE(seal::verifies(winner, message, *signature));

  FakeStore failing;
  failing.outcome = KeyStoreOutcome::failed;
  EXPECT_FALSE(seal::public_key_spki(failing));
  EXPECT_FALSE(seal::sign(failing, message));
}

namespace {

Bytes der(std::initializer_list<std::uint8_t> bytes) {
  return Bytes(bytes);
}

// SEQUENCE { INTEGER r, INTEGER s } with the given contents, SEQUENCE length in short form.
Bytes der_pair(const Bytes& r, const Bytes& s) {
  Bytes out{0x30, static_cast<std::uint8_t>(4 + r.size() + s.size())};
  for (const Bytes* half : {&r, &s}) {
    out.push_back(0x02);
    out.push_back(static_cast<std::uint8_t>(half->size()));
    for (std::uint8_t byte : *half) out.push_back(byte);
  }
  return out;
}

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

TEST(SignatureForms, DerToFixedWidthAcceptsWhatTheRulesAllowAndNothingElse) {
  const Bytes r32(32, 0x11), s32(32, 0x22);
  const Bytes r33 = concat({0x00}, Bytes(32, 0x91));
  Bytes expected_rs = concat(r32, s32);

  struct Case {
    const char* name;
    Bytes input;
    std::optional<Bytes> expected;
  };
  Bytes long1 = der_pair(r32, s32);
  long1.insert(long1.begin() + 1, 0x81);
  Bytes long2 = der_pair(r32, s32);
  long2[1] = 0x00;  // the two length bytes are skipped unread
  long2.insert(long2.begin() + 1, {0x82, 0x00});
  const std::vector<Case> cases = {
      {"plain", der_pair(r32, s32), expected_rs},
      {"33-byte r with leading zero", der_pair(r33, s32), concat(Bytes(32, 0x91), s32)},
      {"short integers are left-padded", der_pair({0x05}, {0x01, 0x02}),
       concat(concat(Bytes(31, 0), {0x05}), concat(Bytes(30, 0), {0x01, 0x02}))},
      {"empty integer is zero", der_pair({}, s32), concat(Bytes(32, 0), s32)},
      {"long form 0x81", long1, expected_rs},
      {"long form 0x82", long2, expected_rs},
      {"seven bytes", der({0x30, 0x05, 0x02, 0x01, 0x01, 0x02, 0x01}), std::nullopt},
      {"not a sequence",
       [&] {
         auto d = der_pair(r32, s32);
         d[0] = 0x31;
         return d;
       }(),
       std::nullopt},
      {"length 0x80",
       [&] {
         auto d = der_pair(r32, s32);
         d[1] = 0x80;
         return d;
       }(),
       std::nullopt},
      {"length 0x83",
       [&] {
         auto d = der_pair(r32, s32);
         d[1] = 0x83;
         return d;
       }(),
       std::nullopt},
      {"length 0xFF",
       [&] {
         auto d = der_pair(r32, s32);
         d[1] = 0xFF;
         return d;
       }(),
       std::nullopt},
      {"integer tag 0x03",
       [&] {
         auto d = der_pair(r32, s32);
         d[2] = 0x03;
         return d;
       }(),
       std::nullopt},
      {"34-byte integer", der_pair(concat({0x00, 0x00}, r32), s32), std::nullopt},
      {"33-byte integer without leading zero", der_pair(concat({0x01}, r32), s32), std::nullopt},
      {"integer runs past the end",
       [&] {
         auto d = der_pair(r32, s32);
         d.pop_back();
         return d;
       }(),
       std::nullopt},
      {"ends after an integer tag", concat(concat({0x30, 0x24, 0x02, 0x20}, r32), {0x02}),
       std::nullopt},
      {"byte after s", concat(der_pair(r32, s32), {0x00}), std::nullopt},
  };
  for (const Case& c : cases) {
    auto result = seal::der_to_p1363(c.input);
    if (c.expected) {
      ASSERT_TRUE(result) << c.name;
      EXPECT_EQ(Bytes(result->begin(), result->end()), *c.expected) << c.name;
    } else {
      EXPECT_FALSE(result) << c.name;
    }
  }
}

TEST(SignatureForms, FixedWidthToDerWritesMinimalPositiveIntegers) {
  // r with its top bit set gains a leading zero; s with leading zeros loses them.
  Bytes rs = concat(Bytes(32, 0x80), concat(Bytes(31, 0x00), {0x7f}));
  auto out = seal::p1363_to_der(rs);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out,
            concat(concat({0x30, 0x26, 0x02, 0x21, 0x00}, Bytes(32, 0x80)), {0x02, 0x01, 0x7f}));
  auto back = seal::der_to_p1363(*out);
  ASSERT_TRUE(back);
  EXPECT_EQ(Bytes(back->begin(), back->end()), rs);

  auto zeros = seal::p1363_to_der(Bytes(64, 0));
  EXPECT_EQ(zeros, der({0x30, 0x06, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00}));
  EXPECT_FALSE(seal::p1363_to_der(Bytes(63, 1)));
  EXPECT_FALSE(seal::p1363_to_der(Bytes(65, 1)));
}
