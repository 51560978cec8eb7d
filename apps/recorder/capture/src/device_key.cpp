// The device signing key: one P-256 key per device, made on first use and never replaced.
// Signing hashes the data with SHA-256 itself; signatures leave the library as r||s.
#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstring>
#include <memory>
#include <mutex>

#include "key_store.h"
#include "tavrin/base/encoding.h"

namespace tavrin::capture {

SecretText& SecretText::operator=(SecretText&& other) noexcept {
  if (this != &other) {
    wipe();
    text_ = std::move(other.text_);
    other.wipe();
  }
  return *this;
}

void SecretText::assign(std::string_view text) {
  wipe();
  text_.assign(text);
}

void SecretText::wipe() {
  if (!text_.empty()) OPENSSL_cleanse(text_.data(), text_.size());
  text_.clear();
}

namespace recorder_seal {
namespace {

struct FreePkey {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct FreeMdCtx {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct FreeBio {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using Pkey = std::unique_ptr<EVP_PKEY, FreePkey>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, FreeMdCtx>;
using Bio = std::unique_ptr<BIO, FreeBio>;

// A stored key is never encrypted; refusing every passphrase keeps OpenSSL from prompting on a
// terminal if one ever is.
int no_passphrase(char*, int, int, void*) {
  return -1;
}

// Only a P-256 private key is a device key.
Pkey parse_key(const SecretText& pem) {
  Bio bio(BIO_new_mem_buf(pem.view().data(), static_cast<int>(pem.view().size())));
  if (!bio) return nullptr;
  Pkey key(
      PEM_read_bio_PrivateKey_ex(bio.get(), nullptr, no_passphrase, nullptr, nullptr, nullptr));
  if (!key || !EVP_PKEY_is_a(key.get(), "EC")) return nullptr;
  char group[32] = {};
  std::size_t length = 0;
  if (EVP_PKEY_get_utf8_string_param(key.get(), OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group,
                                     &length) != 1 ||
      std::string_view(group, length) != "prime256v1") {
    return nullptr;
  }
  return key;
}

std::optional<SecretText> key_pem(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_secmem()));
  if (!bio ||
      PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return std::nullopt;
  }
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  if (length <= 0 || !data) return std::nullopt;
  SecretText pem;
  pem.assign(std::string_view(data, static_cast<std::size_t>(length)));
  return pem;
}

// A found key that cannot be used fails the call: it is never replaced.
Pkey found_key(KeyLookup lookup, const SecretText& pem) {
  if (lookup != KeyLookup::found) return nullptr;
  return parse_key(pem);
}

// Serialises creation inside this process, so that two first callers make one key between them;
// other processes are settled by the store's exclusive create.
std::mutex creation_mutex;

Pkey obtain_key(KeyStore& store) {
  SecretText pem;
  KeyLookup lookup = store.load(pem);
  if (lookup != KeyLookup::not_found) return found_key(lookup, pem);

  std::lock_guard lock(creation_mutex);
  lookup = store.load(pem);
  if (lookup != KeyLookup::not_found) return found_key(lookup, pem);

  Pkey fresh(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!fresh) return nullptr;
  auto fresh_pem = key_pem(fresh.get());
  if (!fresh_pem) return nullptr;
  switch (store.store_new(*fresh_pem)) {
    case KeyStoreOutcome::stored:
      return fresh;
    case KeyStoreOutcome::exists:
      // Another process was first: its key is the device key.
      return found_key(store.load(pem), pem);
    case KeyStoreOutcome::failed:
      break;
  }
  return nullptr;
}

std::optional<std::vector<std::uint8_t>> der_integer(std::span<const std::uint8_t> value) {
  while (value.size() > 1 && value.front() == 0) value = value.subspan(1);
  std::vector<std::uint8_t> content;
  if (!value.empty() && (value.front() & 0x80)) content.push_back(0);
  content.insert(content.end(), value.begin(), value.end());
  if (content.size() >= 128) return std::nullopt;
  std::vector<std::uint8_t> out{0x02, static_cast<std::uint8_t>(content.size())};
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

}  // namespace

std::optional<Signature> der_to_p1363(std::span<const std::uint8_t> der) {
  if (der.size() < 8 || der[0] != 0x30) return std::nullopt;
  // The SEQUENCE length is skipped, not checked: the two INTEGERs and "nothing after them"
  // decide.
  std::size_t cursor = 2;
  if (der[1] == 0x81) {
    cursor = 3;
  } else if (der[1] == 0x82) {
    cursor = 4;
  } else if (der[1] >= 0x80) {
    return std::nullopt;
  }
  Signature out{};
  auto read = [&](std::uint8_t* half) {
    if (cursor + 1 >= der.size() || der[cursor] != 0x02) return false;
    const std::size_t length = der[cursor + 1];
    const std::size_t start = cursor + 2;
    if (length > 33 || start + length > der.size()) return false;
    auto content = der.subspan(start, length);
    cursor = start + length;
    if (content.size() == 33) {
      if (content[0] != 0) return false;
      content = content.subspan(1);
    }
    std::memcpy(half + (32 - content.size()), content.data(), content.size());
    return true;
  };
  if (!read(out.data()) || !read(out.data() + 32) || cursor != der.size()) return std::nullopt;
  return out;
}

std::optional<std::vector<std::uint8_t>> p1363_to_der(std::span<const std::uint8_t> signature) {
  if (signature.size() != 64) return std::nullopt;
  auto r = der_integer(signature.first(32));
  auto s = der_integer(signature.last(32));
  if (!r || !s) return std::nullopt;
  const std::size_t length = r->size() + s->size();
  if (length >= 128) return std::nullopt;
  std::vector<std::uint8_t> der{0x30, static_cast<std::uint8_t>(length)};
  der.insert(der.end(), r->begin(), r->end());
  der.insert(der.end(), s->begin(), s->end());
  return der;
}

std::optional<std::string> public_key_spki(KeyStore& store) {
  Pkey key = obtain_key(store);
  if (!key) return std::nullopt;
  std::array<std::uint8_t, kSpkiPrefix.size() + 65> spki;
  std::copy(kSpkiPrefix.begin(), kSpkiPrefix.end(), spki.begin());
  std::uint8_t* point = spki.data() + kSpkiPrefix.size();
  std::size_t length = 0;
  // A key written elsewhere may prefer compressed points; the key text is always uncompressed.
  EVP_PKEY_set_utf8_string_param(key.get(), OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT,
                                 "uncompressed");
  if (EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point, 65,
                                      &length) != 1 ||
      length != 65 || point[0] != 0x04) {
    return std::nullopt;
  }
  return encode_base64(spki);
}

std::optional<Signature> sign(KeyStore& store, std::span<const std::uint8_t> data) {
  Pkey key = obtain_key(store);
  if (!key) return std::nullopt;
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestSignInit_ex(ctx.get(), nullptr, "SHA256", nullptr, nullptr, key.get(),
                                    nullptr) != 1) {
    return std::nullopt;
  }
  std::size_t length = 0;
  if (EVP_DigestSign(ctx.get(), nullptr, &length, data.data(), data.size()) != 1) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> der(length);
  if (EVP_DigestSign(ctx.get(), der.data(), &length, data.data(), data.size()) != 1) {
    return std::nullopt;
  }
  der.resize(length);
  return der_to_p1363(der);
}

bool verifies(KeyStore& store, std::span<const std::uint8_t> message,
              std::span<const std::uint8_t> signature) {
  if (signature.size() != 64) return false;
  auto der = p1363_to_der(signature);
  if (!der) return false;
  Pkey key = obtain_key(store);
  if (!key) return false;
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit_ex(ctx.get(), nullptr, "SHA256", nullptr, nullptr, key.get(),
                                      nullptr) != 1) {
    return false;
  }
  return EVP_DigestVerify(ctx.get(), der->data(), der->size(), message.data(), message.size()) == 1;
}

bool matches(KeyStore& store, std::string_view text) {
  auto key = public_key_spki(store);
  return key && *key == text;
}

}  // namespace recorder_seal
}  // namespace tavrin::capture
