// The progress meter that the media jobs write and the executable reads.
#pragma once

#include <cstdint>
#include <mutex>

namespace tavrin::capture {

// One triple of counters for all media jobs of the process. A job stores the three together, so
// a reader never sees a mix of two stores; the meter is never reset between jobs.
class LapseMeter {
 public:
  struct Counters {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::uint64_t written = 0;
  };

  // Created on first use and never destroyed: a job's helper thread may still store into it
  // while the process exits.
  static LapseMeter& shared();

  void store(std::uint64_t done, std::uint64_t total, std::uint64_t written);
  Counters read();

 private:
  std::mutex lock_;
  Counters counters_;
};

}  // namespace tavrin::capture
