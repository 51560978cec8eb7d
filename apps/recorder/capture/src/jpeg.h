// Small JPEG pictures of frames, for the live preview and the window thumbnails: scaled and
// converted to YCbCr in one pass with libswscale, compressed with TurboJPEG, handed out as data
// URLs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ffmpeg_util.h"
#include "frame.h"
#include "sizing.h"

namespace tavrin::capture {

// The quality that stands for a compression factor of 0.8.
inline constexpr int kPictureQuality = 80;

// 32-bit pixels in B, G, R, X byte order (the fourth byte is ignored), `stride` bytes a row, read
// only for the duration of one call.
struct PixelsView {
  const std::uint8_t* pixels = nullptr;
  int width = 0;
  int height = 0;
  std::ptrdiff_t stride = 0;
};

// Keeps its scaler, planes and compressor between pictures, so a stream of pictures of one size
// costs no set-up after the first. Not thread-safe: one encoder per thread.
class JpegEncoder {
 public:
  JpegEncoder();
  ~JpegEncoder();
  JpegEncoder(const JpegEncoder&) = delete;
  JpegEncoder& operator=(const JpegEncoder&) = delete;

  // The picture scaled to exactly `size` and compressed (JFIF colours, 4:2:0 chroma); nullopt
  // when the picture or the size is empty or the scaler or compressor fails.
  std::optional<std::vector<std::uint8_t>> encode(const PixelsView& picture, PixelSize size,
                                                  int quality = kPictureQuality);
  std::optional<std::vector<std::uint8_t>> encode(const Frame& frame, PixelSize size,
                                                  int quality = kPictureQuality) {
    return encode(PixelsView{frame.pixels, frame.width, frame.height, frame.stride}, size, quality);
  }

 private:
  void* compressor_ = nullptr;  // tjhandle, made on first use
  ff::Sws scaler_;              // made for one source and one output size
  PixelSize scaler_from_;
  PixelSize scaler_to_;
  // Buffers that grow and are kept; uninitialised, so a large one costs only what is written.
  struct Buffer {
    std::unique_ptr<std::uint8_t[], void (*)(void*)> bytes{nullptr, &std::free};
    std::size_t size = 0;
    bool reserve(std::size_t wanted);
  };
  Buffer planes_;  // Y, Cb and Cr of the scaled picture
  Buffer output_;
};

// "data:image/jpeg;base64," and the standard base64 of the bytes, without line breaks.
std::string jpeg_data_url(std::span<const std::uint8_t> jpeg);

}  // namespace tavrin::capture
