// The desktop layer against the real WebKitGTK under a virtual display: the page scheme, the
// bridge (commands, events, services), the origin and navigation locks, the asset service and the
// HTTP service as the page sees them.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <thread>

#include <gtk/gtk.h>

#include "tavrin/base/process.h"
#include "tavrin/base/text.h"
#include "test_server.h"
#include "webview_fixture.h"

namespace tavrin::desktop {
namespace {

using namespace testing;
namespace fs = std::filesystem;

class WebviewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
    home_.emplace();
  }
  void TearDown() override {
    app_.reset();
    home_.reset();
  }

  void start(Context context, InvokeHandler handler = {}) {
    auto app = Builder()
                   .http()
                   .opener()
                   .invoke_handler(std::move(handler))
                   .single_instance(false)
                   .build(std::move(context));
    ASSERT_TRUE(app) << app.error();
    app_ = std::move(*app);
    ASSERT_TRUE(app_->start());
    for (const auto& label : app_->window_labels()) {
      ASSERT_TRUE(wait_page_ready(*app_, label)) << label;
    }
  }

  Json js(const std::string& label, const std::string& body) {
    auto r = run_script_json(*app_, label, body);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? *r : Json();
  }

  // Equal as JSON values, whatever the order of object members.
  static bool same(const Json& a, const Json& b) {
    return nlohmann::json::parse(a.dump()) == nlohmann::json::parse(b.dump());
  }

  // Turns the loop until `done` holds; false after the time-out.
  bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds timeout = 30s) {
    return app_->iterate_until(done, timeout);
  }

  std::optional<PrivateHome> home_;
  std::unique_ptr<App> app_;
};

TEST_F(WebviewTest, PageLoadsFromTheAppSchemeWithModuleScripts) {
  start(test_context());
  Json page = js("main", R"(
    const dep = await fetch('/assets/dep.js');
    const missing = await fetch('/assets/missing.js');
    return {
      staticImport: window.__static, dynamicImport: window.__dynamic,
      origin: location.origin, href: location.href, secure: isSecureContext,
      label: __TAVRIN__.window.label,
      scriptType: dep.headers.get('content-type'), missing: missing.status,
    };)");
  EXPECT_EQ(page["staticImport"], 42);
  EXPECT_EQ(page["dynamicImport"], "lazy");
  EXPECT_EQ(page["origin"], "tavrin://localhost");
  EXPECT_EQ(page["href"], "tavrin://localhost/index.html");
  EXPECT_EQ(page["secure"], true);
  EXPECT_EQ(page["label"], "main");
  EXPECT_EQ(page["scriptType"], "text/javascript; charset=utf-8");
  EXPECT_EQ(page["missing"], 404);
  EXPECT_EQ(js("second", "return __TAVRIN__.window.label;"), "second");
}

// The lines of a /proc file of `pid`, split at `separator`.
std::vector<std::string> proc_entries(const std::string& pid, const char* file, char separator) {
  std::ifstream in("/proc/" + pid + "/" + file);
  std::vector<std::string> entries;
  for (std::string entry; std::getline(in, entry, separator);) entries.push_back(entry);
  return entries;
}

// This process's live web processes.
std::vector<std::string> web_process_ids() {
  std::vector<std::string> ids;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    auto status = proc_entries(pid, "status", '\n');
    bool web = false, child = false, live = true;
    for (const auto& line : status) {
      if (line.starts_with("Name:")) web = line.find("WebKitWebProces") != std::string::npos;
      if (line.starts_with("PPid:")) child = std::stoi(line.substr(5)) == ::getpid();
      if (line.starts_with("State:")) live = line.find("Z (zombie)") == std::string::npos;
    }
    if (web && child && live) ids.push_back(pid);
  }
  return ids;
}

// Without a GPU render node, GL is Mesa's software rasteriser. The web processes draw with it;
// this process paints the page from shared memory and must not open an EGL display of its own
// (its compiler and threads cost megabytes for nothing), and the web processes start with the
// environment it was given.
TEST_F(WebviewTest, WithoutAGpuOnlyTheWebProcessesLoadSoftwareGl) {
  std::error_code no_folder;
  for (const auto& entry : fs::directory_iterator("/dev/dri", no_folder)) {
    if (entry.path().filename().string().starts_with("renderD"))
      GTEST_SKIP() << "the machine has a GPU render node";
  }
  const std::string vendors = "/usr/share/glvnd/egl_vendor.d/50_mesa.json";
  if (!fs::exists(vendors)) GTEST_SKIP() << "needs Mesa's EGL vendor";
  setenv("__EGL_VENDOR_LIBRARY_FILENAMES", vendors.c_str(), 1);
  start(test_context({"main"}));
  EXPECT_EQ(js("main", "return 6 * 7;"), 42);

  for (const auto& line : proc_entries("self", "maps", '\n'))
    EXPECT_EQ(line.find("libEGL_mesa"), std::string::npos) << line;
  EXPECT_STREQ(std::getenv("__EGL_VENDOR_LIBRARY_FILENAMES"), vendors.c_str());
  auto web = web_process_ids();
  ASSERT_FALSE(web.empty());
  auto environment = proc_entries(web.front(), "environ", '\0');
  EXPECT_NE(std::ranges::find(environment, "__EGL_VENDOR_LIBRARY_FILENAMES=" + vendors),
            environment.end());
  unsetenv("__EGL_VENDOR_LIBRARY_FILENAMES");
}

// A page whose process ends comes back at once; when it ends again soon after, it comes back
// only after a pause, so that a process that cannot start is not started again without end.
TEST_F(WebviewTest, APageWhoseProcessEndsComesBackAtOnceThenAfterAPause) {
  start(test_context({"main"}));
  auto end_web_processes = [&] {
    auto ids = web_process_ids();
    ASSERT_FALSE(ids.empty());
    for (const auto& pid : ids) ::kill(std::stoi(pid), SIGKILL);
    ASSERT_TRUE(wait_for([&] {
      auto now = web_process_ids();
      return std::ranges::find_first_of(ids, now) == ids.end();
    }));
  };

  end_web_processes();
  ASSERT_TRUE(wait_page_ready(*app_, "main"));
  EXPECT_EQ(js("main", "return 6 * 7;"), 42);

  // Timed from before the end and read after the new process is seen, so that a slow machine
  // only lengthens what is measured: a page brought back at once could pass only by being slower
  // than the pause, never fail for it.
  const auto ended = std::chrono::steady_clock::now();
  end_web_processes();
  ASSERT_TRUE(wait_for([] { return !web_process_ids().empty(); }, 60s));
  // The pause is a second, which the main loop may end up to a quarter of a second early (it
  // groups whole-second timers).
  EXPECT_GE(std::chrono::steady_clock::now() - ended, 700ms) << "the page came back at once";
  ASSERT_TRUE(wait_page_ready(*app_, "main"));
  EXPECT_EQ(js("main", "return 6 * 7;"), 42);
}

TEST_F(WebviewTest, CommandsAnswerValuesAndExactErrorTexts) {
  std::vector<std::string> callers;
  start(test_context(), [&](Invoke call) {
    callers.push_back(call.window + ":" + call.name);
    if (call.name == "echo") {
      const Json& args = std::get<Json>(call.payload);
      call.resolver.resolve_json(args.dump());
    } else if (call.name == "fail") {
      call.resolver.reject("Das ging schief: \"quoted\" \\ line\nbreak ✓");
    } else if (call.name == "later") {
      // Answered from another thread, after the handler has returned.
      app_->runtime().spawn([r = call.resolver]() mutable { r.resolve_json("\"from a worker\""); });
    } else if (call.name == "forgotten") {
      // Dropped without an answer: the page must not wait forever.
    } else if (call.name == "bytes") {
      call.resolver.resolve_json(std::holds_alternative<RawBody>(call.payload)
                                     ? Json(std::get<RawBody>(call.payload).bytes.size()).dump()
                                     : "null");
    } else {
      return false;
    }
    return true;
  });
  Json r = js("main", R"(
    const t = __TAVRIN__;
    const catchText = (p) => p.then((v) => ({value: v}), (e) => ({error: e, type: typeof e}));
    return {
      echo: await t.invoke('echo', {n: 1, s: 'x', list: [true, null], deep: {k: 'ü'}}),
      noArgs: await t.invoke('echo'),
      fail: await catchText(t.invoke('fail')),
      unknown: await catchText(t.invoke('no_such_command')),
      later: await t.invoke('later'),
      forgotten: await catchText(t.invoke('forgotten')),
      bytes: await t.invoke('bytes', new Uint8Array([1, 2, 3, 4, 5])),
    };)");
  EXPECT_TRUE(
      same(r["echo"], Json::parse(R"({"n":1,"s":"x","list":[true,null],"deep":{"k":"ü"}})")))
      << r["echo"].dump();
  EXPECT_EQ(r["noArgs"], Json::object());
  EXPECT_EQ(r["fail"]["error"], "Das ging schief: \"quoted\" \\ line\nbreak ✓");
  EXPECT_EQ(r["fail"]["type"], "string");
  EXPECT_EQ(r["unknown"]["error"], "Command no_such_command not found");
  EXPECT_EQ(r["later"], "from a worker");
  EXPECT_EQ(r["forgotten"]["error"], "The command did not answer.");
  EXPECT_EQ(r["bytes"], 5);
  EXPECT_EQ(js("second", "return await __TAVRIN__.invoke('echo', {w: 2});"), Json({{"w", 2}}));
  EXPECT_EQ(callers.front(), "main:echo");
  EXPECT_EQ(callers.back(), "second:echo");
}

TEST_F(WebviewTest, AFailuresKindCrossesTheBridgeBesideItsUnchangedText) {
  start(test_context(), [&](Invoke call) {
    if (call.name == "gone") call.resolver.reject("That window is no longer open.", "window_gone");
    if (call.name == "plain") call.resolver.reject("The recording could not start.");
    return call.name == "gone" || call.name == "plain";
  });
  // The replies as the bridge receives them, seen where it reads them.
  Json r = js("main", R"(
    const replies = [];
    const then = Promise.prototype.then;
    Promise.prototype.then = function (ok, fail) {
      const look = fail && ((e) => {
        const text = typeof e === 'string' ? e : e && e.message;
        if (typeof text === 'string' && text.startsWith('{"ok"')) replies.push(JSON.parse(text));
        return fail(e);
      });
      return then.call(this, ok, look);
    };
    const texts = [];
    for (const name of ['gone', 'plain']) {
      try { await __TAVRIN__.invoke(name); } catch (e) { texts.push(e); }
    }
    Promise.prototype.then = then;
    return {replies, texts};)");
  // The page gets the kind beside the text; a failure without one stays a plain text.
  ASSERT_EQ(r["texts"].size(), 2u) << r.dump();
  EXPECT_TRUE(
      same(r["texts"][0], {{"error", "That window is no longer open."}, {"kind", "window_gone"}}))
      << r["texts"][0].dump();
  EXPECT_EQ(r["texts"][1], "The recording could not start.");
  ASSERT_EQ(r["replies"].size(), 2u) << r.dump();
  EXPECT_TRUE(
      same(r["replies"][0],
           {{"ok", false}, {"error", "That window is no longer open."}, {"kind", "window_gone"}}))
      << r["replies"][0].dump();
  EXPECT_TRUE(same(r["replies"][1], {{"ok", false}, {"error", "The recording could not start."}}))
      << r["replies"][1].dump();
}

TEST_F(WebviewTest, EventsReachEveryWindowOrOnlyTheNamedOneInOrder) {
  start(test_context());
  const char* subscribe = R"(
    window.__got = [];
    await __TAVRIN__.listen('tick', (payload) => __got.push(['tick', payload]));
    window.__unlisten = await __TAVRIN__.listen('only', (payload) => __got.push(['only', payload]));
    return true;)";
  js("main", subscribe);
  js("second", subscribe);
  // From a worker thread: every window, then one window.
  app_->runtime().spawn([app = app_.get()] {
    for (int i = 1; i <= 20; ++i) app->emit("tick", i);
    app->emit_to("second", "only", "native");
  });
  // From the page: one window, then every window.
  js("main",
     "await __TAVRIN__.emitTo('second', 'only', 'page'); "
     "await __TAVRIN__.emit('tick', 'page'); return true;");
  auto count = [&](const char* label) { return js(label, "return __got.length;").get<int>(); };
  ASSERT_TRUE(wait_for([&] { return count("main") == 21 && count("second") == 23; }));
  Json main = js("main", "return __got;");
  Json second = js("second", "return __got;");
  Json ticks = Json::array();
  for (int i = 1; i <= 20; ++i) ticks.push_back(Json::array({"tick", i}));
  Json main_ticks = Json::array(), second_ticks = Json::array();
  for (const auto& e : main) {
    EXPECT_EQ(e[0], "tick");  // "only" never reached main
    if (e[1].is_number()) main_ticks.push_back(e);
  }
  for (const auto& e : second) {
    if (e[1].is_number()) second_ticks.push_back(e);
  }
  EXPECT_EQ(main_ticks, ticks);
  EXPECT_EQ(second_ticks, ticks);
  EXPECT_NE(std::find(second.begin(), second.end(), Json::array({"only", "native"})), second.end());
  EXPECT_NE(std::find(second.begin(), second.end(), Json::array({"only", "page"})), second.end());
  EXPECT_NE(std::find(main.begin(), main.end(), Json::array({"tick", "page"})), main.end());

  // After unlisten the event is no longer delivered.
  js("second", "window.__unlisten(); return true;");
  app_->emit_to("second", "only", "late");
  app_->emit_to("second", "tick", "marker");
  ASSERT_TRUE(wait_for([&] { return count("second") == 24; }));
  EXPECT_EQ(js("second", "return __got[__got.length - 1];"), Json::array({"tick", "marker"}));
}

TEST_F(WebviewTest, PagesOfOtherOriginsAndUngrantedWindowsCallNothing) {
  TestServer server([](const TestServer::Request&) {
    return TestServer::Response{200, {{"Content-Type", "text/html"}}, "<script>1</script>"};
  });
  int calls = 0;
  start(test_context({"main", "third"}), [&](Invoke call) {
    ++calls;
    call.resolver.resolve_json("true");
    return true;
  });
  // A frame with another (opaque) origin never runs script: the page's policy allows no frames
  // and no inline script.
  Json framed = js("main", R"(
    const frame = document.createElement('iframe');
    frame.sandbox = 'allow-scripts';
    frame.srcdoc = `<script>parent.postMessage('ran', '*');</script>`;
    const got = new Promise((resolve) => {
      addEventListener('message', (e) => resolve(e.data), {once: true});
      setTimeout(() => resolve('silent'), 1000);
    });
    document.body.appendChild(frame);
    return await got;)");
  EXPECT_EQ(framed, "silent");
  // A message without the view's token, as script of any other document would send it, is
  // refused before any command or service sees it.
  Json tokenless = js("main", R"(
    const h = window.webkit.messageHandlers.tavrin;
    const ask = (m) => h.postMessage(JSON.stringify(m)).then((r) => r, (e) => JSON.parse(e.message));
    return await Promise.all([
      ask({kind: 'invoke', cmd: 'sign_message', args: {}}),
      ask({kind: 'invoke', cmd: 'sign_message', args: {}, token: 'guess'}),
      ask({kind: 'fw', op: 'emit', args: {event: 'x'}}),
    ]);)");
  ASSERT_EQ(tokenless.size(), 3u) << tokenless.dump();
  for (const auto& answer : tokenless) {
    EXPECT_TRUE(same(answer, {{"ok", false}, {"error", "This page may not call the application."}}))
        << answer.dump();
  }
  EXPECT_EQ(calls, 0);

  // A frame pointing at another origin never loads.
  js("main", "const f = document.createElement('iframe'); f.src = " +
                 Json(server.url("/frame.html")).dump() +
                 "; document.body.appendChild(f); return true;");
  wait_for([&] { return server.count("/frame.html") > 0; }, 3s);
  EXPECT_EQ(server.count("/frame.html"), 0u);

  // A window outside the grants may call commands but no framework service.
  Json third = js("third", R"(
    const r = {};
    r.command = await __TAVRIN__.invoke('anything');
    try { await __TAVRIN__.emit('x', 1); } catch (e) { r.emit = e; }
    try { await __TAVRIN__.window.isVisible(); } catch (e) { r.visible = e; }
    return r;)");
  EXPECT_EQ(third["command"], true);
  EXPECT_EQ(third["emit"], "The window third may not use emit.");
  EXPECT_EQ(third["visible"], "The window third may not use window.is_visible.");
  EXPECT_EQ(js("main", "return await __TAVRIN__.window.isVisible();"), true);
}

TEST_F(WebviewTest, AWindowWithACommandGrantCallsOnlyThoseCommands) {
  Context context = test_context();
  context.window_commands = {{"second", {"list_windows"}}};
  std::vector<std::string> called;
  start(std::move(context), [&](Invoke call) {
    called.push_back(call.window + ":" + call.name);
    call.resolver.resolve_json("true");
    return true;
  });
  const std::string calls = R"(
    const ask = (cmd) => __TAVRIN__.invoke(cmd).then((v) => v, (e) => e);
    return [await ask('list_windows'), await ask('sign_message'), await ask('upload_process')];)";
  EXPECT_EQ(js("second", calls), Json::array({true, "Command sign_message not found",
                                              "Command upload_process not found"}));
  EXPECT_EQ(js("main", calls), Json::array({true, true, true}));
  EXPECT_EQ(called, (std::vector<std::string>{"second:list_windows", "main:list_windows",
                                              "main:sign_message", "main:upload_process"}));
}

TEST_F(WebviewTest, AWindowWithAnEventGrantSendsOnlyThoseEvents) {
  Context context = test_context();
  context.window_events = {{"second", {"pick"}}};
  start(std::move(context));
  js("main",
     "window.__got = []; for (const e of ['pick', 'tray-action']) "
     "await __TAVRIN__.listen(e, (p) => __got.push([e, p])); return true;");
  const std::string sends = R"(
    const send = (f) => f().then(() => true, (e) => e);
    return [await send(() => __TAVRIN__.emitTo('main', 'tray-action', 'site')),
            await send(() => __TAVRIN__.emit('tray-action', 'site')),
            await send(() => __TAVRIN__.emitTo('main', 'pick', 1))];)";
  EXPECT_EQ(js("second", sends),
            Json::array({"The window second may not send tray-action.",
                         "The window second may not send tray-action.", true}));
  // A window without a grant sends every event.
  EXPECT_EQ(js("main", sends), Json::array({true, true, true}));
  ASSERT_TRUE(wait_for([&] { return js("main", "return __got.length;") == 4; }));
  EXPECT_EQ(
      js("main", "return __got;"),
      Json::parse(R"([["pick",1],["tray-action","site"],["tray-action","site"],["pick",1]])"));
}

TEST_F(WebviewTest, NavigationAwayFromThePageIsRefused) {
  TestServer server([](const TestServer::Request&) {
    return TestServer::Response{200, {{"Content-Type", "text/html"}}, "away"};
  });
  start(test_context({"main"}));
  js("main", "window.__marker = 'still here'; location.href = " + Json(server.url("/away")).dump() +
                 "; return true;");
  js("main", "window.open(" + Json(server.url("/popup")).dump() + "); return true;");
  js("main", "location.href = 'data:text/html,<p>x</p>'; return true;");
  wait_for([&] { return server.count("/away") + server.count("/popup") > 0; }, 3s);
  EXPECT_EQ(server.count("/away"), 0u);
  EXPECT_EQ(server.count("/popup"), 0u);
  Json state = js("main", "return [location.href, window.__marker];");
  EXPECT_EQ(state, Json::array({"tavrin://localhost/index.html", "still here"}));
  EXPECT_EQ(app_->window_labels(), std::vector<std::string>{"main"});
}

TEST_F(WebviewTest, ThePagesPolicyLetsItReachOnlyItselfTheAssetServiceAndTheAllowedServices) {
  const auto answer = [](const TestServer::Request&) {
    return TestServer::Response{200, {{"Access-Control-Allow-Origin", "*"}}, "x"};
  };
  TestServer allowed(answer), other(answer);
  Context context = test_context({"main"});
  context.http_allow = {{"http", "127.0.0.1", static_cast<std::uint16_t>(allowed.port())}};
  start(std::move(context));
  Json r = js("main", R"(
    const allowed = )" + Json(allowed.url("")).dump() +
                          R"(, other = )" + Json(other.url("")).dump() + R"(;
    const blocked = [];
    addEventListener('securitypolicyviolation', (e) => blocked.push(e.effectiveDirective + ' ' + e.blockedURI));
    const picture = (src) => new Promise((done) => {
      const i = new Image(); i.onload = i.onerror = done; i.src = src;
    });
    await picture(allowed + '/a.png');
    await picture(__TAVRIN__.convertFileSrc('/nothing/here.png'));
    await picture(other + '/b.png');
    const fetched = await fetch(allowed + '/c').then((x) => x.status, (e) => String(e));
    await fetch(other + '/d').catch(() => {});
    const inline = document.createElement('script');
    inline.textContent = 'window.__inline = true;';
    document.head.appendChild(inline);
    await new Promise((done) => setTimeout(done, 300));
    return {blocked, fetched, inline: window.__inline === true};)");
  EXPECT_EQ(r["fetched"], 200);
  EXPECT_EQ(r["inline"], false);
  EXPECT_EQ(r["blocked"], Json::array({"img-src " + other.url("/b.png"),
                                       "connect-src " + other.url("/d"), "script-src-elem inline"}))
      << r.dump();
  EXPECT_EQ(other.count("/b.png") + other.count("/d"), 0u);
  EXPECT_EQ(allowed.count("/a.png"), 1u);
}

TEST_F(WebviewTest, TakesPlayFromTheAssetServiceInsideTheScopeOnly) {
  const fs::path take =
      home_->path() / "Tavrin/0b6a5c5e-0000-4000-8000-000000000001/1700000000000.mp4";
  const fs::path outside = home_->path() / "elsewhere/clip.mp4";
  fs::create_directories(take.parent_path());
  fs::create_directories(outside.parent_path());
  auto made = run_process(
      {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=15", "-t",
       "2", "-c:v", "libx264", "-pix_fmt", "yuv420p", take.string()},
      {.stdout_path = "/dev/null"});
  if (!made || !made->success()) GTEST_SKIP() << "ffmpeg with libx264 is needed to make a clip";
  fs::copy_file(take, outside);
  fs::create_symlink(outside, take.parent_path() / "1700000000001.mp4");
  start(test_context({"main"}));

  const std::string play = R"(
    const video = document.getElementById('clip');
    video.src = __TAVRIN__.convertFileSrc(PATH);
    return await new Promise((resolve) => {
      video.onloadedmetadata = () => resolve({duration: video.duration});
      video.onerror = () => resolve({error: video.error ? video.error.code : -1});
    });)";
  auto with_path = [&](const fs::path& p) {
    std::string body = play;
    body.replace(body.find("PATH"), 4, Json(p.string()).dump());
    return body;
  };
  Json inside = js("main", with_path(take));
  ASSERT_TRUE(inside.contains("duration")) << inside.dump();
  EXPECT_NEAR(inside["duration"].get<double>(), 2.0, 0.2);

  // Outside the scope, and through a link that leads out of it: refused.
  EXPECT_TRUE(js("main", with_path(outside)).contains("error"));
  EXPECT_TRUE(js("main", with_path(take.parent_path() / "1700000000001.mp4")).contains("error"));

  // A take whose folder and name read as others' once decoded twice is served by the page's
  // address for it, beside the take its name would read as.
  const fs::path named = home_->path() / "Tavrin/100% art/x%41 été.mp4";
  fs::create_directories(named.parent_path());
  std::ofstream(named, std::ios::binary) << "named";
  std::ofstream(named.parent_path() / "xA été.mp4", std::ios::binary) << "other";
  // So is a take in a folder whose name is not UTF-8, by the text of its path that the page is
  // given, beside the folder that a lossy reading of that name would give.
  const fs::path odd = home_->path() / "Tavrin/V\xff\xfe/1700000000000.mp4";
  const fs::path lossy = home_->path() / "Tavrin/V\xef\xbf\xbd\xef\xbf\xbd/1700000000000.mp4";
  for (const fs::path& file : {odd, lossy}) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << (file == odd ? "odd" : "lossy");
  }

  // What the player relies on: ranges, and refusals as plain HTTP statuses.
  Json http = js("main", "const url = __TAVRIN__.convertFileSrc(" + Json(take.string()).dump() +
                             R"();
    const named = await fetch(__TAVRIN__.convertFileSrc()" +
                             Json(named.string()).dump() + R"());
    const odd = await fetch(__TAVRIN__.convertFileSrc()" +
                             Json(path_to_text(odd.native())).dump() + R"());
    const part = await fetch(url, {headers: {Range: 'bytes=4-7'}});
    const tail = await fetch(url, {headers: {Range: 'bytes=999999999-'}});
    const whole = await fetch(url);
    const out = await fetch(__TAVRIN__.convertFileSrc()" +
                             Json(outside.string()).dump() + R"());
    // Another path of the service is outside the page's policy: the page cannot even ask.
    const noSecret = await fetch(url.replace(/\/[0-9a-f]{32}\//, '/0123456789abcdef0123456789abcdef/'))
      .then((r) => r.status, () => 'refused');
    return {
      partStatus: part.status, partBody: await part.text(), range: part.headers.get('content-range'),
      tailStatus: tail.status, wholeStatus: whole.status, wholeLength: (await whole.arrayBuffer()).byteLength,
      type: whole.headers.get('content-type'), outside: out.status, noSecret,
      named: named.status + ' ' + await named.text(), odd: odd.status + ' ' + await odd.text(),
    };)");
  EXPECT_EQ(http["named"], "200 named");
  EXPECT_EQ(http["odd"], "200 odd");
  EXPECT_EQ(http["partStatus"], 206);
  EXPECT_EQ(http["partBody"], "ftyp");
  EXPECT_EQ(http["range"], "bytes 4-7/" + std::to_string(fs::file_size(take)));
  EXPECT_EQ(http["tailStatus"], 416);
  EXPECT_EQ(http["wholeStatus"], 200);
  EXPECT_EQ(http["wholeLength"], fs::file_size(take));
  EXPECT_EQ(http["type"], "video/mp4");
  EXPECT_EQ(http["outside"], 404);
  EXPECT_EQ(http["noSecret"], "refused");
}

TEST_F(WebviewTest, HttpServiceAnswersAllowedAddressesAndRefusesTheRest) {
  TestServer server([](const TestServer::Request& r) {
    if (r.path == "/slow") return TestServer::Response{200, {}, "late", 20'000};
    if (r.path == "/out") {
      return TestServer::Response{302, {{"Location", "http://localhost:1/x"}}, ""};
    }
    if (r.path == "/hop") return TestServer::Response{307, {{"Location", "/echo"}}, ""};
    return TestServer::Response{
        201,
        {{"Content-Type", "application/json"},
         {"X-Got", r.headers.count("apikey") ? r.headers.at("apikey") : ""}},
        "{\"method\":\"" + r.method + "\",\"body\":" + Json(r.body).dump() + "}"};
  });
  Context context = test_context({"main"});
  context.http_allow = {{"http", "127.0.0.1", static_cast<std::uint16_t>(server.port())}};
  start(std::move(context));
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  Json r = js("main", "const base = " + Json(base).dump() + ";" + R"(
    const outcome = (p) => p.then(
      async (res) => ({status: res.status, ok: res.ok, redirected: res.redirected, url: res.url,
                       json: res.status === 201 ? await res.json() : null, got: res.headers.get('x-got')}),
      (e) => ({error: e.name, message: e.message}));
    const controller = new AbortController();
    const slow = outcome(__TAVRIN__.fetch(base + '/slow', {signal: controller.signal}));
    setTimeout(() => controller.abort(), 100);
    return {
      post: await outcome(__TAVRIN__.fetch(base + '/echo', {method: 'POST', body: JSON.stringify({a: 1}),
                                                     headers: {apikey: 'k', 'content-type': 'application/json'}})),
      hop: await outcome(__TAVRIN__.fetch(base + '/hop', {method: 'POST', body: 'kept'})),
      otherHost: await outcome(__TAVRIN__.fetch(base.replace('127.0.0.1', 'localhost') + '/echo')),
      otherPort: await outcome(__TAVRIN__.fetch('http://127.0.0.1:1/echo')),
      site: await outcome(__TAVRIN__.fetch('https://example.com/')),
      redirectOut: await outcome(__TAVRIN__.fetch(base + '/out')),
      aborted: await slow,
    };)");
  EXPECT_EQ(r["post"]["status"], 201);
  EXPECT_TRUE(same(r["post"]["json"], Json({{"method", "POST"}, {"body", "{\"a\":1}"}})));
  EXPECT_EQ(r["post"]["got"], "k");
  EXPECT_EQ(r["hop"]["redirected"], true);
  EXPECT_EQ(r["hop"]["url"], base + "/echo");
  EXPECT_TRUE(same(r["hop"]["json"], Json({{"method", "POST"}, {"body", "kept"}})));
  for (const char* refused : {"otherHost", "otherPort", "site", "redirectOut"}) {
    EXPECT_EQ(r[refused]["error"], "TypeError") << refused;
    EXPECT_TRUE(
        r[refused]["message"].get<std::string>().starts_with("The address is not allowed: "))
        << refused << ": " << r[refused].dump();
  }
  EXPECT_EQ(r["aborted"]["error"], "AbortError");
  EXPECT_EQ(server.count("/x"), 0u);
}

TEST_F(WebviewTest, OpenerHandsWebAndMailAddressesToTheDesktopAndRefusesTheRest) {
  // A stand-in for the desktop's opener that notes what it was given.
  const fs::path bin = home_->path() / "bin";
  fs::create_directories(bin);
  const fs::path log = home_->path() / "opened.txt";
  {
    std::ofstream script(bin / "xdg-open");
    script << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << log.string() << "'\n";
  }
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
  start(test_context({"main"}));
  Json r = js("main", R"(
    const outcome = (p) => p.then(() => 'opened', (e) => e);
    return [
      await outcome(__TAVRIN__.openUrl('https://tavrin.example/library?a=1&b=2')),
      await outcome(__TAVRIN__.openUrl('mailto:help@tavrin.example')),
      await outcome(__TAVRIN__.openUrl('file:///etc/passwd')),
      await outcome(__TAVRIN__.openUrl('javascript:alert(1)')),
    ];)");
  setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(r,
            Json::array({"opened", "opened", "This address may not be opened: file:///etc/passwd",
                         "This address may not be opened: javascript:alert(1)"}));
  auto logged = [&] {
    std::ifstream in(log);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  ASSERT_TRUE(wait_for([&] {
    const std::string t = logged();
    return std::count(t.begin(), t.end(), '\n') == 2;
  }));
  std::string text = logged();
  EXPECT_NE(text.find("https://tavrin.example/library?a=1&b=2\n"), std::string::npos);
  EXPECT_NE(text.find("mailto:help@tavrin.example\n"), std::string::npos);
}

TEST_F(WebviewTest, CallsArrivingDuringABlockingCommandWaitForIt) {
  std::vector<std::string> log;
  start(test_context({"main"}), [&](Invoke call) {
    if (call.name == "block") {
      // As the capture library does while it waits: turn the main loop in slices.
      log.push_back("block-start");
      app_->iterate_until([] { return false; }, 700ms);
      log.push_back("block-end");
    } else {
      log.push_back(call.name);
    }
    call.resolver.resolve_json("null");
    return true;
  });
  js("main", R"(
    const first = __TAVRIN__.invoke('block');
    const second = __TAVRIN__.invoke('after');
    await Promise.all([first, second]);
    return true;)");
  EXPECT_EQ(log, (std::vector<std::string>{"block-start", "block-end", "after"}));
}

TEST(WebviewRestart, LocalStorageSurvivesARestartOfTheProcess) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
  const PrivateHome home;
  const std::string body =
      "const n = Number(localStorage.getItem('runs') || 0) + 1;"
      "localStorage.setItem('runs', String(n)); return n;";
  const fs::path out = home.path() / "out.txt";
  for (int run = 1; run <= 2; ++run) {
    auto status = run_process({TAVRIN_PROBE, body}, {.stdout_path = out});
    ASSERT_TRUE(status && status->success()) << "probe run " << run;
    std::ifstream in(out);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, std::to_string(run) + "\n");
  }
  // The web views' data folder is private to the user.
  const fs::path data = home.path() / ".local/share/art.tavrin.desktoptest/webkit";
  ASSERT_TRUE(fs::exists(data));
  EXPECT_EQ(fs::status(data).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST(WebviewRestart, RestartStartsTheApplicationAgainInPlaceOfThisProcess) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs a session bus";
  const PrivateHome home;
  const fs::path out = home.path() / "out.txt";
  auto status = run_process({TAVRIN_PROBE, "--restart"}, {.stdout_path = out});
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success());
  std::ifstream in(out);
  std::string first, second;
  int pid1 = 0, pid2 = 0;
  in >> first >> pid1 >> second >> pid2;
  EXPECT_EQ(first, "first");
  // The new image took the bus name over and loaded its page, in the same process.
  EXPECT_EQ(second, "second");
  EXPECT_EQ(pid1, pid2);
}

// INT, TERM and HUP reach the application's quit handler on the main loop, not its end at once,
// also when they come during the start-up (before the loop runs). From the first of them until the
// process has ended (the loop over, a shutdown still under way), TERM, HUP and a second INT within
// the second do nothing (one Ctrl+C reaches a program both from its terminal and through a wrapper
// that forwards it); a second INT a second or more after the first ends the process at once. USR1
// does nothing at all (the web engine's threads, which used it, use another signal).
TEST(WebviewQuitSignal, QuitSignalsEndTheApplicationInOrderUntilTheProcessHasEnded) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
  using namespace std::chrono_literals;
  const PrivateHome home;
  const fs::path out = home.path() / "out.txt";
  const auto said = [&] {
    std::ifstream in(out);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  const auto wait_for = [&](const std::string& text) {
    for (int i = 0; i < 3000 && said().find(text) == std::string::npos; ++i)
      std::this_thread::sleep_for(20ms);
    return said().find(text) != std::string::npos;
  };
  // A signal sent once the probe has said `after`, `delay` later.
  struct Send {
    const char* after;
    int signal;
    std::chrono::milliseconds delay = 0ms;
  };
  const std::string slow = "--quit-signal", at_once = "at-once", early = "early";
  struct Row {
    const char* name;
    std::vector<std::string> mode;
    std::vector<Send> sends;
    ExitStatus ended;
    const char* output;
  } rows[] = {
      {"INT", {slow}, {{"ready\n", SIGINT}}, {.code = 0}, "ready\nquit 2\nloop ended\nended\n"},
      {"TERM", {slow}, {{"ready\n", SIGTERM}}, {.code = 0}, "ready\nquit 15\nloop ended\nended\n"},
      {"HUP", {slow}, {{"ready\n", SIGHUP}}, {.code = 0}, "ready\nquit 1\nloop ended\nended\n"},
      {"INT, INT within the second",
       {slow},
       {{"ready\n", SIGINT}, {"quit 2\n", SIGINT, 200ms}},
       {.code = 0},
       "ready\nquit 2\nloop ended\nended\n"},
      {"INT, TERM and HUP while the quit runs",
       {slow},
       {{"ready\n", SIGINT}, {"quit 2\n", SIGTERM, 1200ms}, {"quit 2\n", SIGHUP}},
       {.code = 0},
       "ready\nquit 2\nloop ended\nended\n"},
      {"INT, INT after a second",
       {slow},
       {{"ready\n", SIGINT}, {"quit 2\n", SIGINT, 1500ms}},
       {.code = -1, .signal = SIGINT},
       "ready\nquit 2\n"},
      {"TERM, INT after a second",
       {slow},
       {{"ready\n", SIGTERM}, {"quit 15\n", SIGINT, 1500ms}},
       {.code = -1, .signal = SIGINT},
       "ready\nquit 15\n"},
      // The loop has ended; the process still finishes its work.
      {"INT, then TERM and HUP once the loop has ended",
       {slow, at_once},
       {{"ready\n", SIGINT}, {"loop ended\n", SIGTERM}, {"loop ended\n", SIGHUP}},
       {.code = 0},
       "ready\nquit 2\nloop ended\nended\n"},
      {"INT, then INT within the second once the loop has ended",
       {slow, at_once},
       {{"ready\n", SIGINT}, {"loop ended\n", SIGINT}},
       {.code = 0},
       "ready\nquit 2\nloop ended\nended\n"},
      {"INT, then INT after a second once the loop has ended",
       {slow, at_once},
       {{"ready\n", SIGINT}, {"loop ended\n", SIGINT, 1200ms}},
       {.code = -1, .signal = SIGINT},
       "ready\nquit 2\nloop ended\n"},
      // Before the loop runs: the request waits for it.
      {"TERM during the start-up",
       {slow, at_once, early},
       {{"taken\n", SIGTERM}},
       {.code = 0},
       "taken\nready\nquit 15\nloop ended\nended\n"},
      {"INT twice at once during the start-up",
       {slow, at_once, early},
       {{"taken\n", SIGINT}, {"taken\n", SIGINT}},
       {.code = 0},
       "taken\nready\nquit 2\nloop ended\nended\n"},
      {"USR1, then TERM",
       {slow, at_once},
       {{"ready\n", SIGUSR1}, {"ready\n", SIGTERM, 1000ms}},
       {.code = 0},
       "ready\nquit 15\nloop ended\nended\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> argv{TAVRIN_PROBE};
    argv.insert(argv.end(), row.mode.begin(), row.mode.end());
    auto probe = spawn_process(argv, {.stdout_path = out});
    ASSERT_TRUE(probe) << probe.error();
    for (const Send& send : row.sends) {
      ASSERT_TRUE(wait_for(send.after)) << said();
      std::this_thread::sleep_for(send.delay);
      probe->kill(send.signal);
    }
    const ExitStatus status = probe->wait();
    EXPECT_EQ(status.code, row.ended.code);
    EXPECT_EQ(status.signal, row.ended.signal);
    // The handler ran once, and the process ended where it should.
    EXPECT_EQ(said(), row.output);
  }
}

// The INT that ends the process at once first says what that end leaves undone, when the
// application has said it; the INT that only asks for the quit says nothing.
TEST(WebviewQuitSignal, AnIntThatEndsTheProcessAtOnceSaysWhatIsLeftUndone) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
  using namespace std::chrono_literals;
  const PrivateHome home;
  const fs::path out = home.path() / "out.txt", err = home.path() / "err.txt";
  const auto read = [](const fs::path& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  const auto wait_for = [&](const std::string& text) {
    for (int i = 0; i < 3000 && read(out).find(text) == std::string::npos; ++i)
      std::this_thread::sleep_for(20ms);
    return read(out).find(text) != std::string::npos;
  };
  auto probe = spawn_process({TAVRIN_PROBE, "--quit-signal", "note"},
                             {.stdout_path = out, .stderr_path = err});
  ASSERT_TRUE(probe) << probe.error();
  ASSERT_TRUE(wait_for("ready\n")) << read(out);
  probe->kill(SIGINT);
  ASSERT_TRUE(wait_for("quit 2\n")) << read(out);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(read(err).find("left undone"), std::string::npos);
  std::this_thread::sleep_for(1000ms);
  probe->kill(SIGINT);
  const ExitStatus status = probe->wait();
  EXPECT_EQ(status.signal, SIGINT);
  EXPECT_EQ(read(out), "ready\nquit 2\n");
  const std::string said = read(err);
  EXPECT_NE(said.find("probe: the work under way is left undone\n"), std::string::npos) << said;
}

}  // namespace
}  // namespace tavrin::desktop
