// The framework services that the page calls through the bridge: one function per operation,
// found by name in one table.
#include <algorithm>

#include "internal.h"
#include "tavrin/base/encoding.h"
#include "tavrin/base/process.h"
#include "tavrin/base/text.h"
#include "tavrin/desktop/http.h"

namespace tavrin::desktop::detail {

// Passes the address to xdg-open as its own argument and reports false only when the process
// cannot be started. The exit status of xdg-open is never looked at, so a failed open still counts
// as success.
bool open_with_system(App::Impl& app, const std::string& url) {
  auto child = spawn_process({"xdg-open", url});
  if (!child) return false;
  // Reaped without waiting here: a browser started in the foreground can run for hours.
  app.runtime.spawn_blocking([c = std::make_shared<Child>(std::move(*child))] { c->wait(); });
  return true;
}

// Rejects with the operation's name in front, as in "http.fetch: the argument url is missing or
// has the wrong type." The key can also name an argument that is present but unusable, such as a
// body that does not decode.
void ServiceCall::missing(const char* key) {
  resolver.reject(std::string(op) + ": the argument " + key + " is missing or has the wrong type.");
}

namespace {

// The event name and payload of emit and emit_to; null (the call rejected) without a name or for
// an event the window may not send.
const std::string* event_of(ServiceCall& call, Json& payload) {
  const std::string* event = string_member(call.args, "event");
  if (!event) {
    call.missing("event");
    return nullptr;
  }
  const std::string& label = call.window.spec.label;
  // The grant is looked up by the calling window's label. The same event may therefore be allowed
  // from one window and refused from another.
  if (!granted(call.app.context.window_events, label, *event)) {
    call.resolver.reject("The window " + label + " may not send " + *event + ".");
    return nullptr;
  }
  auto it = call.args.find("payload");
  // A call without a payload sends a default-constructed Json (null), so listeners always receive
  // some payload value.
  payload = it == call.args.end() ? Json() : *it;
  return event;
}

// An event from the page to every window.
void emit(ServiceCall& call) {
  Json payload;
  const std::string* event = event_of(call, payload);
  if (!event) return;
  call.app.self->emit(*event, std::move(payload));
  call.resolver.resolve_json("null");
}

// An event from the page to the window with the given label.
void emit_to(ServiceCall& call) {
  Json payload;
  const std::string* event = event_of(call, payload);
  if (!event) return;
  const std::string* label = string_member(call.args, "label");
  // The label is checked only after the event grant, so a call with a forbidden event and no label
  // is rejected for the event.
  if (!label) return call.missing("label");
  call.app.self->emit_to(*label, *event, std::move(payload));
  call.resolver.resolve_json("null");
}

void window_is_visible(ServiceCall& call) {
  // Answers with the JSON literal text itself rather than a Json value to be serialized.
  call.resolver.resolve_json(call.window.self->is_visible() ? "true" : "false");
}

void window_set_theme(ServiceCall& call) {
  auto it = call.args.find("theme");
  Theme theme = Theme::System;
  // Only the exact strings "dark" and "light" pick a theme. A missing, non-string or unknown value
  // falls back to Theme::System.
  if (it != call.args.end() && it->is_string() && *it == "dark") theme = Theme::Dark;
  if (it != call.args.end() && it->is_string() && *it == "light") theme = Theme::Light;
  call.window.self->set_theme(theme);
  call.resolver.resolve_json("null");
}

void window_close(ServiceCall& call) {
  // Not from inside the view's own message: the view may be destroyed by it.
  App::Impl* app = &call.app;
  // Only the label is carried into the task, and the window is looked up again when the task runs.
  // A window already gone by then is simply skipped.
  app->queue->post([app, label = call.window.spec.label] {
    if (Window* window = app->self->window(label)) window->request_close();
  });
  call.resolver.resolve_json("null");
}

void window_start_dragging(ServiceCall& call) {
  call.window.self->start_dragging();
  call.resolver.resolve_json("null");
}

void opener_open_url(ServiceCall& call) {
  if (!call.app.options.opener) return call.resolver.reject("Opening addresses is not available.");
  const std::string* url = string_member(call.args, "url");
  if (!url) return call.missing("url");
  if (!opener_url_allowed(*url, call.app.context.opener_schemes)) {
    return call.resolver.reject("This address may not be opened: " + *url);
  }
  if (!open_with_system(call.app, *url)) {
    return call.resolver.reject("The address could not be opened.");
  }
  call.resolver.resolve_json("null");
}

// The request that http.fetch describes; the name of the first bad argument otherwise.
std::expected<HttpRequest, const char*> fetch_request(const Json& args) {
  HttpRequest request;
  const std::string* url = string_member(args, "url");
  if (!url) return std::unexpected("url");
  request.url = *url;
  // Without a method, the request keeps HttpRequest's default.
  if (const std::string* method = string_member(args, "method")) request.method = *method;
  if (auto it = args.find("headers"); it != args.end() && it->is_array()) {
    // Malformed header entries are skipped silently rather than failing the call.
    for (const auto& h : *it) {
      if (h.is_array() && h.size() == 2 && h[0].is_string() && h[1].is_string()) {
        request.headers.emplace_back(h[0].get<std::string>(), h[1].get<std::string>());
      }
    }
  }
  if (const std::string* body = string_member(args, "body")) {
    auto bytes = decode_base64(*body);
    if (!bytes) return std::unexpected("body");
    request.body = std::string(bytes->begin(), bytes->end());
  }
  if (const std::string* redirect = string_member(args, "redirect")) {
    // Any other redirect value keeps the default mode.
    if (*redirect == "manual") request.redirect = HttpRequest::Redirect::Manual;
    if (*redirect == "error") request.redirect = HttpRequest::Redirect::Error;
  }
  return request;
}

Json fetch_answer(const HttpResponse& response) {
  Json headers = Json::array();
  // Headers become [name, value] pairs, which keeps their order and any duplicates. The status
  // text goes through lossy_utf8, and the raw body is sent as base64.
  for (const auto& [name, value] : response.headers) headers.push_back({name, value});
  return {{"status", response.status},     {"statusText", lossy_utf8(response.status_text)},
          {"url", response.url},           {"redirected", response.redirected},
          {"headers", std::move(headers)}, {"body", encode_base64(response.body)}};
}

// Requests in flight are known by the window's token and the page's request id, so that
// http.cancel of one window never reaches another window's request.
std::string request_key(const Window::Impl& window, const std::string& id) {
  return window.token + ":" + id;
}

void http_fetch_service(ServiceCall& call) {
  App::Impl& app = call.app;
  if (!app.options.http) return call.resolver.reject("HTTP requests are not available.");
  const std::string* id = string_member(call.args, "id");
  if (!id) return call.missing("id");
  auto request = fetch_request(call.args);
  if (!request) return call.missing(request.error());
  const std::string key = request_key(call.window, *id);
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lock(app.http_mutex);
    // A second fetch with the same id from the same window replaces the entry. From then on,
    // cancel reaches only the newer request.
    app.http_requests[key] = cancelled;
  }
  app.runtime.spawn_blocking(
      [&app, key, cancelled, request = std::move(*request), resolver = call.resolver]() mutable {
        auto result = http_fetch(request, app.context.http_allow, *cancelled);
        {
          std::lock_guard lock(app.http_mutex);
          auto it = app.http_requests.find(key);
          // The entry is erased only while it still holds this request's own flag. A finishing
          // older request therefore never drops the entry of a newer one with the same key.
          if (it != app.http_requests.end() && it->second == cancelled) app.http_requests.erase(it);
        }
        if (!result) return resolver.reject(result.error());
        resolver.resolve_json(
            fetch_answer(*result).dump(-1, ' ', false, Json::error_handler_t::replace));
      });
}

void http_cancel(ServiceCall& call) {
  const std::string* id = string_member(call.args, "id");
  if (!id) return call.missing("id");
  {
    std::lock_guard lock(call.app.http_mutex);
    auto it = call.app.http_requests.find(request_key(call.window, *id));
    // Cancelling only raises the flag, and the fetch's own resolver settles that request. An
    // unknown or finished id still resolves with null.
    if (it != call.app.http_requests.end()) it->second->store(true);
  }
  call.resolver.resolve_json("null");
}

constexpr std::pair<std::string_view, Service> kServices[] = {
    {"emit", emit},
    {"emit_to", emit_to},
    {"window.is_visible", window_is_visible},
    {"window.set_theme", window_set_theme},
    {"window.close", window_close},
    {"window.start_dragging", window_start_dragging},
    {"opener.open_url", opener_open_url},
    {"http.fetch", http_fetch_service},
    {"http.cancel", http_cancel},
};

}  // namespace

Service find_service(std::string_view op) {
  // A linear search over the table. An unknown operation yields nullptr.
  auto it = std::find_if(std::begin(kServices), std::end(kServices),
                         [op](const auto& entry) { return entry.first == op; });
  return it == std::end(kServices) ? nullptr : it->second;
}

}  // namespace tavrin::desktop::detail
