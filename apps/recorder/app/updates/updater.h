// The updater: its settings from the application's configuration, the check against the update
// endpoint, the download of an offered archive with its signature verified, and the install.
//
// The endpoint serves one manifest per target and architecture (`{{target}}` is "linux",
// `{{arch}}` the processor, for example "x86_64"): 204 when nothing is offered, else a JSON object
//   {"version": "0.2.0", "notes": "..." | null, "pub_date": "...", "url": "https://...tar.gz",
//    "signature": "<base64 of the archive's minisign signature file>"}
// A release is offered only when its version is strictly newer than the running one, so an old
// manifest can never lead back to an older release.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavrin/base/json.h"
#include "updates/http.h"
#include "updates/update_state.h"

namespace tavrin::updates {

inline constexpr std::chrono::seconds kCheckTimeout{30};
inline constexpr std::chrono::seconds kDownloadTimeout{900};
// The stall bound of the check and the download: a transfer fails when any kStallTime from its
// first request on, redirects included, brings less than this many bytes a second on average. The
// total time-outs bound a slow transfer that keeps moving; this one ends a transfer that stopped
// or only trickles (a stopped server, a dropped network, a server that keeps redirecting) long
// before them, so an install never holds the update guard, and with it recording and quitting,
// for 15 minutes.
inline constexpr std::uint32_t kStallBytesPerSecond = 1024;
inline constexpr std::chrono::seconds kStallTime{30};
// Caps that keep a broken or hostile server from exhausting memory or disk before the signature
// has been checked.
inline constexpr std::uint64_t kMaxManifestBytes = 1 << 20;
inline constexpr std::uint64_t kMaxArchiveBytes = 512ull << 20;

// Where the updater runs, as the endpoint's placeholders name it.
std::string_view update_target();  // "linux"
std::string_view update_arch();    // "x86_64", "aarch64", ...

// Whether this build may reach its endpoint over plain http on a loopback address: only the local
// build, whose endpoint is the stand-in service. Every other build demands https.
bool loopback_http_endpoint_allowed();

// The configured public key: the `pubkey` string of the updater's settings when it is present and
// not blank, trimmed.
std::optional<std::string> configured_pubkey(const Json& plugins);

// ---- Versions ---------------------------------------------------------------------------------

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // pre-release identifiers; none for a release
};
// The largest number of a version's MAJOR, MINOR and PATCH. Only a newer version is ever
// installed, so one signed with absurd numbers (18446744073709551615.0.0) would block every later
// update: such versions are not versions.
inline constexpr std::uint64_t kMaxVersionNumber = 999'999;
// MAJOR.MINOR.PATCH[-pre][+build], without leading zeros in numbers, each at most
// kMaxVersionNumber.
std::optional<Version> parse_version(std::string_view text);
// Precedence order: negative, zero or positive. Build metadata does not count.
int compare_versions(const Version& a, const Version& b);

// ---- Manifest ---------------------------------------------------------------------------------

struct Offer {
  std::string version;
  std::optional<std::string> notes;
  std::string url;
  std::string signature;
};

// Reads a manifest. None when its version is not newer than `current`; an error for anything
// malformed (not an object, a missing or mistyped member, an unreadable version).
std::expected<std::optional<Offer>, std::string> parse_manifest(std::string_view text,
                                                                const Version& current);

// ---- The updater ------------------------------------------------------------------------------

// Extra certificates that a local build trusts for its stand-in's https service: the file that
// TAVRIN_UPDATE_CA_FILE names. A build with a real update endpoint ignores the variable, so its
// downloads trust only the system's certificates.
std::optional<std::string> local_build_ca_file();

struct UpdaterOptions {
  std::chrono::milliseconds request_timeout = kCheckTimeout;
  // How long a transfer may move slower than kStallBytesPerSecond (the check's and the download's).
  std::chrono::seconds stall_time = kStallTime;
  // Extra trusted certificates (a test server's, or the local build's stand-in's).
  std::optional<std::string> ca_file = local_build_ca_file();
  bool allow_loopback_http = loopback_http_endpoint_allowed();
};

class Updater {
 public:
  // Fails when the settings are unusable: no single endpoint, an endpoint that is neither https
  // nor (where allowed) loopback http, a key that is not a minisign Ed25519 key.
  static std::expected<Updater, std::string> build(const Json& plugins,
                                                   std::string_view current_version,
                                                   UpdaterOptions options = {});

  // Asks the endpoint. None: nothing newer is offered. The offered update's download time-out is
  // left at zero for the caller to set.
  std::expected<std::optional<PendingUpdate>, std::string> check() const;

  const std::string& manifest_url() const { return manifest_url_; }

 private:
  Updater() = default;
  std::string manifest_url_;
  Version current_;
  PublicKey key_;
  bool require_signed_version_ = true;
  UpdaterOptions options_;
};

// Downloads the update's archive into memory, calling `on_chunk` per received chunk, then
// verifies its signature. Any failure (request, status, stream, size, signature) is an error.
std::expected<std::string, std::string> download_update(const PendingUpdate& update,
                                                        const ChunkCallback& on_chunk);

}  // namespace tavrin::updates
