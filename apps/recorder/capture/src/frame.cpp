/*
 * Allocates BGRA frames whose rows start on 64-byte boundaries, either fresh or recycled through a
 * pool. frame_over wraps each buffer in a shared owner. For pooled frames, the owner's deleter
 * hands the buffer back to the pool's shared state through a weak_ptr. The pool stores buffers of
 * one size only.
 */
#include "frame.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace tavrin::capture {

std::ptrdiff_t frame_stride(int width) {
  const std::ptrdiff_t bytes = static_cast<std::ptrdiff_t>(width) * 4;
  // Rounds the row up to a multiple of 64: width 1001 gives 4004 bytes and a stride of 4032, while
  // width 1920 gives 7680, which is already a multiple.
  return (bytes + 63) / 64 * 64;
}

namespace {

struct FreeDeleter {
  void operator()(std::uint8_t* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<std::uint8_t, FreeDeleter>;

std::size_t frame_bytes(int width, int height) {
  return static_cast<std::size_t>(frame_stride(width)) * static_cast<std::size_t>(height);
}

Buffer allocate_buffer(std::size_t bytes) {
  // Because the stride is a multiple of 64, so is the size, as aligned_alloc requires; the result
  // is null when memory is short.
  return Buffer(static_cast<std::uint8_t*>(std::aligned_alloc(64, bytes)));
}

// A frame of the given size whose pixels are the whole of `owner`.
std::shared_ptr<Frame> frame_over(std::shared_ptr<std::uint8_t> owner, int width, int height) {
  auto frame = std::make_shared<Frame>();
  frame->width = width;
  frame->height = height;
  frame->stride = frame_stride(width);
  frame->pixels = owner.get();
  frame->owner = std::move(owner);
  return frame;
}

}  // namespace

struct FramePool::Shared {
  std::mutex mutex;
  std::size_t keep;
  std::size_t bytes = 0;  // size of the buffers in `free`
  std::vector<Buffer> free;
};

FramePool::FramePool(std::size_t keep) : shared_(std::make_shared<Shared>()) {
  shared_->keep = keep;
}

FramePool::~FramePool() = default;

std::shared_ptr<Frame> FramePool::acquire(int width, int height) {
  if (width <= 0 || height <= 0) return nullptr;
  const std::size_t bytes = frame_bytes(width, height);
  Buffer buffer;
  {
    std::lock_guard lock(shared_->mutex);
    // All buffers in `free` share one size, so a request of another size empties the list first.
    if (shared_->bytes != bytes) {
      shared_->free.clear();  // the size changed (a resized window): old buffers are of no use
      shared_->bytes = bytes;
    }
    if (!shared_->free.empty()) {
      buffer = std::move(shared_->free.back());
      shared_->free.pop_back();
    }
  }
  // A new buffer is allocated outside the lock, so other threads taking or returning buffers are
  // not held up.
  if (!buffer) buffer = allocate_buffer(bytes);
  if (!buffer) return nullptr;

  // The owner hands the buffer back to the pool if the pool still exists and still deals in
  // this size; otherwise the buffer is freed.
  std::weak_ptr<Shared> pool = shared_;
  std::shared_ptr<std::uint8_t> owner(buffer.release(), [pool, bytes](std::uint8_t* p) {
    Buffer returned(p);
    if (auto shared = pool.lock()) {
      std::lock_guard lock(shared->mutex);
      // A buffer is kept only while the size is unchanged and fewer than `keep` are stored;
      // otherwise `returned` frees it when the lambda ends.
      if (shared->bytes == bytes && shared->free.size() < shared->keep) {
        shared->free.push_back(std::move(returned));
      }
    }
  });
  return frame_over(std::move(owner), width, height);
}

std::shared_ptr<Frame> allocate_frame(int width, int height) {
  if (width <= 0 || height <= 0) return nullptr;
  std::shared_ptr<std::uint8_t> owner(allocate_buffer(frame_bytes(width, height)).release(),
                                      FreeDeleter{});
  if (!owner) return nullptr;
  return frame_over(std::move(owner), width, height);
}

FramePtr copy_pixel_buffer(const Frame& source) {
  if (source.width <= 1 || source.height <= 1 || !source.pixels) return nullptr;
  auto copy = allocate_frame(source.width, source.height);
  if (!copy) return nullptr;
  // Source and copy have the same width and so the same stride, so each whole row, padding
  // included, is copied.
  const std::size_t row_bytes = static_cast<std::size_t>(std::min(source.stride, copy->stride));
  for (int y = 0; y < source.height; ++y) std::memcpy(copy->row(y), source.row(y), row_bytes);
  return copy;
}

}  // namespace tavrin::capture
