/*
 * Wraps an Mp4Writer so every job's output follows the same rules. open sets the size, bit rate
 * and faststart. append fits each frame to the output size, writes it at the next frame index and
 * keeps it as last_. pad_tail repeats that frame, and finish marks the file done. Calls run open,
 * append as often as needed, pad_tail, then finish; until finish succeeds, the destructor discards
 * the file.
 */
#include "job_writer.h"

#include <algorithm>

#include "tavrin/lapse_budget.h"

namespace tavrin::capture {

Result<std::unique_ptr<JobWriter>> JobWriter::open(const std::string& path, PixelSize size) {
  Mp4WriterOptions options;
  options.size = size;
  options.bit_rate = kBitRate;
  options.faststart = true;
  auto writer = Mp4Writer::create(path, options);
  if (!writer) return std::unexpected(writer.error());
  return std::unique_ptr<JobWriter>(new JobWriter(std::move(*writer)));
}

JobWriter::~JobWriter() {
  // This also runs when finish() was called but failed, because finished_ is set only on success.
  if (!finished_) writer_->discard();
}

// The encoder is fed synchronously, so it is always ready for the next frame: the rule of
// waiting for the writer reduces to failing when it has failed.
Result<JobWriter::Appended> JobWriter::append(const FramePtr& frame) {
  FramePtr fitted = fitter_.fit(frame, writer_->size());
  if (!fitted) return Appended::not_fitted;
  // The frame index passed is the count already written, so the k-th appended frame gets index k.
  if (auto appended = writer_->append(fitted, writer_->frames_written()); !appended) {
    return std::unexpected(appended.error());
  }
  last_ = std::move(fitted);
  return Appended::yes;
}

Result<> JobWriter::pad_tail(std::int64_t planned) {
  const std::int64_t written = writer_->frames_written();
  if (written == 0) return fail(CaptureFailure::failed, "the job produced no frame");
  // For planned 40: min(40, 15) is 15 and max(2, 15) is 15. For planned 1 the target is 2, so a
  // one-frame output gets one copy at index 1.
  const std::int64_t target =
      std::max<std::int64_t>(2, std::min<std::int64_t>(planned, lapse::kFrameRate));
  // last_ is null after finish(), so a pad_tail after finish appends nothing.
  while (last_ && writer_->frames_written() < target) {
    if (auto appended = writer_->append(last_, writer_->frames_written()); !appended) {
      return appended;
    }
  }
  return {};
}

Result<> JobWriter::finish() {
  last_.reset();
  Result<> finished = writer_->finish();
  if (finished) finished_ = true;
  return finished;
}

}  // namespace tavrin::capture
