// Making a picture fit a fixed output size.
#pragma once

#include "ffmpeg_util.h"
#include "frame.h"
#include "sizing.h"

namespace tavrin::capture {

class FrameFitter {
 public:
  // The frame made to fill `size`: the same frame when it already has that size; otherwise a new
  // picture in which the frame is scaled by s = min(W / w, H / h) (enlarged or reduced, aspect
  // ratio kept) and centred on black. Null when no buffer or scaler could be had.
  FramePtr fit(const FramePtr& frame, PixelSize size);

 private:
  ff::Sws scaler_;
  FramePool pool_{4};
};

// The top-left width × height pixels of a frame, sharing its memory (no copy).
FramePtr crop_view(const FramePtr& frame, int width, int height);

}  // namespace tavrin::capture
