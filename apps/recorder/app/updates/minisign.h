// Update signatures: minisign public keys and signatures, verified with OpenSSL's Ed25519 over the
// BLAKE2b-512 digest of the archive.
//
// A signature file has four lines: an untrusted comment, the signature line (algorithm "ED", the
// key id and the Ed25519 signature of the archive's digest), the trusted comment, and the global
// signature, which covers the signature together with the trusted comment. Only the global
// signature makes the trusted comment (and the version it names) trustworthy, so both are checked.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tavrin::updates {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// The configured key: base64 of a minisign public-key file (an untrusted comment line and the key
// line). The comment is not read: the key id comes from the key line.
std::expected<PublicKey, std::string> parse_public_key(std::string_view config_text);

struct Signature {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// The manifest's signature: base64 of a minisign signature file.
std::expected<Signature, std::string> parse_signature(std::string_view manifest_text);

// The value of the "version:" field of a trusted comment (tab-separated key:value fields).
std::optional<std::string> signed_version(std::string_view trusted_comment);

// Verifies `archive` against the key: same key id, a valid signature of its BLAKE2b-512 digest, a
// valid global signature, and, when `required_version` is given, a trusted comment whose version
// field is exactly that version. The error text says which check failed.
std::expected<void, std::string> verify_archive(std::span<const std::uint8_t> archive,
                                                const PublicKey& key,
                                                std::string_view signature_text,
                                                std::optional<std::string_view> required_version);

}  // namespace tavrin::updates
