/*
 * Implements the non-template half of CommandRegistry. insert refuses a second registration of a
 * name, and find looks a name up exactly. names and table list the commands in the map's byte
 * order of names, with table pairing each name with its mode name. It also holds the error text
 * that an unwired body answers.
 */
#include "shell/dispatch/registry.h"

#include <cstdio>
#include <cstdlib>

namespace tavrin::shell {

std::string_view mode_name(Mode mode) {
  switch (mode) {
    case Mode::sync:
      return "sync";
    case Mode::task:
      return "task";
    case Mode::blocking:
      return "blocking";
  }
  // Reached only if mode holds a value outside the three enumerators; the number is printed before
  // the process ends.
  std::fprintf(stderr, "tavrin: command mode %d is not known\n", static_cast<int>(mode));
  std::abort();
}

std::string command_not_available(std::string_view name) {
  return std::string(name) + " is not available in this build yet.";
}

BoundBody CommandRegistry::unavailable(std::string_view name) {
  // The text is built once, when prepare binds the call, and every run of the bound body returns
  // that same error.
  return [text = command_not_available(name)]() -> Outcome { return std::unexpected(text); };
}

void CommandRegistry::insert(Registration registration) {
  // Copied first because the registration is moved into emplace, and the duplicate message still
  // needs the name.
  const std::string name = registration.name;
  if (!commands_.emplace(name, std::move(registration)).second) {
    std::fprintf(stderr, "tavrin: command %s registered twice\n", name.c_str());
    std::abort();
  }
}

const Registration* CommandRegistry::find(std::string_view name) const {
  // std::less<> lets the string_view be compared without building a std::string key.
  const auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandRegistry::names() const {
  std::vector<std::string> names;
  names.reserve(commands_.size());
  for (const auto& [name, registration] : commands_) names.push_back(name);
  return names;
}

Json CommandRegistry::table() const {
  Json table = Json::array();
  for (const auto& [name, registration] : commands_) {
    table.push_back(Json{{"name", name}, {"mode", mode_name(registration.mode)}});
  }
  return table;
}

}  // namespace tavrin::shell
