// desktop_probe: a small application with the test page, run as a separate process by the tests
// (HOME and the XDG folders as the caller set them).
//
//   desktop_probe <script body>   runs the body as an async function in its window, prints the
//                                 result as JSON on one line and ends
//   desktop_probe --restart       single instance on the session bus; prints "first <pid>",
//                                 restarts itself, and the new image prints "second <pid>" once its
//                                 page has loaded
//   desktop_probe --quit-signal   runs its loop ("ready" once it runs); INT, TERM or HUP prints
//                                 "quit <signal>" and ends it with status 0 after 3 s, in which
//                                 the main thread waits as a capture being finished makes it
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "webview_fixture.h"

namespace {

using namespace tavrin::desktop;

int restart_probe(char** argv) {
  const bool restarted = std::getenv("TAVRIN_PROBE_RESTARTED") != nullptr;
  Context context = testing::test_context({"main"});
  context.identifier = "art.tavrin.desktoptest.restart";
  auto app = Builder().single_instance(true).args({argv[0], argv[1]}).build(std::move(context));
  if (!app || (*app)->is_remote()) {
    std::fprintf(stderr, "%s\n", app ? "another instance runs" : app.error().c_str());
    return 1;
  }
  if (!(*app)->start() || !testing::wait_page_ready(**app, "main")) {
    std::fprintf(stderr, "the page did not load\n");
    return 1;
  }
  std::printf("%s %d\n", restarted ? "second" : "first", static_cast<int>(::getpid()));
  if (restarted) return 0;
  setenv("TAVRIN_PROBE_RESTARTED", "1", 1);
  (*app)->restart();
}

int quit_signal_probe() {
  auto app = Builder()
                 .single_instance(false)
                 .on_quit_signal([](App& app, int signal) {
                   std::printf("quit %d\n", signal);
                   std::fflush(stdout);
                   std::this_thread::sleep_for(std::chrono::seconds(3));
                   app.exit(0);
                 })
                 .build(testing::test_context({"main"}));
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().c_str());
    return 1;
  }
  return (*app)->run([](App&, RunEvent event) {
    if (event != RunEvent::Ready) return;
    std::printf("ready\n");
    std::fflush(stdout);
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--restart") return restart_probe(argv);
  if (argc == 2 && std::string_view(argv[1]) == "--quit-signal") return quit_signal_probe();
  if (argc != 2) {
    std::fprintf(stderr, "usage: desktop_probe <script body> | --restart\n");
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
