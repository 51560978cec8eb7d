// Pictures as they travel from a capture source to a writer or the preview: BGRA rows in memory
// that is shared, immutable once published, and recycled through a pool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace tavrin::capture {

// 32-bit BGRA (B, G, R, A bytes in memory order), `stride` bytes from one row to the next.
struct Frame {
  int width = 0;
  int height = 0;
  std::ptrdiff_t stride = 0;
  std::uint8_t* pixels = nullptr;
  std::shared_ptr<void> owner;  // keeps `pixels` alive; the frame may be a view into it

  std::uint8_t* row(int y) const { return pixels + y * stride; }
};
using FramePtr = std::shared_ptr<const Frame>;

// Buffers for frames of one size, handed back when the last reference to a frame goes away. A
// take allocates a handful of 8 MB pictures once instead of one per grab. Thread-safe; frames
// may outlive the pool (their memory is then simply freed).
class FramePool {
 public:
  explicit FramePool(std::size_t keep = 8);
  ~FramePool();
  FramePool(const FramePool&) = delete;
  FramePool& operator=(const FramePool&) = delete;

  // A frame of width × height with uninitialised pixels, or null when memory is short.
  std::shared_ptr<Frame> acquire(int width, int height);

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// A frame with its own new buffer (not pooled); null for an empty size or when memory is short.
std::shared_ptr<Frame> allocate_frame(int width, int height);

// A deep copy of the frame with the same size and pixels; none for frames of 1 pixel or less in
// either direction. Each row copies the smaller of the two row lengths.
FramePtr copy_pixel_buffer(const Frame& source);

// Bytes per row for a width: whole pixels, rounded up to 64 bytes for the vector code of the
// scalers.
std::ptrdiff_t frame_stride(int width);

}  // namespace tavrin::capture
