/*
 * Seals takes and judges them against their seals. Checking a take first needs a regular seal
 * file, a readable record and a matching size. Then a fast path trusts an unread take that is no
 * newer than its seal and whose stored digest's signature verifies. Otherwise the take is hashed
 * again and seal::seal_status decides, given the fresh digest, the signature result and the
 * current key text. Sealing hashes with progress, signs the digest, fetches the key text and
 * writes the record. The key commands and sealing turn each failure of the key or the digest into
 * the single kSealFailure text.
 */
#include "sync/seal_check.h"

#include <sys/stat.h>

#include <algorithm>

#include "tavrin/base/text.h"

namespace tavrin::sync {
namespace {

namespace fs = std::filesystem;

// What sign_message signs at most.
constexpr std::size_t kMaxMessageBytes = 8'192;
// A whole signature as the key writes it.
constexpr std::int32_t kSignatureBytes = std::tuple_size_v<seal::Signature>;

// One shared failure text, so the caller cannot tell which step failed.
std::unexpected<std::string> seal_failure() {
  return std::unexpected(std::string(seal::kSealFailure));
}

// Metadata with links followed.
std::optional<struct stat> status_of(const fs::path& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return info;
}

// Compares seconds first, then nanoseconds. Equal times count as not later: {10 s, 500 ns} against
// {10 s, 500 ns} is true, so a take written in the same clock tick as its seal still takes the
// fast path.
bool not_later(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec <= b.tv_nsec;
}

// An unchanged take is trusted without reading it: it is no newer than its seal file, still has
// the size it was sealed with, and the stored digest's signature verifies under the device key.
// Any doubt falls through to hashing the take again; this never decides against the take.
bool fast_path_holds(const fs::path& take, const fs::path& seal_file, std::uint64_t size,
                     const seal::CaptureSeal& seal, DeviceKey& key) {
  const auto take_now = status_of(take);
  const auto seal_now = status_of(seal_file);
  if (!take_now || !seal_now) return false;
  // A take modified after its seal file was written falls back to hashing.
  if (!not_later(take_now->st_mtim, seal_now->st_mtim)) return false;
  if (static_cast<std::uint64_t>(take_now->st_size) != size) return false;
  const auto digest = seal::parse_hex_digest(seal.captureHash);
  if (!digest) return false;
  const auto signature = seal::decode_signature(seal.signature);
  if (!signature) return false;
  // This verifies the stored digest, not the take's bytes; the file's content is vouched for only
  // by its time and size.
  return key.verify(*digest, *signature);
}

SealCheck sealed(seal::SealStatus status) {
  return {true, status};
}

}  // namespace

SealCheck verify_recording_seal(const std::optional<fs::path>& app_data, const fs::path& take,
                                DeviceKey& key) {
  // No app-data folder, no seal path, or a seal file that is missing or not regular (after stat
  // follows links) gives the default {false, ok}: the take is unsealed.
  if (!app_data) return {};
  const auto seal_file = seal::seal_path(*app_data, take);
  if (!seal_file) return {};
  const auto seal_info = status_of(*seal_file);
  if (!seal_info || !S_ISREG(seal_info->st_mode)) return {};

  const auto record = seal::read_seal(*seal_file);
  if (!record) return sealed(seal::SealStatus::changed);
  const auto take_info = status_of(take);
  if (!take_info) return sealed(seal::SealStatus::changed);
  const auto size = static_cast<std::uint64_t>(take_info->st_size);
  // A size change marks the take changed without reading it.
  if (size != record->bytes) return sealed(seal::SealStatus::changed);

  if (fast_path_holds(take, *seal_file, size, *record, key)) return sealed(seal::SealStatus::ok);

  const auto digest = seal::digest_file(take);
  // A failed digest, or a byte count that no longer matches the size from stat, is judged changed.
  if (!digest || digest->bytes != size) return sealed(seal::SealStatus::changed);
  const auto signature = seal::decode_signature(record->signature);
  const bool signature_valid = signature && key.verify(digest->digest, *signature);
  // An empty string stands for no current key text when seal_status compares it with the record's
  // key.
  const auto current_key = recorder_public_key(key);
  return sealed(seal::seal_status(*record, size, digest->digest, signature_valid,
                                  current_key ? *current_key : std::string()));
}

std::expected<seal::FileDigest, std::error_code> digest_with_progress(
    const fs::path& path, const library::ProgressSink& sink, library::ProgressPhase phase,
    std::optional<std::chrono::steady_clock::time_point> deadline) {
  // Without a sink, no callback is passed at all.
  if (!sink) return seal::digest_file(path, {}, deadline);
  return seal::digest_file(
      path,
      [&](std::uint64_t done, std::uint64_t total) {
        library::emit_recorder_progress(sink, phase, done, total, total, 0);
      },
      deadline);
}

std::expected<seal::FileDigest, std::error_code> hash_file_with_progress(
    const fs::path& path, const library::ProgressSink& sink) {
  return digest_with_progress(path, sink, library::ProgressPhase::read);
}

std::expected<std::string, std::string> recorder_public_key(DeviceKey& key) {
  const auto text = key.public_key_text();
  if (!text) return seal_failure();
  std::string valid = lossy_utf8(*text);
  // lossy_utf8 replaces invalid bytes; a key text that comes out empty is treated as no key.
  if (valid.empty()) return seal_failure();
  return valid;
}

std::expected<std::string, std::string> sign_message(std::string_view message, DeviceKey& key) {
  // Only 1 to 8,192 bytes are signed; an empty message fails too.
  if (message.empty() || message.size() > kMaxMessageBytes) return seal_failure();
  seal::Signature signature{};
  const auto bytes =
      std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size());
  // Any result other than the full signature size counts as failure, including negative codes.
  if (key.sign(bytes, signature) != kSignatureBytes) return seal_failure();
  return seal::encode_signature(signature);
}

std::expected<seal::CaptureSeal, std::string> seal_take(
    const std::optional<fs::path>& app_data, const fs::path& take, std::uint64_t seconds,
    const library::ProgressSink& sink, DeviceKey& key,
    std::optional<std::chrono::steady_clock::time_point> deadline) {
  // An unknown app-data folder fails before any hashing starts.
  const auto seal_file = app_data ? seal::seal_path(*app_data, take) : std::nullopt;
  if (!seal_file) return seal_failure();
  const auto digest = digest_with_progress(take, sink, library::ProgressPhase::save, deadline);
  if (!digest) return seal_failure();
  seal::Signature signature{};
  // The 32 digest bytes are signed, not the file itself, so a later check needs only the digest.
  if (key.sign(digest->digest, signature) != kSignatureBytes) return seal_failure();
  auto public_key = recorder_public_key(key);
  if (!public_key) return seal_failure();

  seal::CaptureSeal record{seal::hex_digest(digest->digest), seal::encode_signature(signature),
                           std::move(*public_key), digest->bytes, seconds};
  // A write failure returns write_seal's own error text rather than kSealFailure.
  if (auto written = seal::write_seal(*seal_file, record); !written) {
    return std::unexpected(written.error());
  }
  return record;
}

}  // namespace tavrin::sync
