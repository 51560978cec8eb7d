// The device signing key as the executable sees it: the capture library's tavrin_seal_* calls
// behind a small interface, so that seal checks and commands can be tested with other keys.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "tavrin/seal/seal.h"

namespace tavrin::sync {

class DeviceKey {
 public:
  virtual ~DeviceKey() = default;
  // The library's public key text as it gave it (not yet checked as UTF-8); nullopt for none.
  virtual std::optional<std::string> public_key_text() = 0;
  // ECDSA P-256 over SHA-256 of `data`: 64 when `out` holds r||s, anything else on failure.
  virtual std::int32_t sign(std::span<const std::uint8_t> data, seal::Signature& out) = 0;
  // Whether `signature` is valid for the 32-byte `message` under the device key.
  virtual bool verify(const seal::Digest& message, const seal::Signature& signature) = 0;
};

// The capture library's device key (the key is made on first use).
DeviceKey& capture_device_key();

}  // namespace tavrin::sync
