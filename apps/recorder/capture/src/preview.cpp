#include "preview.h"

namespace tavrin::capture {

// Pictures are not made yet: the preview stays empty, which callers already handle as "no
// picture so far".
void CapturePreview::reset() {}
void CapturePreview::note(Sample&) {}
std::optional<std::string> CapturePreview::poll() {
  return std::nullopt;
}

}  // namespace tavrin::capture
