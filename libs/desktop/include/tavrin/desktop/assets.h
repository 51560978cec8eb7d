// The page's files, compiled into the executable: a read-only table keyed by URL path, each file
// zlib-compressed on its own and inflated when it is served. The table is generated at build time
// by the `tavrin_embed` tool (see embed.cpp) and sorted by path, so a lookup is a binary search
// with exact comparisons and no allocation.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace tavrin::desktop {

struct Asset {
  std::string_view path;      // URL path, beginning with "/"
  const unsigned char* data;  // zlib stream
  std::size_t stored_size;    // bytes of the zlib stream
  std::size_t size;           // bytes once inflated (what is served)
};

class AssetTable {
 public:
  constexpr AssetTable() = default;
  constexpr AssetTable(const Asset* entries, std::size_t count) : entries_(entries, count) {}

  // The entry whose path equals `path` byte for byte, or nullptr.
  const Asset* find(std::string_view path) const;
  std::span<const Asset> entries() const { return entries_; }

 private:
  std::span<const Asset> entries_;
};

// The served bytes of an entry. Fails only on a damaged table.
std::expected<std::string, std::string> inflate_asset(const Asset& asset);

// The content type implied by the path's extension ("text/javascript" for scripts, which module
// loading requires); "application/octet-stream" when unknown.
std::string_view mime_type_for(std::string_view path);

}  // namespace tavrin::desktop
