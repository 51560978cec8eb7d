// The application: GTK application and event loop, the main-thread queue, the handler gate,
// events, activation policy, global shortcuts and restart.
#include <fcntl.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <keybinder.h>
#include <linux/close_range.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "internal.h"
#include "tavrin/base/encoding.h"
#include "tavrin/base/xdg.h"

namespace tavrin::desktop {
namespace detail {

void fatal(std::string_view message) {
  std::string line(message);
  line += '\n';
  (void)!::write(STDERR_FILENO, line.data(), line.size());
  _exit(1);
}

std::string random_hex(std::size_t bytes) {
  std::vector<std::uint8_t> buf(bytes);
  std::size_t got = 0;
  while (got < bytes) {
    ssize_t n = getrandom(buf.data() + got, bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      fatal("no random numbers available");
    }
    got += static_cast<std::size_t>(n);
  }
  return hex_lower(buf);
}

std::vector<std::filesystem::path> resolve_scope(const std::vector<ScopeFolder>& scope,
                                                 const std::string& identifier) {
  std::vector<std::filesystem::path> out;
  for (const auto& folder : scope) {
    std::optional<std::filesystem::path> base;
    switch (folder.base) {
      case FolderBase::Videos:
        base = user_dir("VIDEOS");
        break;
      case FolderBase::Documents:
        base = user_dir("DOCUMENTS");
        break;
      case FolderBase::Home:
        base = home_dir();
        break;
      case FolderBase::AppData:
      case FolderBase::LocalAppData:
        // Linux keeps both kinds of application data in one folder.
        if (auto d = data_home()) base = *d / identifier;
        break;
    }
    if (base) out.push_back(folder.sub.empty() ? *base : *base / folder.sub);
  }
  return out;
}

MainQueue::MainQueue() : main_(std::this_thread::get_id()) {}

bool MainQueue::post(Job job) {
  bool accepted = false;
  bool schedule = false;
  {
    std::lock_guard lock(mutex_);
    if (!closed_) {
      jobs_.push_back(std::move(job));
      accepted = true;
      if (!scheduled_) scheduled_ = schedule = true;
    }
  }
  if (!accepted) {
    job = nullptr;  // destroyed outside the lock: its captures may post again
    return false;
  }
  if (schedule) {
    g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::drain,
                    new std::shared_ptr<MainQueue>(shared_from_this()),
                    [](gpointer p) { delete static_cast<std::shared_ptr<MainQueue>*>(p); });
  }
  return true;
}

gboolean MainQueue::drain(gpointer data) {
  auto& self = **static_cast<std::shared_ptr<MainQueue>*>(data);
  // One job at a time, so a job that turns the loop itself never sees later jobs overtake it.
  for (;;) {
    Job job;
    {
      std::lock_guard lock(self.mutex_);
      if (self.jobs_.empty() || self.closed_) {
        self.scheduled_ = false;
        return G_SOURCE_REMOVE;
      }
      job = std::move(self.jobs_.front());
      self.jobs_.pop_front();
    }
    job();
  }
}

void MainQueue::close() {
  std::deque<Job> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(jobs_);
  }
}

}  // namespace detail

using detail::fatal;

std::string Shortcut::accelerator() const {
  std::string out;
  if (modifiers & Control) out += "<Control>";
  if (modifiers & Alt) out += "<Alt>";
  if (modifiers & Shift) out += "<Shift>";
  if (modifiers & Super) out += "<Super>";
  return out + key;
}

// ---------------------------------------------------------------------------------------------
// Builder

Builder::Builder() : options_(std::make_unique<Options>()) {}
Builder::~Builder() = default;
Builder& Builder::opener() {
  options_->opener = true;
  return *this;
}
Builder& Builder::http() {
  options_->http = true;
  return *this;
}
Builder& Builder::global_shortcuts(ShortcutHandler handler) {
  options_->shortcut_handler = std::move(handler);
  return *this;
}
Builder& Builder::setup(SetupHook hook) {
  options_->setup = std::move(hook);
  return *this;
}
Builder& Builder::on_quit_signal(QuitSignalHandler handler) {
  options_->quit_signal = std::move(handler);
  return *this;
}
Builder& Builder::invoke_handler(InvokeHandler handler) {
  options_->invoke = std::move(handler);
  return *this;
}
Builder& Builder::args(std::vector<std::string> args) {
  options_->args = std::move(args);
  return *this;
}
Builder& Builder::single_instance(bool on) {
  options_->single_instance = on;
  return *this;
}
Builder& Builder::data_dirs(std::filesystem::path data, std::filesystem::path cache) {
  options_->data_dir = std::move(data);
  options_->cache_dir = std::move(cache);
  return *this;
}

namespace {

constexpr const char* kReplaceEnv = "TAVRIN_REPLACE_INSTANCE";

// Creates `dir` with its parents. `dir` and every folder from `root` down to it end up with mode
// 0700, also when they existed looser: the web view's data folder holds the page's local storage,
// the sign-in session among it, and the application's folders around it hold the seals and the
// device key.
std::expected<void, std::string> make_private_dir(const std::filesystem::path& dir,
                                                  const std::filesystem::path& root) {
  std::error_code ec;
  std::filesystem::create_directories(root.parent_path(), ec);
  if (ec) return std::unexpected("cannot create " + dir.string() + ": " + ec.message());
  std::filesystem::path folder = root;
  auto made = make_private_folder(folder);
  const auto below = dir.lexically_relative(root);
  for (auto part = below.begin(); made && part != below.end(); ++part) {
    if (*part == ".") continue;
    folder /= *part;
    made = make_private_folder(folder);
  }
  if (!made) return std::unexpected("cannot make " + dir.string() + " private: " + made.error());
  return {};
}

// Lifts the soft limit of open descriptors to the hard one: the web processes' sockets, the asset
// service's connections and the recorder's files all count against it, and the usual soft limit
// (1024) is far below what the system allows.
void raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

constexpr const char* kGlVendorsVariable = "__EGL_VENDOR_LIBRARY_FILENAMES";

std::filesystem::path cache_home() {
  if (const char* c = std::getenv("XDG_CACHE_HOME"); c && c[0] == '/') return c;
  if (auto h = home_dir()) return *h / ".cache";
  return std::filesystem::temp_directory_path();
}

}  // namespace

detail::GlVendorsHidden::GlVendorsHidden() {
  if (const char* value = std::getenv(kGlVendorsVariable)) saved_ = value;
  setenv(kGlVendorsVariable, "/dev/null", 1);
}

detail::GlVendorsHidden::~GlVendorsHidden() {
  if (saved_) {
    setenv(kGlVendorsVariable, saved_->c_str(), 1);
  } else {
    unsetenv(kGlVendorsVariable);
  }
}

std::expected<std::unique_ptr<App>, std::string> Builder::build(Context context) {
  raise_descriptor_limit();
  detail::move_engine_signal();
  // Before the application's threads exist (see GlVendorsHidden).
  auto gl_vendors_hidden =
      detail::has_render_node() ? nullptr : std::make_unique<detail::GlVendorsHidden>();
  auto impl = std::make_unique<App::Impl>();
  App::Impl& a = *impl;
  a.gl_vendors_hidden = std::move(gl_vendors_hidden);
  a.context = std::move(context);
  a.queue = std::make_shared<detail::MainQueue>();
  a.main_thread = std::this_thread::get_id();
  detail::main_thread_id = a.main_thread;
  a.options = std::move(*options_);
  a.check_automation_flag();
  a.check_startup_probe();
  {
    std::error_code ec;
    a.program = std::filesystem::read_symlink("/proc/self/exe", ec);
  }
  a.options.data_root = a.options.data_dir;
  a.options.cache_root = a.options.cache_dir;
  if (a.options.data_dir.empty()) {
    auto data = data_home();
    if (!data) return std::unexpected("the user's data folder is unknown");
    a.options.data_root = *data / a.context.identifier;
    a.options.data_dir = a.options.data_root / "webkit";
  }
  if (a.options.cache_dir.empty()) {
    a.options.cache_root = cache_home() / a.context.identifier;
    a.options.cache_dir = a.options.cache_root / "webkit";
  }

  // Global shortcuts and window capture work on X11 (also under XWayland).
  gdk_set_allowed_backends("x11");

  // A restarted instance takes the bus name over from the one it replaces.
  const bool replace = std::getenv(kReplaceEnv) != nullptr;
  unsetenv(kReplaceEnv);
  GApplicationFlags flags = G_APPLICATION_NON_UNIQUE;
  if (a.options.single_instance) {
    flags = static_cast<GApplicationFlags>(G_APPLICATION_ALLOW_REPLACEMENT |
                                           (replace ? G_APPLICATION_REPLACE : 0));
  }
  // The program name becomes the instance part of every window's WM_CLASS: the window list
  // recognises (and leaves out) our own windows by it.
  g_set_prgname(a.context.identifier.c_str());
  // A plain GIO application, with GTK started by its startup: a GTK application on the session
  // bus would look for a session manager and, without one, start the inhibit portal's services
  // and wait for them on this thread before any window exists. This application uses none of
  // them. Without single instance the application has no id.
  auto make_app = [&a](const char* id, GApplicationFlags app_flags) {
    a.gapp = g_application_new(id, app_flags);
    g_signal_connect(
        a.gapp, "startup",
        G_CALLBACK(+[](GApplication*, gpointer p) { static_cast<App::Impl*>(p)->startup(); }), &a);
    g_signal_connect(
        a.gapp, "activate",
        G_CALLBACK(+[](GApplication*, gpointer p) { static_cast<App::Impl*>(p)->activate(); }), &a);
  };
  make_app(a.options.single_instance ? a.context.identifier.c_str() : nullptr, flags);

  GError* error = nullptr;
  if (!g_application_register(a.gapp, nullptr, &error)) {
    // Without a session bus there is no single instance: run as a plain process.
    g_clear_error(&error);
    g_object_unref(a.gapp);
    make_app(nullptr, G_APPLICATION_NON_UNIQUE);
    if (!g_application_register(a.gapp, nullptr, &error)) {
      std::string text = error ? error->message : "unknown failure";
      g_clear_error(&error);
      return std::unexpected("the application could not be registered: " + text);
    }
  }
  a.remote = g_application_get_is_remote(a.gapp);
  auto app = std::unique_ptr<App>(new App(std::move(impl)));
  app->impl_->self = app.get();
  // The configured windows exist from now on (startup ran during registration).
  if (!app->impl_->remote) {
    for (const auto& spec : app->impl_->context.windows) {
      auto w = app->impl_->create_window(spec, true);
      if (!w) return std::unexpected(w.error());
    }
  }
  return app;
}

// ---------------------------------------------------------------------------------------------
// App

namespace {
void on_shortcut_key(const char* keystring, void* data);
}  // namespace

App::App(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

App::~App() {
  Impl& a = *impl_;
  {
    std::lock_guard lock(a.http_mutex);
    for (auto& [key, flag] : a.http_requests) flag->store(true);
  }
  // Jobs for the main thread can no longer run: drop them first, so that a task waiting for one
  // (run_on_main_sync) learns it and ends, and the runtime's shutdown does not wait for it forever.
  a.queue->close();
  a.runtime.shutdown();
  a.asset_server.reset();
  // The key grabs belong to the display, which outlives this application.
  for (const auto& accelerator : a.shortcuts)
    keybinder_unbind(accelerator.c_str(), on_shortcut_key);
  a.trays.clear();
  a.windows.clear();  // each window disconnects its handlers before it destroys its widgets
  if (a.gapp && !a.ran && !a.remote) {
    // GLib releases the application's bus registration (and the references it holds) only at
    // the end of a run. An application that was started without running its loop (tests) gets
    // one short run so that it does.
    a.closing = true;
    g_idle_add(
        +[](gpointer p) -> gboolean {
          g_application_quit(G_APPLICATION(p));
          return G_SOURCE_REMOVE;
        },
        a.gapp);
    g_application_run(a.gapp, 0, nullptr);
  }
  if (a.web_context) g_object_unref(a.web_context);
  if (a.gapp) g_object_unref(a.gapp);
}

const Context& App::context() const {
  return impl_->context;
}
bool App::is_remote() const {
  return impl_->remote;
}
bool App::is_main_thread() const {
  return std::this_thread::get_id() == impl_->main_thread;
}
Runtime& App::runtime() {
  return impl_->runtime;
}
const std::string& App::asset_base() const {
  return impl_->asset_base;
}

void App::Impl::gated(std::move_only_function<void()> job) {
  if (in_handler) {
    deferred.push_back(std::move(job));
    return;
  }
  in_handler = true;
  job();
  while (!deferred.empty()) {
    auto next = std::move(deferred.front());
    deferred.pop_front();
    next();
  }
  in_handler = false;
}

void App::Impl::quit_signal(int signal) {
  gated([this, signal] {
    if (quit_requested) return;  // the loop is ending already
    if (!options.quit_signal) {
      self->exit(0);
      return;
    }
    options.quit_signal(*self, signal);
    if (!quit_requested) detail::quit_refused();
  });
}

void App::Impl::activate() {
  if (closing) return;
  if (!activated) {
    activated = true;
    g_application_hold(gapp);
    if (options.setup) {
      auto r = options.setup(*self);
      if (!r) fatal("error while setting up the application: " + r.error());
    }
    if (on_run_event) on_run_event(*self, RunEvent::Ready);
    return;
  }
  if (on_run_event) {
    gated([this] { on_run_event(*self, RunEvent::Reopen); });
  }
}

int App::run(RunEventHandler on_run_event) {
  Impl& a = *impl_;
  a.on_run_event = std::move(on_run_event);
  std::string program = a.options.args.empty() ? std::string("tavrin") : a.options.args.front();
  char* argv[] = {program.data(), nullptr};
  if (a.remote) {
    // Another instance runs: this asks it to reopen, then returns.
    return g_application_run(a.gapp, 1, argv);
  }
  take_process_signals();
  const guint signals = g_unix_fd_add(
      detail::quit_signal_fd(), G_IO_IN,
      +[](int, GIOCondition, gpointer p) -> gboolean {
        for (int signal : detail::read_quit_signals()) static_cast<Impl*>(p)->quit_signal(signal);
        return G_SOURCE_CONTINUE;
      },
      &a);
  a.running = true;
  a.ran = true;
  int status = g_application_run(a.gapp, 1, argv);
  a.running = false;
  g_source_remove(signals);
  return a.quit_requested ? a.exit_code : status;
}

std::expected<void, std::string> App::start(RunEventHandler on_run_event) {
  Impl& a = *impl_;
  if (a.remote) return std::unexpected("another instance of the application is running");
  a.on_run_event = std::move(on_run_event);
  a.activate();
  return {};
}

bool App::iterate_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  bool expired = false;
  guint timer = g_timeout_add(
      static_cast<guint>(timeout.count()),
      +[](gpointer p) -> gboolean {
        *static_cast<bool*>(p) = true;
        return G_SOURCE_REMOVE;
      },
      &expired);
  while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
  if (!expired) g_source_remove(timer);
  return done();
}

void App::exit(int code) {
  Impl& a = *impl_;
  a.exit_code = code;
  a.quit_requested = true;
  g_application_quit(a.gapp);
}

void App::begin_exit() {
  impl_->quit_requested = true;
}

bool App::exiting() const {
  return impl_->quit_requested;
}

void App::restart() {
  Impl& a = *impl_;
  std::vector<std::string> args = a.options.args;
  if (args.empty()) args.push_back("tavrin");
  std::vector<char*> argv;
  for (auto& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::fflush(nullptr);
  // The new image registers on the session bus while this connection may still hold the name.
  setenv(kReplaceEnv, "1", 1);
  // Nothing of this process (sockets to the web processes, the session bus, files) may leak into
  // the new one.
  if (syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int fd = 3; fd < 65536; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  execv(a.program.empty() ? "/proc/self/exe" : a.program.c_str(), argv.data());
  fatal(std::string("the application could not be restarted: ") + std::strerror(errno));
}

void App::post_to_main(std::move_only_function<void()> job) {
  impl_->queue->post(std::move(job));
}

Window* App::window(std::string_view label) {
  auto it = impl_->windows.find(label);
  return it == impl_->windows.end() ? nullptr : it->second.get();
}

std::vector<std::string> App::window_labels() const {
  std::vector<std::string> out;
  for (const auto& [label, w] : impl_->windows) out.push_back(label);
  return out;
}

std::expected<Window*, std::string> App::create_window(const WindowSpec& spec) {
  if (!is_main_thread()) return std::unexpected("windows can only be created on the main thread");
  return impl_->create_window(spec, true);
}

void App::emit(std::string event, Json payload) {
  auto text = payload.dump(-1, ' ', false, Json::error_handler_t::replace);
  impl_->queue->post([a = impl_.get(), event = std::move(event), text = std::move(text)] {
    for (auto& [label, w] : a->windows) a->dispatch_event(w->impl_.get(), event, text);
  });
}

void App::emit_to(std::string label, std::string event, Json payload) {
  auto text = payload.dump(-1, ' ', false, Json::error_handler_t::replace);
  impl_->queue->post([a = impl_.get(), label = std::move(label), event = std::move(event),
                      text = std::move(text)] {
    auto it = a->windows.find(label);
    if (it != a->windows.end()) a->dispatch_event(it->second->impl_.get(), event, text);
  });
}

void App::set_activation_policy(ActivationPolicy policy) {
  impl_->policy = policy;
  for (auto& [label, w] : impl_->windows) {
    if (w->impl_->window && !w->impl_->destroyed) {
      gtk_window_set_skip_taskbar_hint(GTK_WINDOW(w->impl_->window),
                                       policy == ActivationPolicy::Accessory);
    }
  }
}

ActivationPolicy App::activation_policy() const {
  return impl_->policy;
}

namespace {

struct ShortcutBinding {
  App::Impl* app;
  Shortcut shortcut;
};

void on_shortcut_key(const char*, void* data) {
  auto* b = static_cast<ShortcutBinding*>(data);
  // The key grab reports presses only.
  b->app->gated([b] {
    b->app->options.shortcut_handler(*b->app->self, b->shortcut, ShortcutState::Pressed);
  });
}

}  // namespace

std::expected<void, std::string> App::register_shortcut(const Shortcut& shortcut) {
  Impl& a = *impl_;
  if (!a.options.shortcut_handler) return std::unexpected("global shortcuts are not enabled");
  if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
    return std::unexpected("global shortcuts need an X11 display");
  }
  static std::once_flag keybinder_once;
  std::call_once(keybinder_once, [] { keybinder_init(); });
  auto* binding = new ShortcutBinding{&a, shortcut};
  const std::string accelerator = shortcut.accelerator();
  // keybinder reports a grab that another client holds as a failure, and then forgets the
  // binding without calling its destroy function.
  if (!keybinder_bind_full(accelerator.c_str(), on_shortcut_key, binding,
                           [](void* p) { delete static_cast<ShortcutBinding*>(p); })) {
    delete binding;
    return std::unexpected("the shortcut " + accelerator + " is not available");
  }
  a.shortcuts.push_back(accelerator);
  return {};
}

// ---------------------------------------------------------------------------------------------
// Start-up: the web context, the page scheme and the asset service.

namespace {

// The page's content-security policy: scripts only from the page itself (the bridge's user script
// is the browser's own and not concerned), pictures, videos and requests only from the page, the
// asset service and the configured services (the HTTP allow-list), no plug-ins, no frames, no
// forms. A script that got into the page some other way can send nothing anywhere else.
std::string content_security_policy(const Context& context, std::string_view asset_base) {
  std::string services;
  for (const auto& allowed : context.http_allow) {
    services += ' ' + allowed.scheme + "://" + allowed.host;
    if (allowed.port) services += ':' + std::to_string(*allowed.port);
  }
  const std::string assets = ' ' + std::string(asset_base) + '/';
  return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
         "img-src 'self' data: blob:" +
         assets + services + "; media-src 'self' blob:" + assets +
         "; font-src 'self' data:; connect-src 'self'" + assets + services +
         "; object-src 'none'; frame-src 'none'; base-uri 'none'; form-action 'none'";
}

void serve_page(WebKitURISchemeRequest* request, gpointer data) {
  auto* a = static_cast<App::Impl*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::string path = webkit_uri_scheme_request_get_path(request)
                         ? webkit_uri_scheme_request_get_path(request)
                         : "";
  const Asset* asset = nullptr;
  if (uri && uri_has_origin(uri, detail::kPageOrigin)) {
    if (path.empty() || path == "/") path = "/index.html";
    asset = a->context.assets.find(path);
    if (!asset) {
      if (char* decoded = g_uri_unescape_string(path.c_str(), nullptr)) {
        asset = a->context.assets.find(decoded);
        g_free(decoded);
      }
    }
  }
  std::string body;
  int status = 200;
  std::string type;
  if (asset) {
    auto bytes = inflate_asset(*asset);
    if (bytes) {
      body = std::move(*bytes);
      type = std::string(mime_type_for(asset->path));
    } else {
      status = 500;
    }
  } else {
    status = 404;
  }
  if (status != 200) {
    body = status == 404 ? "Not found" : "Damaged";
    type = "text/plain; charset=utf-8";
  }
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  detail::GObj<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  detail::GObj<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body.size())));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status),
                                        status == 200 ? "OK" : nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Set here too: fetch() of the page sees only these headers.
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  if (status == 200 && type.starts_with("text/html")) {
    const std::string policy = content_security_policy(a->context, a->asset_base);
    soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void App::Impl::startup() {
  gtk_init(nullptr, nullptr);
  if (auto r = make_private_dir(options.data_dir, options.data_root); !r) fatal(r.error());
  if (auto r = make_private_dir(options.cache_dir, options.cache_root); !r) fatal(r.error());
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  detail::GObj<WebKitWebsiteDataManager> data(
      webkit_website_data_manager_new("base-data-directory", options.data_dir.c_str(),
                                      "base-cache-directory", options.cache_dir.c_str(), nullptr));
  web_context = webkit_web_context_new_with_website_data_manager(data.get());
  // The context has looked for GL; the web processes, started later, find the vendors again.
  gl_vendors_hidden.reset();
  G_GNUC_END_IGNORE_DEPRECATIONS
  webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // Module scripts need the scheme left as it is: registering it "local" breaks them.
  webkit_web_context_register_uri_scheme(web_context, "tavrin", serve_page, this, nullptr);
  allow_automation();

  GtkSettings* settings = gtk_settings_get_default();
  if (settings) {
    gboolean dark = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
    initial_prefer_dark = dark;
  }

  auto scope = context.asset_scope;
  auto identifier = context.identifier;
  auto server = detail::AssetServer::start(
      [scope, identifier] { return detail::resolve_scope(scope, identifier); },
      std::string(detail::kPageOrigin));
  if (!server) fatal("the asset service could not start: " + server.error());
  asset_server = std::move(*server);
  asset_base = asset_server->base();

  // The default icon of every window.
  const RgbaImage& icon = context.default_icon;
  if (icon.width > 0 && icon.height > 0 &&
      icon.pixels.size() == static_cast<std::size_t>(icon.width) * icon.height * 4) {
    detail::GObj<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(icon.pixels.data(), GDK_COLORSPACE_RGB,
                                                            TRUE, 8, icon.width, icon.height,
                                                            icon.width * 4, nullptr, nullptr));
    gtk_window_set_default_icon(pixbuf.get());
  }
}

std::string App::convert_file_src(std::string_view path) const {
  std::string out = impl_->asset_base;
  std::string_view p = path;
  if (p.starts_with('/')) p.remove_prefix(1);
  out += '/';
  while (true) {
    auto slash = p.find('/');
    std::string segment(p.substr(0, slash));
    char* escaped = g_uri_escape_string(segment.c_str(), nullptr, FALSE);
    out += escaped;
    g_free(escaped);
    if (slash == std::string_view::npos) break;
    out += '/';
    p.remove_prefix(slash + 1);
  }
  return out;
}

}  // namespace tavrin::desktop
