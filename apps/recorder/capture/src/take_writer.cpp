/*
 * Feeds an Mp4Writer from a thread of its own: append queues a frame under the mutex and wakes the
 * thread, which encodes the front frame with the lock released and pops it only afterwards. finish
 * and cancel both end the thread through stop_thread; cancel first empties the queue, then
 * discards the file.
 */
#include "take_writer.h"

#include <pthread.h>

namespace tavrin::capture {

Result<std::unique_ptr<TakeFileWriter>> TakeFileWriter::create(const std::string& path,
                                                               const TakeFormat& format) {
  Mp4WriterOptions options;
  options.size = format.size;
  options.bit_rate = format.bit_rate;
  options.faststart = false;  // an interrupted take must have no movie header
  options.live = true;
  options.trim_odd_edge = true;
  auto writer = Mp4Writer::create(path, options);
  if (!writer) return std::unexpected(writer.error());
  std::unique_ptr<TakeFileWriter> take(new TakeFileWriter(std::move(*writer)));
  try {
    // The thread holds a raw pointer, so the take must outlive it; the destructor cancels an
    // unfinished take, which joins the thread.
    take->thread_ = std::thread([raw = take.get()] { raw->run(); });
  } catch (...) {
    take->writer_->discard();
    // Marked closed so that the destructor does not cancel and discard the file a second time.
    take->closed_ = true;
    return fail(CaptureFailure::failed, "cannot start the writer thread");
  }
  return take;
}

TakeFileWriter::TakeFileWriter(std::unique_ptr<Mp4Writer> writer) : writer_(std::move(writer)) {}

TakeFileWriter::~TakeFileWriter() {
  if (!closed_) cancel();
}

bool TakeFileWriter::ready() {
  std::lock_guard lock(mutex_);
  return failure_.empty() && !closing_ && queue_.size() < kQueueDepth;
}

bool TakeFileWriter::wait_ready(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(
      lock, limit, [this] { return !failure_.empty() || closing_ || queue_.size() < kQueueDepth; });
  return failure_.empty() && !closing_ && queue_.size() < kQueueDepth;
}

bool TakeFileWriter::append(FramePtr picture, std::int64_t index) {
  {
    std::lock_guard lock(mutex_);
    if (!failure_.empty() || closing_ || queue_.size() >= kQueueDepth) return false;
    queue_.push_back({std::move(picture), index});
  }
  changed_.notify_all();
  return true;
}

void TakeFileWriter::run() {
  pthread_setname_np(pthread_self(), "tavrin-writer");
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return !queue_.empty() || closing_; });
    // Checked before the queue: cancel clears the queue, so a cancelled thread stops without
    // encoding anything more.
    if (cancelled_) return;
    if (queue_.empty()) return;  // closing and drained
    Item item = std::move(queue_.front());
    lock.unlock();
    // The frame leaves the queue only once it is encoded, so "ready" reflects the encoder's
    // real backlog.
    Result<> appended;
    try {
      if (failure_.empty()) appended = writer_->append(item.picture, item.index);
    } catch (...) {
      appended = fail(CaptureFailure::failed, "out of memory while encoding");
    }
    item.picture.reset();
    lock.lock();
    // The guard covers cancel having cleared the queue while this frame was being encoded.
    if (!queue_.empty()) queue_.pop_front();
    // Only the first failure is kept; from then on, queued items are popped without being encoded.
    if (!appended && failure_.empty()) failure_ = appended.error().message;
    changed_.notify_all();
  }
}

void TakeFileWriter::stop_thread() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

Result<> TakeFileWriter::finish() {
  if (closed_) return fail(CaptureFailure::failed, "the take was already closed");
  stop_thread();
  closed_ = true;
  // The file is finished even after an encoding failure, but that failure is reported instead of
  // finish's own result.
  Result<> finished = writer_->finish();
  if (!failure_.empty()) return fail(CaptureFailure::failed, failure_);
  return finished;
}

void TakeFileWriter::cancel() {
  // Cancelling after finish, or a second time, does nothing.
  if (closed_) return;
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    queue_.clear();
  }
  stop_thread();
  closed_ = true;
  writer_->discard();
}

}  // namespace tavrin::capture
