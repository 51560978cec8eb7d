// The size of the JPEG inside a data URL, as the window list and the preview hand them out.
#pragma once

#include <turbojpeg.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tavrin/base/encoding.h"

namespace tavrin::testing {

// The width and height of the JPEG in a data URL; nullopt when it is none.
inline std::optional<std::pair<int, int>> jpeg_size(const std::string& url) {
  constexpr std::string_view kPrefix = "data:image/jpeg;base64,";
  if (url.rfind(kPrefix, 0) != 0) return std::nullopt;
  auto bytes = tavrin::decode_base64(std::string_view(url).substr(kPrefix.size()));
  if (!bytes) return std::nullopt;
  tjhandle handle = tjInitDecompress();
  int width = 0, height = 0, subsampling = 0, colourspace = 0;
  const bool ok = tjDecompressHeader3(handle, bytes->data(), bytes->size(), &width, &height,
                                      &subsampling, &colourspace) == 0;
  tjDestroy(handle);
  if (!ok) return std::nullopt;
  return std::pair(width, height);
}

}  // namespace tavrin::testing
