// The device signing key: where it is kept (a `KeyStore`) and what the library does with it
// (`recorder_seal`). The store is an interface so that the rules above it — above all "create a key
// only after the store said plainly that there is none" — are tested with a fake store.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::capture {

// Private key text that wipes itself when it goes away.
class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string text) : text_(std::move(text)) {}
  SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) { other.wipe(); }
  SecretText& operator=(SecretText&& other) noexcept;
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  ~SecretText() { wipe(); }

  std::string_view view() const { return text_; }
  void assign(std::string_view text);
  void wipe();

 private:
  std::string text_;
};

// The store's answer when asked for the key. Only `not_found` may ever lead to a new key: a store
// that cannot be read or does not hold a usable key must fail the call, or the device would
// silently change identity and every earlier seal would stop verifying.
enum class KeyLookup { found, not_found, unavailable };

// The store's answer when asked to keep a new key.
enum class KeyStoreOutcome {
  stored,  // the new key is now the device key
  exists,  // another caller stored a key first; that one is the device key
  failed,
};

class KeyStore {
 public:
  virtual ~KeyStore() = default;
  // The device key as unencrypted PKCS#8 PEM, filled into `pem` when found.
  virtual KeyLookup load(SecretText& pem) = 0;
  // Keeps `pem` as the device key unless a key is already there; never replaces one.
  virtual KeyStoreOutcome store_new(const SecretText& pem) = 0;
};

// The key file store: <folder>/art.tavrin.recorder.seal.key, mode 0600, in a folder of mode 0700.
// `folder` is asked on every call (it follows the data home).
class FileKeyStore final : public KeyStore {
 public:
  using FolderResolver = std::function<std::expected<std::filesystem::path, std::string>()>;
  explicit FileKeyStore(FolderResolver folder) : folder_(std::move(folder)) {}
  KeyLookup load(SecretText& pem) override;
  KeyStoreOutcome store_new(const SecretText& pem) override;

 private:
  FolderResolver folder_;
};

// The store behind the exported functions: <application-data folder>/keys.
KeyStore& device_key_store();

namespace recorder_seal {

using Signature = std::array<std::uint8_t, 64>;  // r then s, 32 bytes each, big-endian

// Names the key (the key file is called after it).
inline constexpr std::string_view kTag = "art.tavrin.recorder.seal";

// DER header of a SubjectPublicKeyInfo of a P-256 key, up to the 65-byte uncompressed point.
inline constexpr std::array<std::uint8_t, 26> kSpkiPrefix = {
    0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01,
    0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};

// Every operation gets the key from `store` afresh, creating it when the store has none.
// Failures are nullopt / false and carry no detail.

// Standard base64 of kSpkiPrefix + the point: 124 characters.
std::optional<std::string> public_key_spki(KeyStore& store);
// ECDSA P-256 over SHA-256 of `data`.
std::optional<Signature> sign(KeyStore& store, std::span<const std::uint8_t> data);
// True only for a 64-byte r||s signature that is valid for `message` under the device key.
bool verifies(KeyStore& store, std::span<const std::uint8_t> message,
              std::span<const std::uint8_t> signature);
// True when `text` is the device's public key text.
bool matches(KeyStore& store, std::string_view text);

// Between the DER form of an ECDSA signature and the fixed-width r||s form.
std::optional<Signature> der_to_p1363(std::span<const std::uint8_t> der);
std::optional<std::vector<std::uint8_t>> p1363_to_der(std::span<const std::uint8_t> signature);

}  // namespace recorder_seal
}  // namespace tavrin::capture
