// What the page may reach: the HTTP allow-list, the URL opener's schemes, the folders that the
// asset service serves, the app's own origin, and the Range header rule of the asset service.
// Pure functions, so every rule is tested without a web view.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavrin/base/fd.h"

namespace tavrin::desktop {

// One entry of the HTTP allow-list: scheme, host and port, any path. `host` is a host name
// ("127.0.0.1", "tavrin.art") or "*." followed by a domain, which matches every subdomain of it
// (not the domain itself). No port means the scheme's default port.
struct UrlPattern {
  std::string scheme;
  std::string host;
  std::optional<std::uint16_t> port;
};

// When `url` is an absolute http(s) URL without user information whose scheme, host and port
// match one pattern (hosts compare case-insensitively), the URL in the normalised form that the
// HTTP client will use; nullopt otherwise. Requests must go to the returned text, so what was
// checked is what is fetched.
std::optional<std::string> allowed_url(std::string_view url, std::span<const UrlPattern> patterns);
inline bool url_allowed(std::string_view url, std::span<const UrlPattern> patterns) {
  return allowed_url(url, patterns).has_value();
}

// True when `url` begins with one of the schemes (compared case-insensitively, then ":"), and for
// "http" and "https" continues with "//". Control characters and spaces are never accepted.
bool opener_url_allowed(std::string_view url, std::span<const std::string> schemes);

// True when `uri` belongs to `origin` ("tavrin://localhost"): it equals the origin or continues
// with "/", "?" or "#".
bool uri_has_origin(std::string_view uri, std::string_view origin);

// The canonical path of `requested` (links resolved) when it is an existing regular file lying
// inside one of the folders (compared component by component after resolving the folder's own
// links); nullopt otherwise. Folders that do not exist are skipped.
std::optional<std::filesystem::path> resolve_in_scope(
    const std::filesystem::path& requested, std::span<const std::filesystem::path> folders);

// An open descriptor of the regular file that resolve_in_scope finds for `requested`, opened from
// its folder without following any link: a link swapped into the file's path after the check
// makes the open fail rather than lead outside the folder. Empty when there is none. Its reads
// block, as a regular file's do. With `opened`, sets it to the path of the file opened.
UniqueFd open_in_scope(const std::filesystem::path& requested,
                       std::span<const std::filesystem::path> folders,
                       std::filesystem::path* opened = nullptr);

// The open of open_in_scope on a kernel without openat2: `relative` (no "." or "..") opened a
// component at a time from the descriptor `folder`, none of them a link.
UniqueFd open_beneath_by_components(int folder, const std::filesystem::path& relative);

// True when `path` equals `folder` or lies below it, component by component.
bool path_within(const std::filesystem::path& path, const std::filesystem::path& folder);

// A Range header against a file of `size` bytes.
struct ByteRange {
  std::uint64_t first;
  std::uint64_t last;  // inclusive
};
enum class RangeKind {
  Whole,          // no usable single range: answer the whole file (200)
  Partial,        // answer `range` (206)
  Unsatisfiable,  // answer 416 with "bytes */size"
};
struct RangeAnswer {
  RangeKind kind;
  ByteRange range{};
};
RangeAnswer parse_range(std::string_view header, std::uint64_t size);

}  // namespace tavrin::desktop
