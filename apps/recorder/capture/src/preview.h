// The live preview of the window being recorded: the recorder offers it every sample, the
// executable polls it for the latest picture as a JPEG data URL.
#pragma once

#include <optional>
#include <string>

#include "capture_source.h"

namespace tavrin::capture {

class CapturePreview {
 public:
  // Forgets the current picture and any work under way; previews are no longer wanted.
  void reset();
  // Offers one sample of the capture (on the capture thread; must not block it).
  void note(Sample& sample);
  // Keeps previews wanted for a while and gives the latest picture, if any.
  std::optional<std::string> poll();
};

}  // namespace tavrin::capture
