// Helpers of the tests that run the real executable: reading what it wrote, waiting for it.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tavrin/base/process.h"

namespace tavrin::testing {

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Polls `done` every 100 ms until it holds or the time is up.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return done();
}

// Starts a private session bus (dbus-daemon, which prints its address to `folder`/bus) into `bus`
// and answers its address.
inline std::expected<std::string, std::string> start_session_bus(
    const std::filesystem::path& folder, Child& bus) {
  auto daemon = spawn_process({"dbus-daemon", "--session", "--nofork", "--print-address"},
                              {.stdout_path = folder / "bus"});
  if (!daemon) return std::unexpected(daemon.error());
  bus = std::move(*daemon);
  if (!eventually([&] { return read_file(folder / "bus").find('\n') != std::string::npos; }))
    return std::unexpected("the session bus printed no address");
  std::string address = read_file(folder / "bus");
  address.resize(address.find('\n'));
  return address;
}

// The environment of the executable under test: the session bus at `bus_address` and `home` with
// its data, cache and configuration folders.
inline std::vector<std::string> session_env(const std::string& bus_address,
                                            const std::filesystem::path& home) {
  return {"DBUS_SESSION_BUS_ADDRESS=" + bus_address,
          "HOME=" + home.string(),
          "XDG_DATA_HOME=" + (home / "data").string(),
          "XDG_CACHE_HOME=" + (home / "cache").string(),
          "XDG_CONFIG_HOME=" + (home / "config").string(),
          "NO_AT_BRIDGE=1"};
}

}  // namespace tavrin::testing
