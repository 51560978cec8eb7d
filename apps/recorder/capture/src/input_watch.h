// The input watch that judges a take for AI use while it records.
#pragma once

#include <string>

namespace tavrin::capture {

class AiWatch {
 public:
  static AiWatch& shared();
  void start();
  void set_paused(bool paused);
  // Stops the watch and gives its verdict text.
  std::string finish();
};

}  // namespace tavrin::capture
