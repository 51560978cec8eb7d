// libFuzzer target for the MP4 reader: any bytes, read as a file would be, must give either no
// facts or facts that keep their promises, without a crash, a leak or undefined behaviour.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "media/mp4.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tavrin::media;
  const MemorySource source({data, size});

  if (const auto facts = read_mp4_facts(source, size)) {
    if (!std::isfinite(facts->duration) || facts->duration <= 0) std::abort();
    if (!std::isfinite(facts->frame_rate) || facts->frame_rate <= 0) std::abort();
    if (facts->all_sync && !facts->key_frame_times.empty()) std::abort();
    for (std::size_t i = 0; i < facts->key_frame_times.size(); ++i) {
      const double t = facts->key_frame_times[i];
      if (!std::isfinite(t) || t < 0) std::abort();
      if (i > 0 && t < facts->key_frame_times[i - 1]) std::abort();
    }
    (void)whole_seconds(facts->duration);
  }

  // A walk that descends into every box: whatever the nesting, it stays inside its range.
  walk_mp4_boxes(source, 0, size, [size](BoxType, std::uint64_t payload, std::uint64_t end) {
    if (payload > end || end > size) std::abort();
    return true;
  });
  return 0;
}
