// Sealing a take, judging a take against its seal, and the two device-key commands.
//
// Every failure of sealing, signing or the key is the one text seal::kSealFailure, which the page
// recognises. Nothing here keeps state; all of it is safe on any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "library/progress.h"
#include "sync/device_key.h"
#include "tavrin/seal/digest.h"
#include "tavrin/seal/seal.h"

namespace tavrin::sync {

// What a take whose seal no longer holds is refused with, wherever it would be sent or built on.
inline constexpr std::string_view kSealChangedText =
    "This recording was changed after it was saved.";
inline constexpr std::string_view kSealUnconfirmedText = "Tavrin could not confirm this recording.";

// Whether a take has a seal file, and how it compares (its word is seal::integrity_text). A take
// without a seal file is `sealed` false and ok.
struct SealCheck {
  bool sealed = false;
  seal::SealStatus integrity = seal::SealStatus::ok;
  bool operator==(const SealCheck&) const = default;
};

// Judges `take` against its seal under `app_data` (nullopt: the folder is unknown, so no seal).
// Never fails. When the take is no newer than its seal file, has the sealed size and the stored
// digest's signature verifies, the take is trusted without reading it; otherwise it is hashed
// again and judged by seal::seal_status.
SealCheck verify_recording_seal(const std::optional<std::filesystem::path>& app_data,
                                const std::filesystem::path& take, DeviceKey& key);
// The same under seal::app_data_folder() with the capture library's key.
SealCheck verify_recording_seal(const std::filesystem::path& take);

// The digest loop with its progress reported as `phase` events (done, total, bytes = total); it
// gives up when `deadline` passes (seal::digest_file).
std::expected<seal::FileDigest, std::error_code> digest_with_progress(
    const std::filesystem::path& path, const library::ProgressSink& sink,
    library::ProgressPhase phase,
    std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

// The digest of an upload copy, reported in the phase "read".
std::expected<seal::FileDigest, std::error_code> hash_file_with_progress(
    const std::filesystem::path& path, const library::ProgressSink& sink);

// The device public key text (invalid UTF-8 replaced); kSealFailure when there is none or it is
// empty. Also the body of the command `recorder_public_key`.
std::expected<std::string, std::string> recorder_public_key(DeviceKey& key = capture_device_key());

// The command `sign_message`: the message's 1 to 8,192 bytes signed with the device key, as 88
// characters of base64; kSealFailure otherwise.
std::expected<std::string, std::string> sign_message(std::string_view message,
                                                     DeviceKey& key = capture_device_key());

// Seals a freshly stopped take: hashes it (phase "save" progress), signs the 32 digest bytes,
// takes the key text and writes the seal file. Answers the seal written, or kSealFailure (also
// when the digest is still reading as `deadline` passes); the take itself is never touched.
std::expected<seal::CaptureSeal, std::string> seal_take(
    const std::optional<std::filesystem::path>& app_data, const std::filesystem::path& take,
    std::uint64_t seconds, const library::ProgressSink& sink, DeviceKey& key = capture_device_key(),
    std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

}  // namespace tavrin::sync
