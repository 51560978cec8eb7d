/*
 * Reads minisign key and signature files that arrive base64-wrapped: each is decoded once to text,
 * split into lines, and its key or signature line is decoded again into fixed-size arrays.
 * verify_archive ties the steps together. It parses the signature and compares key ids, then
 * checks the Ed25519 signature over the archive's BLAKE2b-512 digest. Next it checks the global
 * signature over the signature bytes followed by the trusted comment, and only then reads the
 * version from that comment. Every check returns an error text rather than throwing.
 */
#include "updates/minisign.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "tavrin/base/encoding.h"

namespace tavrin::updates {
namespace {

// Both prefixes are matched with starts_with; the trusted one's length also cuts the comment text
// out of its line.
constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// Splits text into lines ending in a line feed; a last line without one counts as well.
std::vector<std::string_view> lines_of(std::string_view text) {
  // A final line feed adds no empty line, because the loop ends once the text is empty, but a
  // blank line in the middle counts: "a", an empty line and "b" give three lines and fail the
  // line-count checks. Dropping a trailing carriage return lets files with CRLF endings parse.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::optional<std::string> decode_text(std::string_view base64) {
  // Base64 text may arrive wrapped; white space is never part of it.
  std::string compact;
  for (char c : base64)
    if (c != '\n' && c != '\r' && c != ' ' && c != '\t') compact.push_back(c);
  auto bytes = decode_base64(compact);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

// OpenSSL's Ed25519 takes no separate digest, hence the null digest type and the one-shot
// EVP_DigestVerify; any failure, including a key OpenSSL rejects, yields false.
bool ed25519_verify(const std::array<std::uint8_t, 32>& key, std::span<const std::uint8_t> sig,
                    std::span<const std::uint8_t> message) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()),
      &EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
    return false;
  return EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), message.data(), message.size()) == 1;
}

}  // namespace

std::expected<PublicKey, std::string> parse_public_key(std::string_view config_text) {
  auto text = decode_text(config_text);
  if (!text) return std::unexpected("the public key is not base64 text");
  auto lines = lines_of(*text);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted))
    return std::unexpected("the public key is not a minisign public-key file");
  auto raw = decode_base64(lines[1]);
  // The key line is 42 bytes: the two algorithm bytes "Ed", the 8-byte key id, then the 32-byte
  // key.
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd')
    return std::unexpected("the public key is not an Ed25519 minisign key");
  PublicKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.key.begin());
  return key;
}

std::expected<Signature, std::string> parse_signature(std::string_view manifest_text) {
  auto text = decode_text(manifest_text);
  if (!text) return std::unexpected("the signature is not base64 text");
  auto lines = lines_of(*text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return std::unexpected("the signature is not a minisign signature file");
  auto raw = decode_base64(lines[1]);
  // 74 bytes: 2 algorithm bytes, 8 of key id and 64 of signature.
  if (!raw || raw->size() != 74) return std::unexpected("the signature line is malformed");
  // Only prehashed signatures: the archive is signed through its BLAKE2b-512 digest.
  if ((*raw)[0] != 'E' || (*raw)[1] != 'D')
    return std::unexpected("the signature does not use the prehashed Ed25519 algorithm");
  auto global = decode_base64(lines[3]);
  if (!global || global->size() != 64) return std::unexpected("the global signature is malformed");
  Signature sig;
  std::copy_n(raw->begin() + 2, 8, sig.key_id.begin());
  std::copy_n(raw->begin() + 10, 64, sig.signature.begin());
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::copy_n(global->begin(), 64, sig.global_signature.begin());
  return sig;
}

// Fields are split at tabs and the first one starting with "version:" wins, so "a:1", a tab, then
// "version:2.0" gives "2.0"; a bare "version:" gives an empty string.
std::optional<std::string> signed_version(std::string_view trusted_comment) {
  while (true) {
    auto end = trusted_comment.find('\t');
    auto field = trusted_comment.substr(0, end);
    if (field.starts_with("version:")) return std::string(field.substr(8));
    if (end == std::string_view::npos) return std::nullopt;
    trusted_comment.remove_prefix(end + 1);
  }
}

std::expected<void, std::string> verify_archive(std::span<const std::uint8_t> archive,
                                                const PublicKey& key,
                                                std::string_view signature_text,
                                                std::optional<std::string_view> required_version) {
  auto sig = parse_signature(signature_text);
  if (!sig) return std::unexpected(sig.error());
  // The key id is compared first, so a signature from another key gets its own error before any
  // cryptography runs.
  if (sig->key_id != key.key_id) return std::unexpected("the signature was made with another key");

  std::array<std::uint8_t, 64> digest{};
  unsigned int digest_len = 0;
  if (EVP_Digest(archive.data(), archive.size(), digest.data(), &digest_len, EVP_blake2b512(),
                 nullptr) != 1 ||
      digest_len != digest.size())
    return std::unexpected("the archive could not be digested");
  if (!ed25519_verify(key.key, sig->signature, digest))
    return std::unexpected("the archive's signature does not verify");

  // The global message is the 64 signature bytes directly followed by the comment bytes, with no
  // separator.
  std::vector<std::uint8_t> global(sig->signature.begin(), sig->signature.end());
  global.insert(global.end(), sig->trusted_comment.begin(), sig->trusted_comment.end());
  if (!ed25519_verify(key.key, sig->global_signature, global))
    return std::unexpected("the signature's trusted comment does not verify");

  // The version is read only after the global signature passed, so it comes from a verified
  // comment.
  if (required_version) {
    auto version = signed_version(sig->trusted_comment);
    if (!version) return std::unexpected("the signature names no version");
    if (*version != *required_version)
      return std::unexpected("the signature is for version " + *version + ", not " +
                             std::string(*required_version));
  }
  return {};
}

}  // namespace tavrin::updates
