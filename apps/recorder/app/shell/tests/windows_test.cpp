// The shell against the real desktop layer under a virtual display: start-up, the panel and the
// chooser, the glass state, the activation policy and the global shortcuts.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>

#include "fake_watcher.h"
#include "held_key.h"
#include "shell_app_fixture.h"

#include "shell/commands.h"
#include "shell/context.h"
#include "shell/dispatch/dispatch.h"
#include "shell/startup.h"
#include "shell/tray.h"
#include "shell/windows.h"
#include "tavrin/base/process.h"
#include "webview_fixture.h"

extern const tavrin::desktop::AssetTable tavrin_page_assets;

namespace tavrin::shell {
namespace {

using namespace desktop::testing;
using desktop::ActivationPolicy;
namespace fs = std::filesystem;

class ShellWindowsTest : public testing::ShellAppTest {
 protected:
  // The services and the shortcut handler that run() gives the application.
  void configure(desktop::Builder& builder) override {
    builder.opener().http();
    builder.global_shortcuts(
        [](desktop::App& app, const desktop::Shortcut& fired, desktop::ShortcutState pressed) {
          on_global_shortcut(app, fired, pressed, record_shortcut(), pause_shortcut());
        });
  }

  Json js(const std::string& label, const std::string& body) {
    auto r = run_script(*app_, label, body);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    if (!r) return Json();
    auto parsed = parse_json(*r);
    return parsed ? *parsed : Json();
  }

  // Turns the loop until the script answers true in the window.
  bool until_js(const std::string& label, const std::string& body,
                std::chrono::milliseconds timeout = 60s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (app_->window(label)) {
        auto r = run_script(*app_, label, body, 10s);
        if (r && *r == "true") return true;
      }
      app_->iterate_until([] { return false; }, 50ms);
    }
    return false;
  }

  // The placeholder page has asked glass_active and set data-glass.
  bool page_ready(const std::string& label) {
    return until_js(label, "return document.documentElement.dataset.glass !== undefined;");
  }

  bool visible(const char* label) { return window_is_visible(*app_, label); }
};

// The page's tests compare the page's command table with the one the build wrote; that table must
// be the running application's registry, name for name and mode for mode.
TEST_F(ShellWindowsTest, TheBuildsCommandTableIsTheApplicationsRegistry) {
  start();
  std::ifstream file(TAVRIN_COMMAND_TABLE);
  ASSERT_TRUE(file) << TAVRIN_COMMAND_TABLE;
  const auto table = parse_json(std::string{std::istreambuf_iterator<char>(file), {}});
  ASSERT_TRUE(table && table->is_array()) << TAVRIN_COMMAND_TABLE;

  std::map<std::string, std::string> written;
  for (const Json& entry : *table) written[entry.at("name")] = entry.at("mode");
  std::map<std::string, std::string> registered;
  for (const auto& [name, mode] : registered_) registered[name] = mode_name(mode);
  EXPECT_FALSE(registered.empty());
  EXPECT_EQ(written, registered);
}

TEST_F(ShellWindowsTest, StartsWithMainHiddenItsGlassRecordedAndTheStatusItem) {
  AppState before_setup;
  EXPECT_EQ(*glass_active(before_setup, "main"), false);  // no glass state yet

  start();
  ASSERT_TRUE(page_ready("main"));
  ASSERT_NE(app_->window("main"), nullptr);
  EXPECT_FALSE(visible("main"));
  EXPECT_EQ(app_->activation_policy(), ActivationPolicy::Accessory);
  // A virtual display has no compositor: no glass, and the page styles itself for that.
  EXPECT_EQ(js("main", "return document.documentElement.dataset.glass;"), "off");
  ASSERT_TRUE(state_.glass);
  EXPECT_EQ(state_.glass->flags, (std::map<std::string, bool>{{"main", false}}));
  EXPECT_EQ(*glass_active(state_, "never-recorded"), false);
  desktop::TrayIcon* tray = app_->tray("tavrin");
  ASSERT_NE(tray, nullptr);
  EXPECT_EQ(tray->title(), "");
}

TEST_F(ShellWindowsTest, TheStatusItemRegistersWithThePanel) {
  testing::FakeWatcher watcher;  // the desktop panel's side
  if (!watcher.owns_name()) GTEST_SKIP() << "another status-notifier watcher runs on this bus";
  start();
  ASSERT_TRUE(app_->iterate_until([&] { return !watcher.item_path().empty(); }, 30s));
  std::optional<std::map<std::string, std::string>> item;
  watcher.read_item([&](auto properties) { item = std::move(properties); });
  ASSERT_TRUE(app_->iterate_until([&] { return item.has_value(); }, 30s));
  EXPECT_EQ((*item)["Id"], "tavrin");
  EXPECT_EQ((*item)["Title"], "Tavrin");
  EXPECT_EQ((*item)["Status"], "Active");
  // The icon: the stored glyph, written to a private folder the panel reads it from.
  const fs::path icon = fs::path((*item)["IconThemePath"]) / ((*item)["IconName"] + ".png");
  ASSERT_TRUE(fs::exists(icon)) << icon;
  EXPECT_EQ(fs::file_size(icon), tray_icon_png().size());
  EXPECT_EQ(fs::status(icon.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_FALSE((*item)["Menu"].empty());
  EXPECT_TRUE(app_->tray("tavrin")->connected());
}

TEST_F(ShellWindowsTest, MainIsShownByCommandsAndReopenAndOnlyHiddenByClosing) {
  start();
  ASSERT_TRUE(page_ready("main"));
  EXPECT_EQ(js("main", "return await __TAVRIN__.invoke('open_window');"), nullptr);
  EXPECT_TRUE(visible("main"));
  EXPECT_EQ(app_->activation_policy(), ActivationPolicy::Regular);

  // A close request hides the panel and keeps it.
  app_->window("main")->request_close();
  ASSERT_NE(app_->window("main"), nullptr);
  EXPECT_FALSE(visible("main"));
  EXPECT_EQ(app_->activation_policy(), ActivationPolicy::Accessory);

  // Launching the application again shows it.
  handle_run_event(*app_, desktop::RunEvent::Reopen);
  EXPECT_TRUE(visible("main"));
  EXPECT_EQ(app_->activation_policy(), ActivationPolicy::Regular);

  EXPECT_EQ(js("main", "return await __TAVRIN__.invoke('hide_window');"), nullptr);
  EXPECT_FALSE(visible("main"));
  EXPECT_EQ(app_->activation_policy(), ActivationPolicy::Accessory);
  // The page's own close() is the same close request.
  show_main_window(*app_);
  js("main", "await __TAVRIN__.window.close(); return true;");
  app_->iterate_until([&] { return !visible("main"); }, 30s);
  EXPECT_FALSE(visible("main"));
  EXPECT_NE(app_->window("main"), nullptr);
}

// Once the quit has begun the windows stay hidden, whatever asks for them: the page after a Stop,
// a second launch, the chooser.
TEST_F(ShellWindowsTest, NothingShowsAWindowOnceTheQuitHasBegun) {
  start();
  ASSERT_TRUE(page_ready("main"));
  app_->begin_exit();
  EXPECT_EQ(js("main", "return await __TAVRIN__.invoke('open_window');"), nullptr);
  handle_run_event(*app_, desktop::RunEvent::Reopen);
  EXPECT_FALSE(open_chooser(*app_, state_, OpenChooserArgs{"a1", "Harbour"}));
  app_->iterate_until([] { return false; }, 200ms);
  EXPECT_FALSE(visible("main"));
  EXPECT_FALSE(visible("chooser"));
}

TEST_F(ShellWindowsTest, ChooserOpensOnceRefreshesAndTellsMainWhenItCloses) {
  start();
  ASSERT_TRUE(page_ready("main"));
  EXPECT_EQ(*chooser_session(state_), nullptr);
  js("main",
     "window.__closed = 0; await __TAVRIN__.listen('chooser-closed', () => __closed++); return "
     "true;");

  // Through the dispatcher: open_chooser runs as a task and builds the window on the main thread.
  EXPECT_EQ(js("main",
               "return await __TAVRIN__.invoke('open_chooser', "
               "{artworkId: 'a1', title: 'Study', rememberedTitle: null});"),
            nullptr);
  desktop::Window* chooser = app_->window("chooser");
  ASSERT_NE(chooser, nullptr);
  EXPECT_TRUE(chooser->is_visible());
  EXPECT_EQ(app_->activation_policy(), ActivationPolicy::Regular);
  EXPECT_EQ(state_.glass->flags.at("chooser"), false);
  EXPECT_EQ(
      chooser_session(state_)->dump(),
      R"({"artworkId":"a1","title":"Study","rememberedApp":null,"rememberedTitle":null,"select":false})");
  ASSERT_TRUE(page_ready("chooser"));
  EXPECT_EQ(js("chooser", "return __TAVRIN__.window.label;"), "chooser");
  js("chooser",
     "window.__refreshed = 0; await __TAVRIN__.listen('chooser-refresh', () => __refreshed++); "
     "return true;");

  // A second call replaces the session and refreshes the same window.
  EXPECT_EQ(js("main",
               "return await __TAVRIN__.invoke('open_chooser', {artworkId: 'a2', "
               "title: 'Other', rememberedApp: 'Paint', select: true});"),
            nullptr);
  EXPECT_EQ(app_->window("chooser"), chooser);
  EXPECT_TRUE(until_js("chooser", "return __refreshed === 1;"));
  EXPECT_EQ(
      chooser_session(state_)->dump(),
      R"({"artworkId":"a2","title":"Other","rememberedApp":"Paint","rememberedTitle":null,"select":true})");
  Json seen = js("chooser", "return await __TAVRIN__.invoke('chooser_session');");
  EXPECT_EQ(seen["artworkId"], "a2");
  EXPECT_EQ(seen["select"], true);

  // Hiding the panel while the chooser is shown keeps the taskbar entry.
  EXPECT_EQ(js("main", "return await __TAVRIN__.invoke('hide_window');"), nullptr);
  EXPECT_EQ(app_->activation_policy(), ActivationPolicy::Regular);

  // Closing the chooser destroys it, tells main and drops the taskbar entry (main is hidden);
  // the session stays.
  chooser->request_close();
  EXPECT_EQ(app_->window("chooser"), nullptr);
  EXPECT_TRUE(until_js("main", "return __closed === 1;"));
  EXPECT_EQ(app_->activation_policy(), ActivationPolicy::Accessory);
  EXPECT_EQ((*chooser_session(state_))["artworkId"], "a2");

  // With the panel shown, closing a new chooser keeps the regular policy.
  show_main_window(*app_);
  ASSERT_TRUE(open_chooser(*app_, state_, OpenChooserArgs{"a3", "Third"}));
  ASSERT_NE(app_->window("chooser"), nullptr);
  app_->window("chooser")->request_close();
  EXPECT_EQ(app_->activation_policy(), ActivationPolicy::Regular);
  EXPECT_TRUE(until_js("main", "return __closed === 2;"));
}

TEST_F(ShellWindowsTest, TheChoosersPageSendsThePanelOnlyItsChoice) {
  start();
  ASSERT_TRUE(page_ready("main"));
  js("main",
     "window.__got = []; for (const e of ['tray-action', 'shortcut', 'chooser-confirm']) "
     "await __TAVRIN__.listen(e, (p) => __got.push(e)); return true;");
  ASSERT_TRUE(open_chooser(*app_, state_, OpenChooserArgs{"a1", "Study"}));
  ASSERT_TRUE(page_ready("chooser"));
  // A status-item action (the site in a browser) and a shortcut are refused; the choice goes.
  EXPECT_EQ(js("chooser", R"(
    const send = (f) => f().then(() => true, (e) => e);
    return [await send(() => __TAVRIN__.emitTo('main', 'tray-action', 'web')),
            await send(() => __TAVRIN__.emit('shortcut', 'record')),
            await send(() => __TAVRIN__.emitTo('main', 'chooser-confirm', {}))];)"),
            Json::array({"The window chooser may not send tray-action.",
                         "The window chooser may not send shortcut.", true}));
  EXPECT_TRUE(until_js("main", "return __got.length === 1;"));
  EXPECT_EQ(js("main", "return __got;"), Json::array({"chooser-confirm"}));
}

TEST_F(ShellWindowsTest, WithoutMainShowingItDoesNothing) {
  desktop::Context context = build_app_context(tavrin_page_assets);
  context.windows.clear();
  start(std::move(context), /*setup=*/false);
  app_->set_activation_policy(ActivationPolicy::Accessory);
  EXPECT_EQ(*open_window(*app_), nullptr);
  EXPECT_EQ(app_->activation_policy(), ActivationPolicy::Accessory);
}

TEST_F(ShellWindowsTest, ShortcutsReachThePageAndOneHeldElsewhereIsSkipped) {
  auto held = testing::HeldKey::control_alt_r();
  ASSERT_TRUE(held);
  start();  // start-up goes on although Control+Alt+R is taken
  ASSERT_TRUE(page_ready("main"));
  js("main",
     "window.__keys = []; await __TAVRIN__.listen('shortcut', (p) => __keys.push(p)); return "
     "true;");
  auto press = [](const char* keys) {
    auto r = run_process({"xdotool", "key", "--clearmodifiers", keys});
    ASSERT_TRUE(r && r->success()) << keys;
  };
  press("ctrl+alt+p");
  EXPECT_TRUE(until_js("main", "return __keys.length === 1;"));
  press("ctrl+alt+r");  // goes to the program that holds it
  press("ctrl+alt+p");
  EXPECT_TRUE(until_js("main", "return __keys.length === 2;"));
  EXPECT_EQ(js("main", "return __keys;"), Json::array({"pause", "pause"}));
}

}  // namespace
}  // namespace tavrin::shell
