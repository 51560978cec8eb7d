/*
 * Turns the updater's configuration into a checked Updater, asks its endpoint for a manifest, and
 * downloads and verifies an offered archive. build validates the settings once. check reuses the
 * stored address, version and key. It then copies the key, the signing rule, the certificates and
 * the stall bound into the PendingUpdate, so download_update, which takes only that struct,
 * applies the same trust. Versions are parsed and ordered as MAJOR.MINOR.PATCH with dotted
 * pre-release identifiers, each number capped at kMaxVersionNumber.
 */
#include "updates/updater.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "tavrin/base/text.h"

namespace tavrin::updates {
namespace {

// Empty or all-whitespace input gives an empty view; otherwise the span from the first to the last
// non-space character, so "  ab \n" gives "ab".
std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// The search resumes after the inserted text, so a replacement that itself contains `what` is not
// replaced again and the loop ends.
void replace_all(std::string& text, std::string_view what, std::string_view with) {
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

bool is_numeric(std::string_view id) {
  return !id.empty() && std::ranges::all_of(id, [](char c) { return c >= '0' && c <= '9'; });
}

// ASCII letters, digits and hyphens only; an empty identifier, as from "1.0.0-" or "1.0.0-a..b",
// is refused.
bool valid_identifier(std::string_view id) {
  return !id.empty() && std::ranges::all_of(id, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Leading zeros ("01") are refused but "0" passes. from_chars reports numbers too big for 64 bits,
// and the cap refuses the rest, so "1000000" fails.
std::optional<std::uint64_t> number(std::string_view text) {
  if (!is_numeric(text) || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || value > kMaxVersionNumber)
    return std::nullopt;
  return value;
}

// Always yields at least one part and keeps empty ones: "a..b" gives "a", "", "b", and "" gives a
// single empty part, which the identifier checks then refuse.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  while (true) {
    auto at = text.find(sep);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

}  // namespace

std::string_view update_target() {
  return "linux";
}

// Fixed at compile time by the processor the build targets.
std::string_view update_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "i686";
#elif defined(__arm__)
  return "armv7";
#else
  return "unknown";
#endif
}

bool loopback_http_endpoint_allowed() {
#ifdef TAVRIN_UPDATE_LOOPBACK_HTTP
  return true;
#else
  return false;
#endif
}

// The variable is read only in a build that allows loopback http, and only an absolute path is
// taken; unset or relative gives none.
std::optional<std::string> local_build_ca_file() {
  if (!loopback_http_endpoint_allowed()) return std::nullopt;
  const char* file = std::getenv("TAVRIN_UPDATE_CA_FILE");
  if (!file || file[0] != '/') return std::nullopt;
  return std::string(file);
}

// Any step of the wrong type gives none rather than an error; build turns none into its own
// message.
std::optional<std::string> configured_pubkey(const Json& plugins) {
  if (!plugins.is_object()) return std::nullopt;
  auto updater = plugins.find("updater");
  if (updater == plugins.end() || !updater->is_object()) return std::nullopt;
  auto key = updater->find("pubkey");
  if (key == updater->end() || !key->is_string()) return std::nullopt;
  auto text = trim(key->get_ref<const std::string&>());
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

std::optional<Version> parse_version(std::string_view text) {
  // Build metadata is split off first, so a hyphen inside it is not taken as the pre-release mark;
  // its identifiers are checked and then dropped. "1.2.3-beta.2+exp.sha" leaves "1.2.3-beta.2".
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    for (auto id : split(text.substr(plus + 1), '.'))
      if (!valid_identifier(id)) return std::nullopt;
    text = text.substr(0, plus);
  }
  Version v;
  // The first hyphen starts the pre-release and later ones belong to identifiers, so "1.0.0-rc-1"
  // has the one identifier "rc-1". Numeric identifiers without leading zeros are what
  // compare_versions relies on.
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    for (auto id : split(text.substr(dash + 1), '.')) {
      if (!valid_identifier(id) || (is_numeric(id) && id.size() > 1 && id[0] == '0'))
        return std::nullopt;
      v.pre.emplace_back(id);
    }
    text = text.substr(0, dash);
  }
  auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

int compare_versions(const Version& a, const Version& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  // A release ranks above its pre-releases.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() - b.pre.empty();
  // Only the shared prefix is compared here; when it matches, the longer list ranks higher, so
  // 1.0.0-alpha < 1.0.0-alpha.1.
  for (std::size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i) {
    const auto &x = a.pre[i], &y = b.pre[i];
    const bool xn = is_numeric(x), yn = is_numeric(y);
    if (xn && yn) {
      // Without leading zeros a longer number is larger, so "10" > "9" by length, and equal
      // lengths compare correctly as text, with no size limit.
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      if (x != y) return x < y ? -1 : 1;
    } else if (xn != yn) {
      return xn ? -1 : 1;  // numeric identifiers rank lower
    } else if (x != y) {
      // Text identifiers compare by their bytes, so "RC" < "alpha" since upper-case letters sort
      // first.
      return x < y ? -1 : 1;
    }
  }
  if (a.pre.size() == b.pre.size()) return 0;
  return a.pre.size() < b.pre.size() ? -1 : 1;
}

std::expected<std::optional<Offer>, std::string> parse_manifest(std::string_view text,
                                                                const Version& current) {
  // Every member is checked before the versions are compared, so a malformed manifest is an error
  // even when it offers nothing newer; pub_date is not read.
  auto json = parse_json(text);
  if (!json) return std::unexpected("the update manifest is not JSON: " + json.error());
  if (!json->is_object()) return std::unexpected("the update manifest is not an object");
  auto string_member = [&](const char* name) -> std::expected<std::string, std::string> {
    auto it = json->find(name);
    if (it == json->end() || !it->is_string() || it->get_ref<const std::string&>().empty())
      return std::unexpected(std::string("the update manifest has no ") + name);
    return it->get<std::string>();
  };
  auto version = string_member("version");
  if (!version) return std::unexpected(version.error());
  auto parsed = parse_version(*version);
  if (!parsed)
    return std::unexpected("the update manifest's version is not a version: " + *version);
  auto url = string_member("url");
  if (!url) return std::unexpected(url.error());
  auto signature = string_member("signature");
  if (!signature) return std::unexpected(signature.error());
  std::optional<std::string> notes;
  // An absent and a null notes member both give no notes; any other non-string is an error.
  if (auto it = json->find("notes"); it != json->end() && !it->is_null()) {
    if (!it->is_string()) return std::unexpected("the update manifest's notes are not text");
    notes = it->get<std::string>();
  }
  if (compare_versions(*parsed, current) <= 0) return std::optional<Offer>{};
  // The version text is kept as written, build metadata included; it is the text later passed to
  // verify_archive.
  return Offer{*version, std::move(notes), *url, *signature};
}

std::expected<Updater, std::string> Updater::build(const Json& plugins,
                                                   std::string_view current_version,
                                                   UpdaterOptions options) {
  const Json* settings = nullptr;
  if (plugins.is_object()) {
    auto it = plugins.find("updater");
    if (it != plugins.end() && it->is_object()) settings = &*it;
  }
  // A configuration that is not an object and missing or non-object settings end in the same
  // error.
  if (!settings) return std::unexpected("the updater has no settings");
  auto endpoints = settings->find("endpoints");
  // One string only; an empty array and two addresses are refused alike.
  if (endpoints == settings->end() || !endpoints->is_array() || endpoints->size() != 1 ||
      !(*endpoints)[0].is_string())
    return std::unexpected("the updater needs exactly one endpoint");
  std::string url = (*endpoints)[0].get<std::string>();
  // Placeholders are filled before parsing, so the scheme and host checks see the final address:
  // ".../{{target}}/{{arch}}" becomes ".../linux/x86_64" on x86-64.
  replace_all(url, "{{target}}", update_target());
  replace_all(url, "{{arch}}", update_arch());
  auto parts = parse_url(url);
  if (!parts) return std::unexpected("the update endpoint is not an address");
  const bool https = parts->scheme == "https";
  // Plain http needs both the option and a loopback host; without either, only https passes.
  const bool loopback_http =
      parts->scheme == "http" && options.allow_loopback_http && is_loopback_host(parts->host);
  if (!https && !loopback_http) return std::unexpected("the update endpoint must use https");

  auto pubkey = configured_pubkey(plugins);
  if (!pubkey) return std::unexpected("the updater has no public key");
  auto key = parse_public_key(*pubkey);
  if (!key) return std::unexpected(key.error());
  auto version = parse_version(current_version);
  if (!version) return std::unexpected("the application's version is not a version");
  // An absent requireSignedVersion leaves the version check off; a present value that is not a
  // boolean is an error.
  auto require = settings->find("requireSignedVersion");
  if (require != settings->end() && !require->is_boolean())
    return std::unexpected("requireSignedVersion is not a boolean");

  // Fields are set only after every check has passed, so a failed build yields no Updater at all.
  Updater updater;
  updater.manifest_url_ = std::move(url);
  updater.current_ = std::move(*version);
  updater.key_ = *key;
  updater.require_signed_version_ = require != settings->end() && require->get<bool>();
  updater.options_ = std::move(options);
  return updater;
}

std::expected<std::optional<PendingUpdate>, std::string> Updater::check() const {
  HttpRequest request;
  request.url = manifest_url_;
  request.timeout = options_.request_timeout;
  request.stall_bytes_per_second = kStallBytesPerSecond;
  request.stall_time = options_.stall_time;
  request.max_bytes = kMaxManifestBytes;
  // The manifest may come over plain http only when the options allow it, and its body is capped
  // at kMaxManifestBytes.
  request.allow_http = options_.allow_loopback_http;
  request.ca_file = options_.ca_file;
  auto response = http_get(request);
  if (!response) return std::unexpected(response.error());
  // 204 means nothing is offered; every status other than 200 and 204 is an error.
  if (response->status == 204) return std::optional<PendingUpdate>{};
  if (response->status != 200)
    return std::unexpected("the update endpoint answered " + format_int(response->status));
  auto offer = parse_manifest(response->body, current_);
  if (!offer) return std::unexpected(offer.error());
  // A manifest whose version is not newer than the running one also gives none.
  if (!*offer) return std::optional<PendingUpdate>{};
  PendingUpdate update;
  update.version = std::move((*offer)->version);
  update.notes = std::move((*offer)->notes);
  update.url = std::move((*offer)->url);
  update.signature = std::move((*offer)->signature);
  // The trust settings travel with the update, so the download verifies with the same key, signing
  // rule and certificates; download_timeout stays zero for the caller to set.
  update.key = key_;
  update.require_signed_version = require_signed_version_;
  update.ca_file = options_.ca_file;
  update.stall_time = options_.stall_time;
  return std::optional<PendingUpdate>(std::move(update));
}

std::expected<std::string, std::string> download_update(const PendingUpdate& update,
                                                        const ChunkCallback& on_chunk) {
  HttpRequest request;
  request.url = update.url;
  request.timeout = update.download_timeout;
  request.stall_bytes_per_second = kStallBytesPerSecond;
  request.stall_time = update.stall_time;
  request.max_bytes = kMaxArchiveBytes;
  // The archive is fetched over https only, whatever the endpoint was allowed.
  request.allow_http = false;
  request.ca_file = update.ca_file;
  auto response = http_get(request, on_chunk);
  if (!response) return std::unexpected(response.error());
  if (response->status != 200)
    return std::unexpected("the download answered " + format_int(response->status));
  // The whole body, at most kMaxArchiveBytes, is held in memory and verified before anything is
  // returned. The version is passed for checking only when require_signed_version is set.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(response->body.data());
  auto verified =
      verify_archive({bytes, response->body.size()}, update.key, update.signature,
                     update.require_signed_version ? std::optional<std::string_view>(update.version)
                                                   : std::nullopt);
  if (!verified) return std::unexpected(verified.error());
  return std::move(response->body);
}

}  // namespace tavrin::updates
