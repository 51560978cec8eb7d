// WebDriver automation. Started with `--automation` (by WebKitWebDriver, which also sets
// WEBKIT_INSPECTOR_SERVER), the application lets an automation session onto its web context,
// names itself to the session and hands it the `main` window's view; every view it creates
// meanwhile (the chooser included) is controlled by automation, so the session sees it as a window
// of its own. Builds without TAVRIN_AUTOMATION refuse the flag, and they open no inspector either:
// the WEBKIT_INSPECTOR_* variables would make the web context serve a remote inspector on a
// socket that any local user can reach, and through it run script in the page.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "internal.h"
#include "tavrin/base/fd.h"
#include "tavrin/config.h"

extern char** environ;

namespace tavrin::desktop::detail {

namespace {

#if !TAVRIN_AUTOMATION
// Removes every WEBKIT_INSPECTOR_* variable (the WebSocket and HTTP inspector servers, and any
// later one of the family) from this process, before the web context reads them.
void clear_inspector_environment() {
  constexpr std::string_view kPrefix = "WEBKIT_INSPECTOR_";
  std::vector<std::string> names;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view text(*entry);
    if (text.starts_with(kPrefix)) names.emplace_back(text.substr(0, text.find('=')));
  }
  for (const auto& name : names) unsetenv(name.c_str());
}
#endif

constexpr std::string_view kAutomationFlag = "--automation";

#if TAVRIN_AUTOMATION

// "1.2.3" as numbers; parts that are missing or not numbers count as 0.
void set_version(WebKitApplicationInfo* info, std::string_view version) {
  guint64 parts[3] = {0, 0, 0};
  for (auto& part : parts) {
    const auto dot = version.find('.');
    const std::string_view piece = version.substr(0, dot);
    std::from_chars(piece.data(), piece.data() + piece.size(), part);
    if (dot == std::string_view::npos) break;
    version.remove_prefix(dot + 1);
  }
  webkit_application_info_set_version(info, parts[0], parts[1], parts[2]);
}

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<App::Impl*>(data)->hand_main_to_automation();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* a = static_cast<App::Impl*>(data);
  // The driver matches the session's browserName and browserVersion against these.
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, a->context.product_name.c_str());
  set_version(info, a->context.version);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), a);
}

#endif

}  // namespace

}  // namespace tavrin::desktop::detail

namespace tavrin::desktop {

void App::Impl::check_automation_flag() {
#if !TAVRIN_AUTOMATION
  detail::clear_inspector_environment();
#endif
  const auto& args = options.args;
  const bool requested = args.size() > 1 && std::find(args.begin() + 1, args.end(),
                                                      detail::kAutomationFlag) != args.end();
  if (!requested) return;
#if TAVRIN_AUTOMATION
  automation = true;
#else
  constexpr std::string_view kRefusal =
      "--automation is not available in this build; builds configured with "
      "-DTAVRIN_AUTOMATION=ON allow it\n";
  (void)!::write(STDERR_FILENO, kRefusal.data(), kRefusal.size());
  _exit(2);
#endif
}

void App::Impl::allow_automation() {
#if TAVRIN_AUTOMATION
  if (!automation) return;
  webkit_web_context_set_automation_allowed(web_context, TRUE);
  g_signal_connect(web_context, "automation-started", G_CALLBACK(detail::on_automation_started),
                   this);
#endif
}

void App::Impl::check_startup_probe() {
#if TAVRIN_AUTOMATION
  if (const char* path = std::getenv("TAVRIN_STARTUP_PROBE"); path && *path) startup_probe = path;
  unsetenv("TAVRIN_STARTUP_PROBE");  // not for the processes this one starts
#endif
}

void App::Impl::note_first_message() {
  if (startup_probe.empty()) return;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const std::string line =
      std::to_string(static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec) + "\n";
  if (const UniqueFd fd(
          ::open(startup_probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
      fd) {
    (void)!::write(fd.get(), line.data(), line.size());
  }
  startup_probe.clear();
}

WebKitWebView* App::Impl::hand_main_to_automation() {
  auto it = windows.find("main");
  if (it == windows.end() || it->second->impl_->destroyed) return nullptr;
  Window& main = *it->second;
  // Input reaches only a view that is on screen, at the size the user would see it.
  main.show();
  main.focus();
  return main.impl_->view;
}

}  // namespace tavrin::desktop
