// A P-256 key made with OpenSSL as the capture library makes its own: its public key text and
// r||s signatures over SHA-256 of a message, as the device key signs.
#pragma once

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <span>
#include <string>

#include "tavrin/base/encoding.h"
#include "tavrin/seal/seal.h"

namespace tavrin::testing {

class P256Key {
 public:
  P256Key() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")) {
    unsigned char* der = nullptr;
    const int length = i2d_PUBKEY(key_, &der);
    text_ = encode_base64(std::string(reinterpret_cast<char*>(der), length));
    OPENSSL_free(der);
  }
  ~P256Key() { EVP_PKEY_free(key_); }
  P256Key(const P256Key&) = delete;
  P256Key& operator=(const P256Key&) = delete;

  // The public key as the seals carry it: base64 of its DER form.
  const std::string& text() const { return text_; }

  seal::Signature sign(std::span<const std::uint8_t> message) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char der[80];
    std::size_t length = sizeof der;
    EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key_);
    EVP_DigestSign(ctx, der, &length, message.data(), message.size());
    EVP_MD_CTX_free(ctx);
    const unsigned char* cursor = der;
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(length));
    seal::Signature out{};
    BN_bn2binpad(ECDSA_SIG_get0_r(sig), out.data(), 32);
    BN_bn2binpad(ECDSA_SIG_get0_s(sig), out.data() + 32, 32);
    ECDSA_SIG_free(sig);
    return out;
  }

  bool verify(std::span<const std::uint8_t> message, const seal::Signature& signature) const {
    ECDSA_SIG* sig = ECDSA_SIG_new();
    ECDSA_SIG_set0(sig, BN_bin2bn(signature.data(), 32, nullptr),
                   BN_bin2bn(signature.data() + 32, 32, nullptr));
    unsigned char* der = nullptr;
    const int length = i2d_ECDSA_SIG(sig, &der);
    ECDSA_SIG_free(sig);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key_);
    const bool valid = EVP_DigestVerify(ctx, der, length, message.data(), message.size()) == 1;
    EVP_MD_CTX_free(ctx);
    OPENSSL_free(der);
    return valid;
  }

 private:
  EVP_PKEY* key_;
  std::string text_;
};

}  // namespace tavrin::testing
