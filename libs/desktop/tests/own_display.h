// An X server of the test process's own (Xvfb, 1920 × 1080), for window tests that must not share
// a display: real pointer input that another test's window could take, a screen scale of their
// own. GTK opens its display once, so the server serves the whole process.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "tavrin/base/process.h"
#include "tavrin/test_support/temp_folder.h"

namespace tavrin::desktop::testing {

class OwnDisplay : public ::testing::Environment {
 public:
  explicit OwnDisplay(int scale = 1) : scale_(scale) {}

  void SetUp() override {
    SpawnOptions options;
    options.stdout_path = folder_.path() / "display";  // -displayfd writes the number here
    options.stderr_path = folder_.path() / "server.log";
    auto child = spawn_process(
        {"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-noreset", "-screen", "0", "1920x1080x24"},
        options);
    ASSERT_TRUE(child) << child.error();
    server_ = std::move(*child);
    std::string number;
    for (int i = 0; i < 6000 && number.empty(); ++i) {
      std::ifstream in(folder_.path() / "display");
      if (!std::getline(in, number) || in.eof()) number.clear();
      if (number.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(number.empty()) << "the X server did not start";
    setenv("DISPLAY", (":" + number).c_str(), 1);
    setenv("GDK_SCALE", std::to_string(scale_).c_str(), 1);
    setenv("GDK_DPI_SCALE", "1", 1);
  }
  void TearDown() override {
    server_.kill();
    server_.wait();
  }

 private:
  int scale_;
  tavrin::testing::TempFolder folder_;
  Child server_;
};

}  // namespace tavrin::desktop::testing
