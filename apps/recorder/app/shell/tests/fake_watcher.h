// A minimal status-notifier watcher on the session bus, as a desktop panel provides one: status
// items register with it, and the test reads their properties back over the bus.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <map>
#include <string>

namespace tavrin::shell::testing {

class FakeWatcher {
 public:
  FakeWatcher();
  ~FakeWatcher();
  FakeWatcher(const FakeWatcher&) = delete;
  FakeWatcher& operator=(const FakeWatcher&) = delete;

  bool owns_name() const { return owned_; }
  // Bus name and object path of the first item that registered; empty until one did.
  const std::string& item_sender() const { return sender_; }
  const std::string& item_path() const { return path_; }

  // Starts reading the item's properties; `done` receives them as text (strings as they are,
  // other values in GVariant notation). Runs on the main context.
  void read_item(std::function<void(std::map<std::string, std::string>)> done);

 private:
  GDBusConnection* bus_ = nullptr;
  guint registration_ = 0;
  guint owner_ = 0;
  bool owned_ = false;
  std::string sender_;
  std::string path_;
};

}  // namespace tavrin::shell::testing
