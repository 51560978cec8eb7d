// The status item: an AppIndicator (StatusNotifierItem over D-Bus, falling back to a tray icon
// where no status-notifier host runs) with a menu built from plain data.
#include <libayatana-appindicator/app-indicator-enum-types.h>
#include <libayatana-appindicator/app-indicator.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "internal.h"

namespace tavrin::desktop {

bool detail::parse_accelerator(const std::string& text, guint& key, GdkModifierType& mods) {
  key = 0;
  mods = static_cast<GdkModifierType>(0);
  std::size_t start = 0;
  while (start <= text.size()) {
    auto plus = text.find('+', start);
    std::string part =
        text.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
    if (plus == std::string::npos) {
      key = gdk_keyval_from_name(part.c_str());
      if (key == GDK_KEY_VoidSymbol) key = 0;
      break;
    }
    if (part == "Ctrl" || part == "Control") {
      mods = static_cast<GdkModifierType>(mods | GDK_CONTROL_MASK);
    } else if (part == "Alt" || part == "Option") {
      mods = static_cast<GdkModifierType>(mods | GDK_MOD1_MASK);
    } else if (part == "Shift") {
      mods = static_cast<GdkModifierType>(mods | GDK_SHIFT_MASK);
    } else if (part == "Super" || part == "Cmd" || part == "Command") {
      mods = static_cast<GdkModifierType>(mods | GDK_SUPER_MASK);
    } else {
      return false;
    }
    start = plus + 1;
  }
  return key != 0;
}

namespace {

struct ItemData {
  TrayIcon::Impl* tray;
  std::string id;
  bool checked;
};

void on_activate(GtkMenuItem* item, gpointer data) {
  auto* d = static_cast<ItemData*>(data);
  if (GTK_IS_CHECK_MENU_ITEM(item)) {
    // Check marks come from the menu's data alone: undo GTK's own toggle.
    g_signal_handlers_block_by_func(item, reinterpret_cast<gpointer>(on_activate), data);
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), d->checked);
    g_signal_handlers_unblock_by_func(item, reinterpret_cast<gpointer>(on_activate), data);
  }
  TrayIcon::Impl* tray = d->tray;
  if (!tray->spec.on_menu_event) return;
  tray->app->gated([tray, id = d->id] { tray->spec.on_menu_event(*tray->app->self, id); });
}

GtkWidget* build_menu(const Menu& items, TrayIcon::Impl* tray) {
  GtkWidget* menu = gtk_menu_new();
  for (const MenuItem& entry : items) {
    GtkWidget* item = nullptr;
    switch (entry.kind) {
      case MenuItem::Kind::Separator:
        item = gtk_separator_menu_item_new();
        break;
      case MenuItem::Kind::Submenu:
        // Texts are shown as given: no mnemonics.
        item = gtk_menu_item_new_with_label(entry.text.c_str());
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), build_menu(entry.items, tray));
        break;
      case MenuItem::Kind::Item:
      case MenuItem::Kind::Check: {
        item = entry.kind == MenuItem::Kind::Check
                   ? gtk_check_menu_item_new_with_label(entry.text.c_str())
                   : gtk_menu_item_new_with_label(entry.text.c_str());
        if (entry.kind == MenuItem::Kind::Check) {
          gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry.checked);
        }
        guint key = 0;
        GdkModifierType mods;
        if (!entry.accelerator.empty() && detail::parse_accelerator(entry.accelerator, key, mods)) {
          GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
          if (GTK_IS_ACCEL_LABEL(label))
            gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, mods);
        }
        // Only leaf items act: a submenu's own item would also fire when it opens.
        g_signal_connect_data(
            item, "activate", G_CALLBACK(on_activate), new ItemData{tray, entry.id, entry.checked},
            [](gpointer p, GClosure*) { delete static_cast<ItemData*>(p); },
            static_cast<GConnectFlags>(0));
        break;
      }
    }
    gtk_widget_set_name(item, entry.id.c_str());
    gtk_widget_set_sensitive(item, entry.enabled);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);
  return menu;
}

// Shows the menu under the icon, as the indicator library's own fallback does for both buttons.
void popup_indicator_menu(GtkStatusIcon* icon, AppIndicator* indicator) {
  GtkMenu* menu = app_indicator_get_menu(indicator);
  if (!menu) return;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_menu_popup(menu, nullptr, nullptr, gtk_status_icon_position_menu, icon, 1,
                 gtk_get_current_event_time());
  G_GNUC_END_IGNORE_DEPRECATIONS
}

// The tray icon where no status-notifier host is on the session bus (a bare X session, the tray
// of tools/run's virtual display). It is shown as it is made and never named or hidden: GTK makes
// a shown tray icon's window anew to name or hide it, the new window inherits the old one's
// pending size request, and its updates are then thawed once more than they were frozen (GDK's
// "gdk_window_thaw_toplevel_updates" assertion as the tray maps it). The library's own fallback
// names its icon after making it; unnamed, the window's class stays the application's own. Image
// and visibility are set once: this status item changes neither after it is made. The library's
// unfallback (hide, then release) serves this icon too.
GtkStatusIcon* status_icon_fallback(AppIndicator* indicator) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GtkStatusIcon* icon = gtk_status_icon_new();
  if (const gchar* title = app_indicator_get_title(indicator))
    gtk_status_icon_set_title(icon, title);
  const gchar* name = app_indicator_get_icon(indicator);
  const gchar* folder = app_indicator_get_icon_theme_path(indicator);
  if (name && *name && folder) {
    const auto file = std::filesystem::path(folder) / (std::string(name) + ".png");
    gtk_status_icon_set_from_file(icon, file.c_str());
  }
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_signal_connect(icon, "activate", G_CALLBACK(+[](GtkStatusIcon* icon, gpointer indicator) {
                     popup_indicator_menu(icon, APP_INDICATOR(indicator));
                   }),
                   indicator);
  g_signal_connect(icon, "popup-menu",
                   G_CALLBACK(+[](GtkStatusIcon* icon, guint, guint, gpointer indicator) {
                     popup_indicator_menu(icon, APP_INDICATOR(indicator));
                   }),
                   indicator);
  return icon;
}

// The indicator with the fallback above in place of the library's.
struct TavrinIndicator {
  AppIndicator parent;
};
struct TavrinIndicatorClass {
  AppIndicatorClass parent_class;
};
G_DEFINE_TYPE(TavrinIndicator, tavrin_indicator, APP_INDICATOR_TYPE)
void tavrin_indicator_class_init(TavrinIndicatorClass* klass) {
  APP_INDICATOR_CLASS(klass)->fallback = status_icon_fallback;
}
void tavrin_indicator_init(TavrinIndicator*) {}

// app_indicator_new for that indicator.
AppIndicator* new_indicator(const char* id, const char* icon_name) {
  auto* categories =
      static_cast<GEnumClass*>(g_type_class_ref(APP_INDICATOR_TYPE_INDICATOR_CATEGORY));
  const GEnumValue* category =
      g_enum_get_value(categories, APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  auto* indicator = APP_INDICATOR(g_object_new(tavrin_indicator_get_type(), "id", id, "category",
                                               category ? category->value_nick : nullptr,
                                               "icon-name", icon_name, nullptr));
  g_type_class_unref(categories);
  return indicator;
}

}  // namespace

TrayIcon::TrayIcon(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

TrayIcon::~TrayIcon() {
  if (impl_->indicator) {
    g_signal_handlers_disconnect_by_data(impl_->indicator, impl_.get());
    g_object_unref(impl_->indicator);
  }
  if (impl_->menu) g_object_unref(impl_->menu);
  if (!impl_->icon_file.empty()) {
    std::error_code ec;
    std::filesystem::remove(impl_->icon_file, ec);
  }
}

const std::string& TrayIcon::id() const {
  return impl_->spec.id;
}
const std::string& TrayIcon::title() const {
  return impl_->title;
}
bool TrayIcon::connected() const {
  return impl_->connected;
}

void TrayIcon::hide() {
  if (impl_->indicator) {
    app_indicator_set_status(APP_INDICATOR(impl_->indicator), APP_INDICATOR_STATUS_PASSIVE);
  }
}

std::expected<void, std::string> TrayIcon::set_menu(const Menu& menu) {
  GtkWidget* built = build_menu(menu, impl_.get());
  if (!built) return std::unexpected("the menu could not be built");
  g_object_ref_sink(built);
  app_indicator_set_menu(APP_INDICATOR(impl_->indicator), GTK_MENU(built));
  if (impl_->menu) g_object_unref(impl_->menu);
  impl_->menu = built;
  return {};
}

void TrayIcon::set_title(const std::string& title) {
  impl_->title = title;
  app_indicator_set_label(APP_INDICATOR(impl_->indicator), title.c_str(), "");
}

std::expected<TrayIcon*, std::string> App::create_tray(TraySpec spec) {
  Impl& a = *impl_;
  if (spec.id.empty()) return std::unexpected("a status item needs an id");
  if (tray(spec.id)) return std::unexpected("a status item " + spec.id + " exists already");

  auto impl = std::make_unique<TrayIcon::Impl>();
  impl->app = &a;
  impl->spec = std::move(spec);
  const TraySpec& s = impl->spec;

  // The indicator takes its icon from a file: the PNG goes to a private runtime folder.
  std::string icon_name;
  std::filesystem::path icon_dir;
  if (!s.icon_png.empty()) {
    detail::GObj<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
    GError* error = nullptr;
    bool decoded =
        loader &&
        gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(s.icon_png.data()),
                                s.icon_png.size(), &error) &&
        gdk_pixbuf_loader_close(loader.get(), &error) && gdk_pixbuf_loader_get_pixbuf(loader.get());
    g_clear_error(&error);
    if (!decoded) return std::unexpected("the status-item icon could not be decoded");
    icon_dir = std::filesystem::path(g_get_user_runtime_dir()) / a.context.identifier;
    std::error_code ec;
    std::filesystem::create_directories(icon_dir, ec);
    const std::string stem = "tray-" + s.id + "-" + std::to_string(::getpid());
    const auto file = icon_dir / (stem + ".png");
    if (!ec && ::chmod(icon_dir.c_str(), 0700) == 0) {
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out.write(s.icon_png.data(), static_cast<std::streamsize>(s.icon_png.size()));
      if (out.good()) {
        icon_name = stem;
        impl->icon_file = file;
      }
    }
    // Otherwise the item goes without an icon.
  }

  AppIndicator* indicator = new_indicator(s.id.c_str(), icon_name.c_str());
  if (!indicator) return std::unexpected("the status item could not be created");
  impl->indicator = G_OBJECT(indicator);
  if (!icon_name.empty()) {
    app_indicator_set_icon_theme_path(indicator, icon_dir.c_str());
    app_indicator_set_icon_full(indicator, icon_name.c_str(), s.tooltip.c_str());
  }
  app_indicator_set_title(indicator, s.tooltip.c_str());
  g_signal_connect(indicator, "connection-changed",
                   G_CALLBACK(+[](AppIndicator*, gboolean connected, gpointer p) {
                     static_cast<TrayIcon::Impl*>(p)->connected = connected;
                   }),
                   impl.get());
  auto* icon = new TrayIcon(std::move(impl));
  a.trays.emplace_back(icon);
  if (auto r = icon->set_menu(icon->impl_->spec.menu); !r) {
    a.trays.pop_back();
    return std::unexpected(r.error());
  }
  icon->set_title(icon->impl_->spec.title);
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  return icon;
}

TrayIcon* App::tray(std::string_view id) {
  for (auto& t : impl_->trays) {
    if (t->id() == id) return t.get();
  }
  return nullptr;
}

}  // namespace tavrin::desktop
