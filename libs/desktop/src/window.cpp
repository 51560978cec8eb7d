// Web-view windows: the GTK window and its web view, as platform calls only. What a page asks of
// the application goes to the bridge (bridge.cpp); the answers and events come back through here.
#include <gdk/gdkx.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "internal.h"
#include "tavrin/base/text.h"

namespace tavrin::desktop {

using detail::GObj;
using detail::kPageOrigin;
using detail::ReplyRef;

namespace {

// The ground of every web view: the panel's dark colour, so no white flashes before the page
// paints. The glass effect tints with the same colour, translucent.
constexpr GdkRGBA kWindowBackground{24 / 255.0, 24 / 255.0, 27 / 255.0, 1.0};
constexpr double kGlassTintAlpha = 0.72;

bool own_document(std::string_view uri) {
  return uri_has_origin(uri, kPageOrigin) || uri == "about:blank" || uri == "about:srcdoc";
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto* w = static_cast<Window::Impl*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // Nothing is downloaded: a response the view cannot show is dropped.
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  auto* navigation = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(navigation));
  const std::string target = uri ? uri : "";
  // Frames, iframes included, show only the application's own page: no other document ever runs
  // where the bridge could reach it.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && own_document(target)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  // A link that the user follows out of the page opens in the browser instead.
  const bool clicked = webkit_navigation_action_get_navigation_type(navigation) ==
                       WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  if (clicked && webkit_navigation_action_is_user_gesture(navigation) && w->app->options.opener &&
      opener_url_allowed(target, w->app->context.opener_schemes)) {
    detail::open_with_system(*w->app, target);
  }
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;  // the page never opens windows of its own
}

gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

// The page's process crashed or was killed: bring the page back. A process that ends again soon
// after it was brought back is brought back after a pause that doubles each time (up to a minute):
// a page whose process cannot start at all (no GL display, for one) would otherwise be started
// again at once, without end.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  auto* w = static_cast<Window::Impl*>(data);
  constexpr std::chrono::seconds kSoon{10};
  constexpr std::chrono::seconds kLongestPause{60};
  const auto now = std::chrono::steady_clock::now();
  w->quick_ends = now - w->last_reload < kSoon ? w->quick_ends + 1 : 0;
  if (w->reload_source != 0) return;  // a reload is already waiting
  if (w->quick_ends == 0) {
    std::fprintf(stderr, "tavrin: the page's process ended; reloading\n");
    w->reload();
    return;
  }
  const auto pause =
      std::min(std::chrono::seconds(1L << std::min(w->quick_ends - 1, 6)), kLongestPause);
  std::fprintf(stderr, "tavrin: the page's process ended again; reloading in %lld s\n",
               static_cast<long long>(pause.count()));
  w->reload_source = g_timeout_add_seconds(
      static_cast<guint>(pause.count()),
      +[](gpointer p) -> gboolean {
        auto* impl = static_cast<Window::Impl*>(p);
        impl->reload_source = 0;
        impl->reload();
        return G_SOURCE_REMOVE;
      },
      w);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto* w = static_cast<Window::Impl*>(data);
  ReplyRef ref(webkit_script_message_reply_ref(reply));
  // The message's value belongs to WebKit's context of the moment: read at once, never kept.
  std::string text;
  if (jsc_value_is_string(value)) {
    char* s = jsc_value_to_string(value);
    text = s ? s : "";
    g_free(s);
  }
  const char* uri = webkit_web_view_get_uri(w->view);
  w->app->handle_message(w, uri ? uri : "", text, std::move(ref));
  return TRUE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<Window::Impl*>(data);
  WindowEvent event{WindowEvent::Kind::CloseRequested};
  if (w->listener) w->listener(event);
  return event.prevent_close ? TRUE : FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<Window::Impl*>(data);
  w->app->window_destroyed(w);
}

gboolean draw_glass_tint(GtkWidget*, cairo_t* cr, gpointer) {
  // X11 has no blur behind windows: a dark translucent tint keeps the page readable.
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, kWindowBackground.red, kWindowBackground.green, kWindowBackground.blue,
                        kGlassTintAlpha);
  cairo_paint(cr);
  cairo_restore(cr);
  return FALSE;
}

// WebKit zooms the page by the screen's font resolution over 96 dpi (the desktop's text scale,
// GDK_DPI_SCALE): a window grows by as much to keep the page's layout at its size in CSS pixels.
double page_zoom(GtkWidget* window) {
  GdkScreen* screen = gtk_widget_get_screen(window);
  const double dpi = screen ? gdk_screen_get_resolution(screen) : -1;
  return dpi > 0 ? dpi / 96.0 : 1.0;
}

// The monitor the window lies on; before it was first shown (it has no GDK window yet), the one a
// centred window goes to (under the pointer).
GdkMonitor* monitor_of(GtkWidget* window) {
  GdkDisplay* display = gtk_widget_get_display(window);
  if (GdkWindow* gdk = gtk_widget_get_window(window)) {
    return gdk_display_get_monitor_at_window(display, gdk);
  }
  GdkSeat* seat = gdk_display_get_default_seat(display);
  if (GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr) {
    gint x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    if (GdkMonitor* under = gdk_display_get_monitor_at_point(display, x, y)) return under;
  }
  if (GdkMonitor* primary = gdk_display_get_primary_monitor(display)) return primary;
  return gdk_display_get_n_monitors(display) > 0 ? gdk_display_get_monitor(display, 0) : nullptr;
}

int overlap(int a, int a_size, int b, int b_size) {
  return std::max(0, std::min(a + a_size, b + b_size) - std::max(a, b));
}

// The window's size, its minimum and its frame never exceed the work area of the monitor it is
// on (in logical pixels, docks kept off: work_area.cpp): a screen of 960 × 540 at scale 2 cannot
// hold the size a page asks for. Shown again mostly off that area, the window comes back wholly
// onto it, as near as it can to where it was; a window mostly on it stays where the user put it.
void fit_to_screen(GtkWidget* window, const WindowSpec& spec) {
  GtkWindow* gw = GTK_WINDOW(window);
  GdkMonitor* monitor = monitor_of(window);
  if (!monitor) return;
  const GdkRectangle area = detail::work_area(monitor);
  if (area.width <= 0 || area.height <= 0) return;
  // The window manager's frame, known once the window was shown, takes room of its own.
  GdkWindow* gdk = gtk_widget_get_window(window);
  // Both as the X server has them now: a resize whose configure event has not arrived yet counts.
  GdkRectangle frame{};
  int width = 0, height = 0, frame_w = 0, frame_h = 0;
  if (gdk) {
    gdk_window_get_frame_extents(gdk, &frame);
    gdk_window_get_geometry(gdk, nullptr, nullptr, &width, &height);
    frame_w = std::max(0, frame.width - width);
    frame_h = std::max(0, frame.height - height);
  }
  const int room_w = std::max(1, area.width - frame_w);
  const int room_h = std::max(1, area.height - frame_h);
  const double zoom = page_zoom(window);
  auto scaled = [zoom](int v) { return static_cast<int>(std::lround(v * zoom)); };
  if (spec.min_width > 0 || spec.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = std::min(scaled(spec.min_width), room_w);
    hints.min_height = std::min(scaled(spec.min_height), room_h);
    gtk_window_set_geometry_hints(gw, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (!gdk) {
    const int first_w = std::min(scaled(spec.width), room_w);
    const int first_h = std::min(scaled(spec.height), room_h);
    gtk_window_set_default_size(gw, first_w, first_h);
    // GTK places a new window within the work area as GDK has it, the whole monitor where the
    // docks' strips were kept off above: it goes within the room they leave instead.
    GdkRectangle whole{};
    gdk_monitor_get_workarea(monitor, &whole);
    if (!gdk_rectangle_equal(&area, &whole)) {
      gtk_window_move(gw, area.x + (spec.centered ? (area.width - first_w) / 2 : 0),
                      area.y + (spec.centered ? (area.height - first_h) / 2 : 0));
    }
    return;
  }
  if (width > room_w || height > room_h) {
    gtk_window_resize(gw, std::min(width, room_w), std::min(height, room_h));
  }
  const int outer_w = std::min(width, room_w) + frame_w;
  const int outer_h = std::min(height, room_h) + frame_h;
  const long inside = static_cast<long>(overlap(frame.x, outer_w, area.x, area.width)) *
                      overlap(frame.y, outer_h, area.y, area.height);
  if (2 * inside >= static_cast<long>(outer_w) * outer_h) {
    // GTK maps a hidden window again where it last asked for it, not where it was left.
    if (!gtk_widget_get_visible(window)) gtk_window_move(gw, frame.x, frame.y);
    return;
  }
  gtk_window_move(gw, std::clamp(frame.x, area.x, std::max(area.x, area.x + area.width - outer_w)),
                  std::clamp(frame.y, area.y, std::max(area.y, area.y + area.height - outer_h)));
}

void set_prefer_dark(App::Impl* a, Theme theme) {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  gboolean dark = theme == Theme::Dark;
  if (theme == Theme::System) dark = a->initial_prefer_dark.value_or(FALSE);
  g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Window

Window::Window(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

void Window::Impl::reload() {
  last_reload = std::chrono::steady_clock::now();
  webkit_web_view_reload(view);
}

Window::~Window() {
  if (impl_->reload_source != 0) g_source_remove(impl_->reload_source);
  if (impl_->window) {
    g_signal_handlers_disconnect_by_data(impl_->window, impl_.get());
    if (!impl_->destroyed) gtk_widget_destroy(impl_->window);
    g_object_unref(impl_->window);
  }
  if (impl_->content) g_signal_handlers_disconnect_by_data(impl_->content.get(), impl_.get());
}

const std::string& Window::label() const {
  return impl_->spec.label;
}

void Window::show() {
  if (impl_->destroyed) return;
  fit_to_screen(impl_->window, impl_->spec);
  gtk_widget_show(impl_->window);
}
void Window::hide() {
  if (!impl_->destroyed) gtk_widget_hide(impl_->window);
}
void Window::unminimize() {
  if (!impl_->destroyed) gtk_window_deiconify(GTK_WINDOW(impl_->window));
}
void Window::focus() {
  if (!impl_->destroyed) gtk_window_present(GTK_WINDOW(impl_->window));
}
bool Window::is_visible() const {
  return !impl_->destroyed && gtk_widget_get_visible(impl_->window);
}
void Window::request_close() {
  if (impl_->destroyed) return;
  WindowEvent event{WindowEvent::Kind::CloseRequested};
  if (impl_->listener) impl_->listener(event);
  if (!event.prevent_close) gtk_widget_destroy(impl_->window);
}
void Window::set_theme(Theme theme) {
  set_prefer_dark(impl_->app, theme);
}

namespace {

// The last press of the primary button on a view, kept on the view: a move the page asks for
// starts from that press's place and time.
struct PrimaryPress {
  guint32 time = GDK_CURRENT_TIME;
  int x_root = 0;
  int y_root = 0;
};
constexpr char kPrimaryPress[] = "tavrin-primary-press";

gboolean on_button_press(GtkWidget* view, GdkEventButton* event, gpointer) {
  if (event->type == GDK_BUTTON_PRESS && event->button == GDK_BUTTON_PRIMARY) {
    auto* press = static_cast<PrimaryPress*>(g_object_get_data(G_OBJECT(view), kPrimaryPress));
    if (!press) {
      press = new PrimaryPress;
      g_object_set_data_full(
          G_OBJECT(view), kPrimaryPress, press,
          +[](gpointer p) { delete static_cast<PrimaryPress*>(p); });
    }
    *press = {event->time, static_cast<int>(event->x_root), static_cast<int>(event->y_root)};
  }
  return FALSE;  // the page gets the press as well
}

}  // namespace

void Window::start_dragging() {
  if (impl_->destroyed) return;
  GdkWindow* gdk = gtk_widget_get_window(impl_->window);
  if (!gdk) return;
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return;
  // The page asks after a round trip to this process: a click that is over by then starts
  // nothing, or the window would follow the pointer's next motion with no button down.
  GdkModifierType buttons{};
  gdk_device_get_state(pointer, gdk, nullptr, &buttons);
  if (!(buttons & GDK_BUTTON1_MASK)) return;
  const auto* press =
      static_cast<const PrimaryPress*>(g_object_get_data(G_OBJECT(impl_->view), kPrimaryPress));
  if (press) {
    // The press's time: a grab taken since (another window's, a menu's) wins over this move.
    gtk_window_begin_move_drag(GTK_WINDOW(impl_->window), GDK_BUTTON_PRIMARY, press->x_root,
                               press->y_root, press->time);
    return;
  }
  gint x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(GTK_WINDOW(impl_->window), GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
}

std::expected<void, std::string> Window::apply_glass() {
  Impl& w = *impl_;
  if (std::this_thread::get_id() != w.app->main_thread) {
    return std::unexpected("the glass effect can only be applied on the main thread");
  }
  if (w.destroyed) return std::unexpected("the window is gone");
  if (gtk_widget_get_realized(w.window)) {
    return std::unexpected("the glass effect must be applied before the window is shown");
  }
  GdkScreen* screen = gtk_widget_get_screen(w.window);
  if (!screen || !gdk_screen_is_composited(screen)) {
    return std::unexpected("the screen is not composited");
  }
  GdkVisual* visual = gdk_screen_get_rgba_visual(screen);
  if (!visual) return std::unexpected("the screen has no visual with an alpha channel");
  gtk_widget_set_visual(w.window, visual);
  gtk_widget_set_app_paintable(w.window, TRUE);
  g_signal_connect(w.window, "draw", G_CALLBACK(draw_glass_tint), nullptr);
  GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(w.view, &clear);
  w.glass = true;
  return {};
}

void Window::set_event_listener(std::function<void(WindowEvent&)> listener) {
  impl_->listener = std::move(listener);
}

void Window::load() {
  if (impl_->destroyed) return;
  impl_->loaded = true;
  std::string uri = std::string(kPageOrigin) + "/" + impl_->spec.page;
  webkit_web_view_load_uri(impl_->view, uri.c_str());
}

void Window::evaluate(std::string body,
                      std::function<void(std::expected<std::string, std::string>)> done) {
  using Done = std::function<void(std::expected<std::string, std::string>)>;
  detail::assert_main_thread();
  if (impl_->destroyed) {
    done(std::unexpected("the window is gone"));
    return;
  }
  webkit_web_view_call_async_javascript_function(
      impl_->view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr,
      nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer p) {
        std::unique_ptr<Done> cb(static_cast<Done*>(p));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
          std::string text = error ? error->message : "the script failed";
          g_clear_error(&error);
          (*cb)(std::unexpected(text));
          return;
        }
        std::string json = "null";
        if (!jsc_value_is_undefined(value)) {
          if (char* j = jsc_value_to_json(value, 0)) {
            json = j;
            g_free(j);
          }
        }
        g_object_unref(value);
        (*cb)(json);
      },
      new Done(std::move(done)));
}

GtkWindow* Window::native() const {
  return GTK_WINDOW(impl_->window);
}

// ---------------------------------------------------------------------------------------------
// App::Impl: windows

std::expected<Window*, std::string> App::Impl::create_window(const WindowSpec& spec, bool load) {
  if (spec.label.empty()) return std::unexpected("a window needs a label");
  if (windows.contains(spec.label)) {
    return std::unexpected("a window labelled " + spec.label + " exists already");
  }
  auto impl = std::make_unique<Window::Impl>();
  Window::Impl& w = *impl;
  w.app = this;
  w.spec = spec;
  w.token = detail::random_hex(24);
  w.event_fn = "__tavrin_event_" + detail::random_hex(8);

  // One content manager per view: a call arrives on the manager of the view that made it, which
  // is how the caller's window is known.
  w.content.reset(webkit_user_content_manager_new());
  g_signal_connect(w.content.get(), "script-message-with-reply-received::tavrin",
                   G_CALLBACK(on_message), &w);
  webkit_user_content_manager_register_script_message_handler_with_reply(w.content.get(), "tavrin",
                                                                         nullptr);
  std::string script = detail::bridge_script(spec.label, w.token, asset_base, w.event_fn);
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(w.content.get(), user_script);
  webkit_user_script_unref(user_script);

  const bool console = g_getenv("TAVRIN_WEB_CONSOLE") != nullptr;
  GObj<WebKitSettings> settings(webkit_settings_new_with_settings(
      "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically", FALSE,
      "enable-write-console-messages-to-stdout", console, nullptr));
  if (!detail::has_render_node()) {
    webkit_settings_set_hardware_acceleration_policy(settings.get(),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  w.view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager", w.content.get(),
      "settings", settings.get(), "is-controlled-by-automation", automation, nullptr));
  webkit_web_view_set_background_color(w.view, &kWindowBackground);
  g_signal_connect(w.view, "decide-policy", G_CALLBACK(on_decide_policy), &w);
  g_signal_connect(w.view, "create", G_CALLBACK(on_create), &w);
  g_signal_connect(w.view, "permission-request", G_CALLBACK(on_permission), &w);
  g_signal_connect(w.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &w);
  g_signal_connect(w.view, "button-press-event", G_CALLBACK(on_button_press), nullptr);

  w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_object_ref(w.window);  // ours until ~Window
  GtkWindow* gw = GTK_WINDOW(w.window);
  gtk_window_set_title(gw, spec.title.c_str());
  fit_to_screen(w.window, spec);
  gtk_window_set_resizable(gw, spec.resizable);
  if (spec.centered) gtk_window_set_position(gw, GTK_WIN_POS_CENTER);
  gtk_window_set_skip_taskbar_hint(gw, policy == ActivationPolicy::Accessory);
  gtk_window_set_role(gw, spec.label.c_str());
  gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));
  gtk_widget_show(GTK_WIDGET(w.view));
  // The view itself holds the focus for a moment each time the window gets the keyboard back,
  // before the page gives it to its control again: a screen reader names it as the window.
  atk_object_set_name(gtk_widget_get_accessible(GTK_WIDGET(w.view)), spec.title.c_str());
  if (spec.theme != Theme::System) set_prefer_dark(this, spec.theme);
  g_signal_connect(w.window, "delete-event", G_CALLBACK(on_delete), &w);
  g_signal_connect(w.window, "destroy", G_CALLBACK(on_destroy), &w);

  auto* window = new Window(std::move(impl));
  window->impl_->self = window;
  windows.emplace(spec.label, std::unique_ptr<Window>(window));
  if (load) window->load();
  if (spec.visible) {
    window->show();
    window->focus();
  }
  return window;
}

void App::Impl::window_destroyed(Window::Impl* w) {
  w->destroyed = true;
  auto it = windows.find(w->spec.label);
  std::unique_ptr<Window> owned;
  if (it != windows.end() && it->second->impl_.get() == w) {
    owned = std::move(it->second);
    windows.erase(it);
  }
  WindowEvent event{WindowEvent::Kind::Destroyed};
  if (w->listener) w->listener(event);
  // Freed once the destroy signal has finished with it.
  if (owned) queue->post([owned = std::shared_ptr<Window>(std::move(owned))] {});
}

void App::Impl::dispatch_event(Window::Impl* w, const std::string& event,
                               const std::string& payload) {
  detail::assert_main_thread();
  if (w->destroyed || !w->loaded) return;
  std::string script = "(() => { const f = window[" + detail::json_string(w->event_fn) +
                       "]; return f ? f(" + detail::json_string(event) + ", " + payload +
                       ") : 0; })()";
  webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Answers to the page

// An answer travels as the reply's message text, never as a JavaScript value: WebKit turns a
// reply's value into the page's in a JavaScript context of its own, which it releases after a quiet
// spell and makes anew on demand, so any value made here may belong to a virtual machine other than
// the one converting it, and mixing the two corrupts both heaps. The text is handed over as it is
// and reaches the page's promise as its rejection, where the bridge script reads the envelope.
void detail::send_reply(WebKitScriptMessageReply* reply, const std::string& envelope) {
  detail::assert_main_thread();
  const auto size = static_cast<gssize>(envelope.size());
  if (g_utf8_validate(envelope.data(), size, nullptr)) {
    webkit_script_message_reply_return_error_message(reply, envelope.c_str());
    return;
  }
  // WebKit would drop text that is not UTF-8 and answer nothing; bytes that are not UTF-8 can
  // only stand inside the envelope's strings, where U+FFFD keeps it JSON.
  char* valid = g_utf8_make_valid(envelope.data(), size);
  webkit_script_message_reply_return_error_message(reply, valid);
  g_free(valid);
}

namespace detail {

// Whether the machine has a GPU render node. Without one, GL in the web process is a software
// rasteriser: compositing through it costs CPU time and memory (its threads, its shader cache) for
// the same picture that the web process paints without it.
bool has_render_node() {
  static const bool found = [] {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
      if (entry.path().filename().string().starts_with("renderD")) return true;
    }
    return false;
  }();
  return found;
}

}  // namespace detail

}  // namespace tavrin::desktop
