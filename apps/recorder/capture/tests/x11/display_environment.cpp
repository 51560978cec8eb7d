// Keeps one connection to the test display open for the whole test program. An X server that
// was started without -noreset resets itself whenever its last client leaves, and refuses new
// connections for a moment while it does; a test that closes its last window must not make the
// next test's connection fail.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <thread>

namespace {

class DisplayEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    // The server may be resetting right now because another program's last client left.
    for (int attempt = 0; attempt < 100; ++attempt) {
      connection_ = xcb_connect(nullptr, nullptr);
      if (!xcb_connection_has_error(connection_)) return;
      xcb_disconnect(connection_);
      connection_ = nullptr;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    FAIL() << "no X display";
  }
  void TearDown() override {
    if (connection_) xcb_disconnect(connection_);
  }

 private:
  xcb_connection_t* connection_ = nullptr;
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new DisplayEnvironment);

}  // namespace
