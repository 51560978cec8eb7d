/*
 * Finds embedded files by path in a sorted table, decompresses their zlib-packed bytes, and picks
 * a content type from a file's extension. `find` binary-searches `entries_`, so the table must be
 * sorted by `path`. `inflate_asset` accepts only data that decompresses to exactly `asset.size`
 * bytes.
 */
#include "tavrin/desktop/assets.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace tavrin::desktop {

const Asset* AssetTable::find(std::string_view path) const {
  // `lower_bound` needs `entries_` sorted by `path`. With duplicate paths it returns the first
  // one, and with no match it returns null.
  auto it = std::lower_bound(entries_.begin(), entries_.end(), path,
                             [](const Asset& a, std::string_view p) { return a.path < p; });
  if (it == entries_.end() || it->path != path) return nullptr;
  return &*it;
}

std::expected<std::string, std::string> inflate_asset(const Asset& asset) {
  std::string out(asset.size, '\0');
  uLongf out_len = static_cast<uLongf>(asset.size);
  // uncompress() needs a non-null destination even for an empty file.
  unsigned char empty = 0;
  auto* dest = out.empty() ? &empty : reinterpret_cast<Bytef*>(out.data());
  // An empty file gets a one-byte scratch buffer. A stream that decodes to 0 bytes then leaves
  // `cap` at 0, which equals `out_len` and passes.
  uLongf cap = out.empty() ? 1 : out_len;
  int rc = uncompress(dest, &cap, asset.data, static_cast<uLong>(asset.stored_size));
  // A stream that decodes to fewer bytes than recorded also counts as damaged, not only one that
  // zlib rejects.
  if (rc != Z_OK || cap != out_len) {
    return std::unexpected("embedded file " + std::string(asset.path) + " is damaged");
  }
  return out;
}

std::string_view mime_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kTypes{{
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"txt", "text/plain; charset=utf-8"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"woff2", "font/woff2"},
      {"woff", "font/woff"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"wasm", "application/wasm"},
      {"mp4", "video/mp4"},
      {"webm", "video/webm"},
  }};
  // Only the last path segment is searched for a dot. "a.b/file" has no extension and gets
  // octet-stream, and "x/font.WOFF2" lowers to "woff2" and gets font/woff2.
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext(name.substr(dot + 1));
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return type;
  }
  return "application/octet-stream";
}

}  // namespace tavrin::desktop
