/*
 * Backs the sync layer's DeviceKey with the capture library's seal functions, so public key text,
 * signing and checking go straight to the library. One function-local static instance serves every
 * caller, including the seal check of a take against the app data folder.
 */
#include <climits>
#include <memory>

#include "sync/device_key.h"
#include "sync/seal_check.h"
#include "tavrin_capture.h"

namespace tavrin::sync {
namespace {

// Deleter that returns library-allocated text to the library.
struct LibraryText {
  void operator()(char* text) const { tavrin_string_free(text); }
};

class CaptureDeviceKey final : public DeviceKey {
 public:
  std::optional<std::string> public_key_text() override {
    // The library's text goes back to the library, also when copying it fails.
    std::unique_ptr<char, LibraryText> text(tavrin_seal_public_key());
    if (!text) return std::nullopt;
    return std::string(text.get());
  }

  std::int32_t sign(std::span<const std::uint8_t> data, seal::Signature& out) override {
    // The library takes lengths as int32, so longer data is refused with -1 instead of being cut
    // short by the cast.
    if (data.size() > INT32_MAX) return -1;
    return tavrin_seal_sign(data.data(), static_cast<std::int32_t>(data.size()), out.data(),
                            static_cast<std::int32_t>(out.size()));
  }

  bool verify(const seal::Digest& message, const seal::Signature& signature) override {
    // Only a library result of exactly 1 counts as a valid signature.
    return tavrin_seal_verify(message.data(), static_cast<std::int32_t>(message.size()),
                              signature.data(), static_cast<std::int32_t>(signature.size())) == 1;
  }
};

}  // namespace

DeviceKey& capture_device_key() {
  static CaptureDeviceKey key;
  return key;
}

SealCheck verify_recording_seal(const std::filesystem::path& take) {
  return verify_recording_seal(seal::app_data_folder(), take, capture_device_key());
}

}  // namespace tavrin::sync
