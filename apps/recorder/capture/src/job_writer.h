// The output of a media job, written by the rules every job shares: an MP4 whose movie header
// comes first, H.264 High at 1.2 Mbit/s with every frame a key frame, the k-th appended frame
// shown at k/15 s, frames of another size fitted into the output on black, a very short output
// padded with its last frame, and a clean-up that removes the output of a job that did not
// finish. The output is created exclusively: an existing file is never replaced, and the
// clean-up removes only the file this writer created.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "capture_failure.h"
#include "frame.h"
#include "mp4_writer.h"
#include "sizing.h"

namespace tavrin::capture {

class JobWriter {
 public:
  static constexpr std::int64_t kBitRate = 1'200'000;

  // Creates the output (W × H: both even and at least 2).
  static Result<std::unique_ptr<JobWriter>> open(const std::string& path, PixelSize size);
  // Removes the output unless finish() succeeded.
  ~JobWriter();

  enum class Appended { yes, not_fitted };
  // Appends the frame as the next one (fitted into the output size first; a frame of the output
  // size goes in as it is) and keeps it as the last frame. not_fitted: the frame could not be
  // fitted and nothing was appended; what follows is the job's choice.
  Result<Appended> append(const FramePtr& frame);
  // Pads an output of fewer than P = max(2, min(planned, 15)) frames with copies of its last
  // frame up to P. Fails when nothing was appended at all.
  Result<> pad_tail(std::int64_t planned);
  // Finishes the file; only then does it count as done (and survive this writer).
  Result<> finish();

  std::int64_t written() const { return writer_->frames_written(); }
  PixelSize size() const { return writer_->size(); }

 private:
  explicit JobWriter(std::unique_ptr<Mp4Writer> writer) : writer_(std::move(writer)) {}
  std::unique_ptr<Mp4Writer> writer_;
  FrameFitter fitter_;
  FramePtr last_;
  bool finished_ = false;
};

}  // namespace tavrin::capture
