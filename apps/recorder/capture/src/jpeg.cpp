/*
 * Encodes a BGRX picture as a 4:2:0 JPEG of the requested size. A picture already at that size
 * goes straight to tjCompress2. Any other picture is first scaled by libswscale into Y, Cb and Cr
 * planes, then compressed from those planes. The compressor, the scaler and two growable buffers
 * are members that are reused across calls, and each result is copied out into a new vector.
 */
#include "jpeg.h"

#include <turbojpeg.h>

#include <climits>

#include "tavrin/base/encoding.h"

namespace tavrin::capture {

bool JpegEncoder::Buffer::reserve(std::size_t wanted) {
  // The buffer only ever grows. When it does, the old bytes are freed and not kept; if malloc
  // fails, size drops to 0 so the next call tries again.
  if (size >= wanted) return true;
  bytes.reset(static_cast<std::uint8_t*>(std::malloc(wanted)));
  size = bytes ? wanted : 0;
  return bytes != nullptr;
}

JpegEncoder::JpegEncoder() = default;

JpegEncoder::~JpegEncoder() {
  if (compressor_) tjDestroy(compressor_);
}

std::optional<std::vector<std::uint8_t>> JpegEncoder::encode(const PixelsView& picture,
                                                             PixelSize size, int quality) {
  if (picture.width <= 0 || picture.height <= 0 || !picture.pixels) return std::nullopt;
  if (size.width <= 0 || size.height <= 0) return std::nullopt;
  // The stride is later cast to int for both TurboJPEG and libswscale.
  if (picture.stride <= 0 || picture.stride > INT_MAX) return std::nullopt;

  if (!compressor_) compressor_ = tjInitCompress();
  if (!compressor_) return std::nullopt;
  // A buffer of the worst-case size, kept between pictures, so TurboJPEG never reallocates.
  const unsigned long capacity = tjBufSize(size.width, size.height, TJSAMP_420);
  // tjBufSize reports invalid dimensions as -1.
  if (capacity == static_cast<unsigned long>(-1)) return std::nullopt;
  if (!output_.reserve(capacity)) return std::nullopt;
  unsigned char* buffer = output_.bytes.get();
  // length is in/out: it goes in as the buffer's size and comes back as the JPEG's size;
  // TJFLAG_NOREALLOC requires the buffer to hold the worst case.
  unsigned long length = capacity;
  constexpr int kFlags = TJFLAG_NOREALLOC | TJFLAG_FASTDCT;

  if (size.width == picture.width && size.height == picture.height) {
    if (tjCompress2(compressor_, picture.pixels, picture.width, static_cast<int>(picture.stride),
                    picture.height, TJPF_BGRX, &buffer, &length, TJSAMP_420, quality,
                    kFlags) != 0) {
      return std::nullopt;
    }
  } else {
    // Scaling straight into the JPEG's own planes does the colour conversion in the same pass,
    // which halves the work against scaling the BGRX picture first.
    const PixelSize from{picture.width, picture.height};
    // The scaler is rebuilt only when the source or output size changes.
    if (!scaler_ || scaler_from_ != from || scaler_to_ != size) {
      scaler_.reset(sws_getContext(picture.width, picture.height, AV_PIX_FMT_BGR0, size.width,
                                   size.height, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr,
                                   nullptr));
      if (!scaler_) return std::nullopt;
      // JPEG's YCbCr: BT.601 over the full 0-255 range on both sides.
      const int* bt601 = sws_getCoefficients(SWS_CS_ITU601);
      // The ranges are 1 (full) on both sides; brightness is 0, and contrast and saturation are 1
      // << 16, which is 1.0 in 16.16 fixed point.
      sws_setColorspaceDetails(scaler_.get(), bt601, 1, bt601, 1, 0, 1 << 16, 1 << 16);
      scaler_from_ = from;
      scaler_to_ = size;
    }
    const int luma_width = size.width;
    // Chroma sizes round up: for 161 × 91 the luma plane is 14651 bytes and each chroma plane is
    // 81 × 46 = 3726.
    const int chroma_width = (size.width + 1) / 2;
    const std::size_t luma = static_cast<std::size_t>(luma_width) * size.height;
    const std::size_t chroma = static_cast<std::size_t>(chroma_width) * ((size.height + 1) / 2);
    if (!planes_.reserve(luma + 2 * chroma)) return std::nullopt;
    std::uint8_t* const y = planes_.bytes.get();
    // YUV420P has three planes, so the fourth pointer is null.
    std::uint8_t* plane[4] = {y, y + luma, y + luma + chroma, nullptr};
    const int plane_stride[4] = {luma_width, chroma_width, chroma_width, 0};
    const std::uint8_t* in[4] = {picture.pixels, nullptr, nullptr, nullptr};
    const int in_stride[4] = {static_cast<int>(picture.stride), 0, 0, 0};
    if (sws_scale(scaler_.get(), in, in_stride, 0, picture.height, plane, plane_stride) <= 0) {
      return std::nullopt;
    }
    const unsigned char* planes[3] = {plane[0], plane[1], plane[2]};
    if (tjCompressFromYUVPlanes(compressor_, planes, size.width, plane_stride, size.height,
                                TJSAMP_420, &buffer, &length, quality, kFlags) != 0) {
      return std::nullopt;
    }
  }
  // The vector copies length bytes; the buffer itself stays in output_ for the next call.
  return std::vector<std::uint8_t>(buffer, buffer + length);
}

std::string jpeg_data_url(std::span<const std::uint8_t> jpeg) {
  return "data:image/jpeg;base64," + tavrin::encode_base64(jpeg);
}

}  // namespace tavrin::capture
