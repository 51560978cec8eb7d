// Answers `--list-windows` the way the executable's entry point does, for the tests of the
// command line before and beside the executable itself.
#include <csignal>
#include <string_view>

#include "shell/json/page_json.h"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  if (argc > 1 && std::string_view(argv[1]) == "--list-windows") {
    return tavrin::shell::list_windows_cli();
  }
  return 2;
}
