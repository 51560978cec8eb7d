// Holds a key combination on the X server from a connection of its own, as another program that
// took the combination first would.
#pragma once

#include <memory>

namespace tavrin::shell::testing {

class HeldKey {
 public:
  // Control+Alt+R.
  static std::unique_ptr<HeldKey> control_alt_r();
  ~HeldKey();
  HeldKey(const HeldKey&) = delete;
  HeldKey& operator=(const HeldKey&) = delete;

 private:
  explicit HeldKey(void* display) : display_(display) {}
  void* display_;
};

}  // namespace tavrin::shell::testing
