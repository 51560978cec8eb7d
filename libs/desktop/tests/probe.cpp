// desktop_probe: a small application with the test page, run as a separate process by the tests
// (HOME and the XDG folders as the caller set them).
//
//   desktop_probe <script body>   runs the body as an async function in its window, prints the
//                                 result as JSON on one line and ends
//   desktop_probe --restart       single instance on the session bus; prints "first <pid>",
//                                 restarts itself, and the new image prints "second <pid>" once its
//                                 page has loaded
//   desktop_probe --quit-signal [at-once] [early] [note]
//                                 runs its loop ("ready" once it runs); INT, TERM or HUP prints
//                                 "quit <signal>" and ends it with status 0 after 3 s, in which
//                                 the main thread waits as a capture being finished makes it (at
//                                 once with `at-once`). Once the loop has ended it prints "loop
//                                 ended", waits 3 s as a shutdown joining a job does, and prints
//                                 "ended". With `early` it takes the signals first, prints
//                                 "taken" and spends 1.5 s as a start-up does before it builds.
//                                 With `note` an INT that ends it at once says "probe: the work
//                                 under way is left undone" on standard error.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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

int quit_signal_probe(bool at_once, bool early, bool note) {
  using namespace std::chrono_literals;
  const auto say = [](const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  };
  if (note) set_signal_end_note("probe: the work under way is left undone\n");
  if (early) {
    take_process_signals();
    say("taken");
    std::this_thread::sleep_for(1500ms);
  }
  auto app = Builder()
                 .single_instance(false)
                 .on_quit_signal([&](App& app, int signal) {
                   say("quit " + std::to_string(signal));
                   if (!at_once) std::this_thread::sleep_for(3s);
                   app.exit(0);
                 })
                 .build(testing::test_context({"main"}));
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().c_str());
    return 1;
  }
  const int status = (*app)->run([&](App&, RunEvent event) {
    if (event == RunEvent::Ready) say("ready");
  });
  say("loop ended");
  std::this_thread::sleep_for(3s);
  say("ended");
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--restart") return restart_probe(argv);
  if (argc >= 2 && std::string_view(argv[1]) == "--quit-signal") {
    const std::vector<std::string_view> words(argv + 2, argv + argc);
    const auto has = [&](std::string_view word) {
      return std::ranges::find(words, word) != words.end();
    };
    return quit_signal_probe(has("at-once"), has("early"), has("note"));
  }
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
