// desktop_probe <script body>: starts an application with the test page (HOME and the XDG folders
// as the caller set them), runs the body as an async function in its window, prints the result as
// JSON on one line and ends. Tests run it several times to see what survives a restart.
#include <cstdio>

#include "webview_fixture.h"

int main(int argc, char** argv) {
  using namespace tavrin::desktop;
  if (argc != 2) {
    std::fprintf(stderr, "usage: desktop_probe <script body>\n");
    return 2;
  }
  auto app = Builder().single_instance(false).build(testing::test_context({"main"}));
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().c_str());
    return 1;
  }
  if (!(*app)->start() || !testing::wait_page_ready(**app, "main")) {
    std::fprintf(stderr, "the page did not load\n");
    return 1;
  }
  auto result = testing::run_script(**app, "main", argv[1]);
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().c_str());
    return 1;
  }
  std::printf("%s\n", result->c_str());
  return 0;
}
