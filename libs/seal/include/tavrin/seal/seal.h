// The seal of a take: the record that proves a take's bytes, its file beside the application's
// data, and the rule that judges a seal against freshly measured facts.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tavrin/base/encoding.h"

namespace tavrin::seal {

// The one text every seal, signing or key failure shows; the page recognises it.
inline constexpr std::string_view kSealFailure = "The recording could not be sealed.";

using Digest = std::array<std::uint8_t, 32>;     // SHA-256
using Signature = std::array<std::uint8_t, 64>;  // ECDSA P-256, r then s, big-endian

// One seal. The field order is the key order of the file.
struct CaptureSeal {
  std::string captureHash;  // hex_digest of the take's SHA-256
  std::string signature;    // encode_signature of the device key's signature over the digest
  std::string publicKey;    // the device public key text when the take was sealed
  std::uint64_t bytes = 0;  // bytes hashed: the take's size when sealed
  std::uint64_t seconds = 0;
  std::optional<std::string> segmentId;
  std::optional<std::string> nonce;
  std::optional<std::string> previousHash;

  bool operator==(const CaptureSeal&) const = default;
};

// <data home>/art.tavrin.recorder, without creating it. nullopt when there is no data home.
std::optional<std::filesystem::path> app_data_folder();

// Where the seal of `take` lives: <app_data>/seals/<artwork folder name>/<take file
// name>.seal.json. nullopt when the take has no file name, its folder name is not an artwork id (36
// bytes of hex digits and "-"), or either name is not UTF-8. Touches no file.
std::optional<std::filesystem::path> seal_path(const std::filesystem::path& app_data,
                                               const std::filesystem::path& take);
// The same under app_data_folder(); nullopt also when that cannot be resolved.
std::optional<std::filesystem::path> seal_path(const std::filesystem::path& take);

// The file text: one compact JSON object, keys in field order, absent optional fields left out,
// no final newline. Fails (kSealFailure) on text that is not UTF-8.
std::expected<std::string, std::string> seal_text(const CaptureSeal& seal);

// Strict reading of a seal text (an object with any key order, or the positional array form);
// any deviation is nullopt.
std::optional<CaptureSeal> parse_seal(std::string_view text);

// Creates the missing folders and replaces the file atomically: a crash or a full disk leaves
// either the old file or the complete new one, never a truncated seal. The error is kSealFailure.
std::expected<void, std::string> write_seal(const std::filesystem::path& path,
                                            const CaptureSeal& seal);

// Reads and parses a seal file; nullopt for a missing, unreadable, oversized or malformed file.
std::optional<CaptureSeal> read_seal(const std::filesystem::path& path);

// How a seal compares with what was measured. The numbers are the status codes.
enum class SealStatus : int { ok = 0, changed = 1, unconfirmed = 2 };

// "ok", "changed" or "unconfirmed".
std::string_view integrity_text(SealStatus status);

// `bytes` and `digest` are what the caller measured; `signature_valid` whether the seal's signature
// verified over `digest` with the device key; `current_key` the device key text now (empty when it
// cannot be had). A right digest whose signature fails under the very key the seal names is
// `changed`; under another key, or with no key to compare, it is `unconfirmed`.
SealStatus seal_status(const CaptureSeal& seal, std::uint64_t bytes, const Digest& digest,
                       bool signature_valid, std::string_view current_key);

// 64 lowercase hex digits, high nibble first.
std::string hex_digest(const Digest& digest);

// 88 characters of standard base64 with padding.
std::string encode_signature(const Signature& signature);

// Strict standard base64 (see tavrin/base/encoding.h).
using tavrin::decode_base64;

// A stored signature text is usable only when it decodes to exactly 64 bytes.
std::optional<Signature> decode_signature(std::string_view text);

// Exactly 64 bytes forming 32 pairs of hex digits of either case.
std::optional<Digest> parse_hex_digest(std::string_view text);

}  // namespace tavrin::seal
