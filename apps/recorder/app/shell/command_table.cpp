// tavrin-command-table: writes the application's command table, every command the application
// registers with its mode (CommandRegistry::table), to the file named by its one argument. The
// build runs it, so the page's tests compare the page's command table with the registry itself.
//
// The registrations need the application they run in, so this builds one, without windows and
// with its web data in a temporary folder; it needs an X display (the build gives it a private
// one) but starts no page and runs no command.
#include <cstdio>
#include <string>

#include "shell/commands.h"
#include "shell/context.h"
#include "shell/state.h"
#include "tavrin/base/files.h"
#include "tavrin/base/json.h"

extern const tavrin::desktop::AssetTable tavrin_page_assets;

namespace {

int fail(const std::string& text) {
  std::fprintf(stderr, "tavrin-command-table: %s\n", text.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tavrin;
  if (argc != 2) return fail("usage: tavrin-command-table OUTPUT.json");

  const auto web_data = TemporaryFolder::create("tavrin-command-table.");
  if (!web_data) return fail("no temporary folder for the web data");
  desktop::Context context = shell::build_app_context(tavrin_page_assets);
  context.windows.clear();
  desktop::Builder builder;
  builder.single_instance(false);
  builder.data_dirs(web_data->path() / "data", web_data->path() / "cache");
  auto app = builder.build(std::move(context));
  if (!app) return fail("the application could not be built: " + app.error());

  shell::AppState state;
  shell::CommandRegistry registry;
  shell::register_app_commands(registry, **app, state);
  const auto text = write_json(registry.table());
  if (!text) return fail(text.error());
  if (auto written = write_file_atomic(argv[1], *text + "\n"); !written)
    return fail(written.error());
  return 0;
}
