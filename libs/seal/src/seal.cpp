#include "tavrin/seal/seal.h"

#include <system_error>
#include <utility>

#include "tavrin/base/files.h"
#include "tavrin/base/json.h"
#include "tavrin/base/text.h"
#include "tavrin/base/xdg.h"

namespace tavrin::seal {
namespace {

namespace fs = std::filesystem;

// No writer makes a seal anywhere near this; a bigger file is not one of ours.
constexpr std::size_t kMaxSealFileSize = 1 << 20;

constexpr std::string_view kOptionalKeys[] = {"segmentId", "nonce", "previousHash"};

bool is_artwork_id(std::string_view name) {
  if (name.size() != 36) return false;
  for (char c : name) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != '-') return false;
  }
  return true;
}

// A final name component: not empty and not one of the navigation names.
bool is_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != "..";
}

std::optional<std::string> text_value(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

// Only a plain unsigned literal counts: a sign (even "-0"), a fraction, an exponent or a quoted
// number is refused.
std::optional<std::uint64_t> count_value(const Json& value) {
  if (!value.is_number_unsigned()) return std::nullopt;
  return value.get<std::uint64_t>();
}

// Absent when null; present when a string; anything else fails the read.
bool optional_text(const Json& value, std::optional<std::string>& field) {
  if (value.is_null()) {
    field.reset();
    return true;
  }
  if (!value.is_string()) return false;
  field = value.get<std::string>();
  return true;
}

std::optional<std::string>* optional_field(CaptureSeal& seal, std::size_t index) {
  switch (index) {
    case 0:
      return &seal.segmentId;
    case 1:
      return &seal.nonce;
    default:
      return &seal.previousHash;
  }
}

std::optional<CaptureSeal> seal_from_object(const Json& object) {
  CaptureSeal seal;
  bool have_hash = false, have_signature = false, have_key = false;
  bool have_bytes = false, have_seconds = false;
  // Duplicate keys never get here: the strict parser refuses them.
  for (const auto& [key, value] : object.items()) {
    if (key == "captureHash" || key == "signature" || key == "publicKey") {
      auto text = text_value(value);
      if (!text) return std::nullopt;
      if (key == "captureHash") {
        seal.captureHash = std::move(*text);
        have_hash = true;
      } else if (key == "signature") {
        seal.signature = std::move(*text);
        have_signature = true;
      } else {
        seal.publicKey = std::move(*text);
        have_key = true;
      }
    } else if (key == "bytes" || key == "seconds") {
      auto count = count_value(value);
      if (!count) return std::nullopt;
      (key == "bytes" ? seal.bytes : seal.seconds) = *count;
      (key == "bytes" ? have_bytes : have_seconds) = true;
    } else {
      for (std::size_t i = 0; i < std::size(kOptionalKeys); ++i) {
        if (key == kOptionalKeys[i] && !optional_text(value, *optional_field(seal, i))) {
          return std::nullopt;
        }
      }
      // Any other key is ignored, whatever its value.
    }
  }
  if (!(have_hash && have_signature && have_key && have_bytes && have_seconds)) return std::nullopt;
  return seal;
}

// The positional form: the fields in declaration order, the optional tail may be cut short.
std::optional<CaptureSeal> seal_from_array(const Json& array) {
  if (array.size() < 5 || array.size() > 8) return std::nullopt;
  CaptureSeal seal;
  auto hash = text_value(array[0]);
  auto signature = text_value(array[1]);
  auto key = text_value(array[2]);
  auto bytes = count_value(array[3]);
  auto seconds = count_value(array[4]);
  if (!hash || !signature || !key || !bytes || !seconds) return std::nullopt;
  seal.captureHash = std::move(*hash);
  seal.signature = std::move(*signature);
  seal.publicKey = std::move(*key);
  seal.bytes = *bytes;
  seal.seconds = *seconds;
  for (std::size_t i = 5; i < array.size(); ++i) {
    if (!optional_text(array[i], *optional_field(seal, i - 5))) return std::nullopt;
  }
  return seal;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<fs::path> app_data_folder() {
  // Resolved, not created: locating a seal must not touch the disk.
  auto home = data_home();
  if (!home) return std::nullopt;
  return *home / kAppId;
}

std::optional<fs::path> seal_path(const fs::path& app_data, const fs::path& take) {
  const std::string name = take.filename().native();
  if (!is_file_name(name) || !is_valid_utf8(name)) return std::nullopt;
  const std::string folder = take.parent_path().filename().native();
  // An artwork id is plain ASCII, so passing this test also proves the folder name is UTF-8.
  if (!is_artwork_id(folder)) return std::nullopt;
  return app_data / "seals" / folder / (name + ".seal.json");
}

std::optional<fs::path> seal_path(const fs::path& take) {
  auto app_data = app_data_folder();
  if (!app_data) return std::nullopt;
  return seal_path(*app_data, take);
}

std::expected<std::string, std::string> seal_text(const CaptureSeal& seal) {
  Json object = Json::object();
  object["captureHash"] = seal.captureHash;
  object["signature"] = seal.signature;
  object["publicKey"] = seal.publicKey;
  object["bytes"] = seal.bytes;
  object["seconds"] = seal.seconds;
  if (seal.segmentId) object["segmentId"] = *seal.segmentId;
  if (seal.nonce) object["nonce"] = *seal.nonce;
  if (seal.previousHash) object["previousHash"] = *seal.previousHash;
  auto text = write_json(object);
  if (!text) return std::unexpected(std::string(kSealFailure));
  return std::move(*text);
}

std::optional<CaptureSeal> parse_seal(std::string_view text) {
  // Only JSON's own white space may surround the value; a byte-order mark is not white space.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  auto value = parse_json(text);
  if (!value) return std::nullopt;
  if (value->is_object()) return seal_from_object(*value);
  if (value->is_array()) return seal_from_array(*value);
  return std::nullopt;
}

std::expected<void, std::string> write_seal(const fs::path& path, const CaptureSeal& seal) {
  auto text = seal_text(seal);
  if (!text) return std::unexpected(text.error());
  // <app data>/seals/<artwork>/: the application's folder, its seals and the artwork's folder are
  // private to the user, also when they were made looser before.
  std::error_code error;
  const fs::path artwork = path.parent_path();
  const fs::path seals = artwork.parent_path();
  const fs::path app_data = seals.parent_path();
  if (!app_data.empty()) fs::create_directories(app_data.parent_path(), error);
  if (error) return std::unexpected(std::string(kSealFailure));
  for (const fs::path& folder : {app_data, seals, artwork}) {
    if (!folder.empty() && !make_private_folder(folder)) {
      return std::unexpected(std::string(kSealFailure));
    }
  }
  if (!write_file_atomic(path, *text)) return std::unexpected(std::string(kSealFailure));
  return {};
}

std::optional<CaptureSeal> read_seal(const fs::path& path) {
  auto text = read_small_file(path, kMaxSealFileSize);
  if (!text) return std::nullopt;
  return parse_seal(*text);
}

std::string_view integrity_text(SealStatus status) {
  switch (status) {
    case SealStatus::ok:
      return "ok";
    case SealStatus::changed:
      return "changed";
    case SealStatus::unconfirmed:
      return "unconfirmed";
  }
  return "changed";
}

SealStatus seal_status(const CaptureSeal& seal, std::uint64_t bytes, const Digest& digest,
                       bool signature_valid, std::string_view current_key) {
  if (bytes != seal.bytes) return SealStatus::changed;
  if (hex_digest(digest) != seal.captureHash) return SealStatus::changed;
  if (signature_valid) return SealStatus::ok;
  if (!current_key.empty() && current_key == seal.publicKey) return SealStatus::changed;
  return SealStatus::unconfirmed;
}

std::string hex_digest(const Digest& digest) {
  return hex_lower(digest);
}

std::string encode_signature(const Signature& signature) {
  return encode_base64(signature);
}

std::optional<Signature> decode_signature(std::string_view text) {
  auto bytes = decode_base64(text);
  if (!bytes || bytes->size() != Signature{}.size()) return std::nullopt;
  Signature signature;
  std::copy(bytes->begin(), bytes->end(), signature.begin());
  return signature;
}

std::optional<Digest> parse_hex_digest(std::string_view text) {
  Digest digest;
  if (text.size() != digest.size() * 2) return std::nullopt;
  for (std::size_t i = 0; i < digest.size(); ++i) {
    const int high = hex_value(text[2 * i]);
    const int low = hex_value(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    digest[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return digest;
}

}  // namespace tavrin::seal
