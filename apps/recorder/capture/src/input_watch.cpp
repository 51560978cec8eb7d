#include "input_watch.h"

namespace tavrin::capture {

AiWatch& AiWatch::shared() {
  static AiWatch* watch = new AiWatch;
  return *watch;
}

// No input is watched yet, so every verdict says so: the take's input was not checked.
void AiWatch::start() {}
void AiWatch::set_paused(bool) {}
std::string AiWatch::finish() {
  return "input:unchecked";
}

}  // namespace tavrin::capture
