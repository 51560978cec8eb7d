#include "shell/dispatch/registry.h"

#include <cstdio>
#include <cstdlib>

namespace tavrin::shell {

std::string command_not_available(std::string_view name) {
  return std::string(name) + " is not available in this build yet.";
}

BoundBody CommandRegistry::unavailable(std::string_view name) {
  return [text = command_not_available(name)]() -> Outcome { return std::unexpected(text); };
}

void CommandRegistry::insert(Registration registration) {
  const std::string name = registration.name;
  if (!commands_.emplace(name, std::move(registration)).second) {
    std::fprintf(stderr, "tavrin: command %s registered twice\n", name.c_str());
    std::abort();
  }
}

const Registration* CommandRegistry::find(std::string_view name) const {
  const auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandRegistry::names() const {
  std::vector<std::string> names;
  names.reserve(commands_.size());
  for (const auto& [name, registration] : commands_) names.push_back(name);
  return names;
}

}  // namespace tavrin::shell
