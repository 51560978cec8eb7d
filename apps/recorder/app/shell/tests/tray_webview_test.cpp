// The status item under a virtual display and a session bus: the page sets its menu and title, and
// a panel's clicks on the exported menu come back to the page.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include "fake_watcher.h"
#include "shell_app_fixture.h"

#include "shell/commands.h"
#include "shell/context.h"
#include "shell/dispatch/dispatch.h"
#include "shell/startup.h"
#include "shell/tray.h"
#include "shell/windows.h"
#include "webview_fixture.h"

extern const tavrin::desktop::AssetTable tavrin_page_assets;

namespace tavrin::shell {
namespace {

using namespace desktop::testing;
namespace fs = std::filesystem;

// The selected artwork's id: the model marks it selected, so its entry shows checked, and a click
// on that entry must come back to the page as "record:" followed by this id.
constexpr const char* kA = "0f8fad5b-d9cb-469f-a165-70867728950e";

// The exported menu as a panel reads it: one line per entry (submenu entries indented), "-" for a
// separator, "off" for a disabled entry, [x] or [ ] before a check item; and the entries' numbers.
struct Layout {
  // Entry lines in menu order, depth first; the root itself adds no line.
  std::vector<std::string> lines;
  // Keyed by the label as exported, so "Harbour_1" is found as "Harbour__1"; separators get no
  // key, and a repeated label keeps the last entry's id.
  std::map<std::string, gint32> ids;
};

// Reads one layout node of the form (id, properties, children), where each child is a node boxed
// in a variant, and recurses into the children with two more spaces of indent.
void walk(GVariant* node, const std::string& indent, bool root, Layout& out) {
  gint32 id = 0;
  GVariant* props = nullptr;
  GVariant* children = nullptr;
  // The @ conversions hand back new references to the property dict and the child array; both are
  // released only at the end, because the "&s" lookups below borrow strings from props.
  g_variant_get(node, "(i@a{sv}@av)", &id, &props, &children);
  std::string child_indent = indent;
  if (!root) {
    const gchar* type = nullptr;
    // A property the node leaves out keeps its default: no type counts as a plain entry, no label
    // as "", an entry is enabled unless it says otherwise, and an unchecked state is 0.
    const gchar* label = "";
    const gchar* toggle = nullptr;
    gboolean enabled = TRUE;
    gint32 state = 0;
    g_variant_lookup(props, "type", "&s", &type);
    g_variant_lookup(props, "label", "&s", &label);
    g_variant_lookup(props, "toggle-type", "&s", &toggle);
    g_variant_lookup(props, "enabled", "b", &enabled);
    g_variant_lookup(props, "toggle-state", "i", &state);
    std::string line = indent;
    if (g_strcmp0(type, "separator") == 0) {
      line += "-";
    } else {
      // Only toggle-state 1 is drawn as checked; 0 or any other value gives "[ ]".
      if (g_strcmp0(toggle, "checkmark") == 0) line += state == 1 ? "[x] " : "[ ] ";
      line += label;
      if (!enabled) line += " off";
      out.ids[label] = id;
    }
    out.lines.push_back(line);
    // The root passes its own indent on unchanged, so top-level entries carry no indent and a
    // submenu's entries carry two spaces.
    child_indent += "  ";
  }
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    // The child value is the boxing variant and the unboxed node is a second reference; both are
    // released after the recursion.
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    walk(child, child_indent, false, out);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(props);
  g_variant_unref(children);
}

class TrayWebviewTest : public testing::ShellAppTest {
 protected:
  // Runs the body in the main window; if the script fails, or its answer is not JSON, this gives a
  // null Json, and only the script failure is reported.
  Json js(const std::string& body) {
    auto r = run_script(*app_, "main", body);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    if (!r) return Json();
    auto parsed = parse_json(*r);
    return parsed ? *parsed : Json();
  }

  // Polls every 50ms for up to 60s, giving each run 10s; only the exact text "true" counts as
  // done.
  bool until_js(const std::string& body) {
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto r = run_script(*app_, "main", body, 10s);
      if (r && *r == "true") return true;
      app_->iterate_until([] { return false; }, 50ms);
    }
    return false;
  }

  // Calls the exported menu's method and turns the loop until it answers.
  GVariant* call_menu(const std::string& sender, const std::string& path, const char* method,
                      GVariant* parameters) {
    // Filled in by the reply callback; the caller turns the application's loop so that the reply
    // can arrive.
    struct Result {
      bool done = false;
      GVariant* reply = nullptr;
    } result;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    g_dbus_connection_call(
        bus, sender.c_str(), path.c_str(), "com.canonical.dbusmenu", method, parameters, nullptr,
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
        +[](GObject* source, GAsyncResult* r, gpointer p) {
          auto* out = static_cast<Result*>(p);
          // A failed or timed-out call leaves reply null, which callers check for.
          out->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), r, nullptr);
          out->done = true;
        },
        &result);
    // Waits up to 30s, longer than the call's own 10s timeout.
    app_->iterate_until([&] { return result.done; }, 30s);
    g_object_unref(bus);
    return result.reply;
  }

  Layout layout(const std::string& sender, const std::string& path) {
    Layout out;
    const gchar* none[] = {nullptr};
    // Parent id 0 is the root, depth -1 asks for every level, and the empty name list asks for all
    // properties.
    GVariant* reply = call_menu(sender, path, "GetLayout", g_variant_new("(ii^as)", 0, -1, none));
    EXPECT_NE(reply, nullptr);
    if (!reply) return out;
    GVariant* node = nullptr;
    guint32 revision = 0;
    // The revision is read but not used.
    g_variant_get(reply, "(u@(ia{sv}av))", &revision, &node);
    walk(node, "", true, out);
    g_variant_unref(node);
    g_variant_unref(reply);
    return out;
  }

  void click(const std::string& sender, const std::string& path, gint32 id) {
    // A "clicked" event carries an int32 0 as its data and a timestamp of 0.
    GVariant* reply = call_menu(sender, path, "Event",
                                g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    ASSERT_NE(reply, nullptr);
    g_variant_unref(reply);
  }
};

TEST_F(TrayWebviewTest, ThePageSetsTheMenuAndTitleAndClicksComeBack) {
  testing::FakeWatcher watcher;
  start();
  // The page sets data-glass once it has started, so its script bridge is ready.
  ASSERT_TRUE(until_js("return document.documentElement.dataset.glass !== undefined;"));
  desktop::TrayIcon* tray = main_tray_icon(*app_);
  ASSERT_NE(tray, nullptr);

  EXPECT_EQ(js("return await __TAVRIN__.invoke('set_tray_label', {label: 'Rec \u00b7 0:12'});"),
            nullptr);
  EXPECT_EQ(tray->title(), "Rec \u00b7 0:12");
  // An empty label clears the title.
  EXPECT_EQ(js("return await __TAVRIN__.invoke('set_tray_label', {label: ''});"), nullptr);
  EXPECT_EQ(tray->title(), "");

  // The "extra" field and the entry with id 'x' are accepted without error, and the layout below
  // shows no entry for 'x'.
  const std::string model = std::string("{selectedId: '") + kA + "', artworks: [{id: '" + kA +
                            "', title: 'Harbour_1'}, {id: 'x', title: 'Bad'}], notes: ['Upload " +
                            "failed'], extra: 1}";
  EXPECT_EQ(js("return await __TAVRIN__.invoke('set_tray_menu', {model: " + model + "});"),
            nullptr);
  // A model of the wrong shape is the dispatcher's argument error; the menu stays.
  Json refused =
      js("try { await __TAVRIN__.invoke('set_tray_menu', {model: {artworks: 5}}); return null; } "
         "catch (e) { return String(e); }");
  EXPECT_TRUE(refused.is_string());

  // Placed after the command checks, so they still run when the bus already has a watcher.
  if (!watcher.owns_name()) GTEST_SKIP() << "another status-notifier watcher runs on this bus";
  ASSERT_TRUE(app_->iterate_until([&] { return !watcher.item_path().empty(); }, 30s));
  std::optional<std::map<std::string, std::string>> item;
  watcher.read_item([&](auto properties) { item = std::move(properties); });
  ASSERT_TRUE(app_->iterate_until([&] { return item.has_value(); }, 30s));
  // The watcher supplies the item's bus name, and the item's Menu property gives the object path
  // of its exported menu.
  const std::string sender = watcher.item_sender(), menu = (*item)["Menu"];
  ASSERT_FALSE(menu.empty());

  // Texts are shown as given: the exported label doubles the underscore, so that the panel takes
  // it for no access key.
  Layout shown = layout(sender, menu);
  // The note becomes a disabled entry, and Harbour_1 is checked because it is the selected
  // artwork.
  EXPECT_EQ(shown.lines,
            (std::vector<std::string>{"Open Tavrin", "-", "Record", "  New artwork\u2026", "  -",
                                      "  [x] Harbour__1", "Change screen", "-", "Upload failed off",
                                      "-", "Manage library", "-", "Quit Tavrin"}));

  js("window.__actions = []; await __TAVRIN__.listen('tray-action', (p) => __actions.push(p)); "
     "return true;");
  // Manage library reaches the page as "web" and leaves main hidden; the two record entries then
  // show main.
  click(sender, menu, shown.ids.at("Manage library"));
  EXPECT_TRUE(until_js("return __actions.length === 1;"));
  EXPECT_FALSE(window_is_visible(*app_, "main"));
  click(sender, menu, shown.ids.at("Harbour__1"));
  click(sender, menu, shown.ids.at("New artwork\u2026"));
  EXPECT_TRUE(until_js("return __actions.length === 3;"));
  EXPECT_TRUE(window_is_visible(*app_, "main"));
  EXPECT_EQ(js("return __actions;"), Json::array({"web", std::string("record:") + kA, "new"}));
  // The check mark stays as the model says, whatever the click did to it.
  EXPECT_EQ(layout(sender, menu).lines, shown.lines);
}

TEST_F(TrayWebviewTest, WithoutAStatusItemTheCommandsChangeNothing) {
  // A context with no windows and no setup, so no status item is made.
  desktop::Context context = build_app_context(tavrin_page_assets);
  context.windows.clear();
  start(std::move(context), /*setup=*/false);
  ASSERT_EQ(main_tray_icon(*app_), nullptr);
  EXPECT_EQ(set_tray_label(*app_, "Rec"), Json(nullptr));
  EXPECT_EQ(set_tray_menu(*app_, TrayModel{}), Json(nullptr));
  EXPECT_EQ(main_tray_icon(*app_), nullptr);
}

}  // namespace
}  // namespace tavrin::shell
