/*
 * Letterboxes frames into a fixed size by scaling into a pooled canvas centred on black, and crops
 * frames without copying their memory.
 */
#include "frame_fit.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tavrin::capture {

FramePtr crop_view(const FramePtr& frame, int width, int height) {
  // The copy keeps the source's pixels, stride and owner, so only the reported size shrinks.
  auto view = std::make_shared<Frame>(*frame);
  view->width = std::min(width, frame->width);
  view->height = std::min(height, frame->height);
  return view;
}

FramePtr FrameFitter::fit(const FramePtr& frame, PixelSize size) {
  if (!frame || frame->width <= 0 || frame->height <= 0) return nullptr;
  if (frame->width == size.width && frame->height == size.height) return frame;

  // For example, 1920 × 1200 into 1280 × 720 gives s = min(0.667, 0.6) = 0.6, a 1152 × 720 picture
  // at left 64, top 0.
  const double s = std::min(static_cast<double>(size.width) / frame->width,
                            static_cast<double>(size.height) / frame->height);
  // Clamping keeps a rounded size within the canvas and at least one pixel wide.
  const int scaled_w = std::clamp(static_cast<int>(std::lround(frame->width * s)), 1, size.width);
  const int scaled_h = std::clamp(static_cast<int>(std::lround(frame->height * s)), 1, size.height);
  const int left = (size.width - scaled_w) / 2;
  const int top = (size.height - scaled_h) / 2;

  std::shared_ptr<Frame> canvas = pool_.acquire(size.width, size.height);
  if (!canvas) return nullptr;
  // The cached call takes over the previous context and reuses it when sizes and formats match,
  // hence release rather than get.
  scaler_.reset(sws_getCachedContext(scaler_.release(), frame->width, frame->height,
                                     AV_PIX_FMT_BGRA, scaled_w, scaled_h, AV_PIX_FMT_BGRA,
                                     SWS_BICUBIC, nullptr, nullptr, nullptr));
  if (!scaler_) return nullptr;

  // Opaque black around the picture.
  for (int y = 0; y < size.height; ++y) {
    // In little-endian memory this value is B, G, R = 0 and A = 255.
    auto* row = reinterpret_cast<std::uint32_t*>(canvas->row(y));
    std::fill(row, row + size.width, 0xFF000000u);
  }
  const std::uint8_t* source[4] = {frame->pixels, nullptr, nullptr, nullptr};
  const int source_stride[4] = {static_cast<int>(frame->stride), 0, 0, 0};
  std::uint8_t* target[4] = {canvas->row(top) + static_cast<std::ptrdiff_t>(left) * 4, nullptr,
                             nullptr, nullptr};
  const int target_stride[4] = {static_cast<int>(canvas->stride), 0, 0, 0};
  sws_scale(scaler_.get(), source, source_stride, 0, frame->height, target, target_stride);
  return canvas;
}

}  // namespace tavrin::capture
