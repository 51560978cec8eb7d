// The application as run() assembles it, on the real desktop layer with the placeholder page, in
// a private home folder: the fixture of the shell's tests under a virtual display.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "shell/commands.h"
#include "shell/context.h"
#include "shell/dispatch/dispatch.h"
#include "shell/startup.h"
#include "shell/tray.h"
#include "webview_fixture.h"

extern const tavrin::desktop::AssetTable tavrin_page_assets;

namespace tavrin::shell::testing {

class ShellAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
    home_.emplace();
  }
  void TearDown() override {
    dispatcher_.reset();
    app_.reset();
    // The web processes may still be writing their last files while they end: what they leave
    // behind in the temporary home is not the test's business.
    home_.reset();
  }

  // What a test's application has on top of the commands and the setup (services, handlers).
  virtual void configure(desktop::Builder&) {}

  void start(desktop::Context context = build_app_context(tavrin_page_assets), bool setup = true) {
    desktop::Builder builder;
    builder.single_instance(false);
    configure(builder);
    if (setup) {
      builder.setup([this](desktop::App& app) {
        return setup_app(app, state_, record_shortcut(), pause_shortcut());
      });
    }
    builder.invoke_handler([this](desktop::Invoke call) {
      return dispatcher_ && invoke_handler(*dispatcher_, std::move(call));
    });
    auto built = builder.build(std::move(context));
    ASSERT_TRUE(built) << built.error();
    app_ = std::move(*built);
    CommandRegistry registry;
    register_app_commands(registry, *app_, state_);
    for (const std::string& name : registry.names()) registered_[name] = registry.find(name)->mode;
    dispatcher_ = std::make_unique<Dispatcher>(std::move(registry), app_->runtime());
    ASSERT_TRUE(app_->start(handle_run_event));
  }

  std::optional<desktop::testing::PrivateHome> home_;
  AppState state_;
  std::unique_ptr<desktop::App> app_;
  std::unique_ptr<Dispatcher> dispatcher_;
  std::map<std::string, Mode> registered_;  // the application's commands, by name
};

}  // namespace tavrin::shell::testing
