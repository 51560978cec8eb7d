// An X server of the test's own, named in $DISPLAY while it lives, so that other tests' windows
// and input on the shared display cannot reach it.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "tavrin/base/process.h"
#include "tavrin/test_support/temp_folder.h"

namespace tavrin::testing {

class PrivateDisplay {
 public:
  explicit PrivateDisplay(bool record = true, const std::string& screen = "1920x1080x24") {
    SpawnOptions options;
    // The server writes the number it chose to its standard output.
    options.stdout_path = folder_ / "display";
    options.stderr_path = folder_ / "server.log";
    auto child =
        spawn_process({"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-noreset", "-screen", "0",
                       screen, record ? "+extension" : "-extension", "RECORD"},
                      options);
    if (!child) throw std::runtime_error(child.error());
    server_ = std::move(*child);
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream in(folder_ / "display");
      std::getline(in, number);
      if (!in.fail() && !number.empty() && in.good()) break;
      number.clear();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (number.empty()) throw std::runtime_error("the X server did not start");
    name_ = ":" + number;
    if (const char* previous = ::getenv("DISPLAY")) previous_ = previous;
    ::setenv("DISPLAY", name_.c_str(), 1);
  }
  ~PrivateDisplay() {
    if (previous_) {
      ::setenv("DISPLAY", previous_->c_str(), 1);
    } else {
      ::unsetenv("DISPLAY");
    }
    server_.kill();
    server_.wait();
  }
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;

  const std::string& name() const { return name_; }
  const std::filesystem::path& folder() const { return folder_.path(); }

 private:
  TempFolder folder_;  // outlives the server, which writes into it
  Child server_;
  std::string name_;
  std::optional<std::string> previous_;
};

}  // namespace tavrin::testing
