#include "media_jobs.h"

namespace tavrin::capture {

// The jobs are not available yet; they fail before touching the destination.
Result<> make_timelapse(const std::string&, const std::string&) {
  return fail(CaptureFailure::failed, "time-lapses cannot be made yet");
}
Result<> remux_at_times(const std::string&, const std::string&, const std::string&) {
  return fail(CaptureFailure::failed, "time-lapses cannot be made yet");
}
Result<> encode_at_times(const std::string&, const std::string&, const std::string&) {
  return fail(CaptureFailure::failed, "time-lapses cannot be made yet");
}

}  // namespace tavrin::capture
