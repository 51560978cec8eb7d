// The page bridge's native side: a page's message is parsed, checked against the view that sent it,
// and routed to the application's command handler or to a framework service; its one answer goes
// back as {ok, value} or {ok:false, error}, with the failure's `kind` beside the error where it
// has one.
#include <malloc.h>

#include <algorithm>

#include "internal.h"
#include "tavrin/base/encoding.h"
#include "tavrin/base/text.h"

namespace tavrin::desktop {

using detail::ReplyRef;

namespace {

// The one answer of a page call. The page's promise settles when the reply is returned; a call
// that nobody answers (its resolver dropped) is answered with an error instead of hanging.
struct PendingReply {
  std::shared_ptr<detail::MainQueue> queue;
  ReplyRef reply;
  bool answered = false;

  void send(bool ok, const std::string& json, const std::string& kind) {
    answered = true;
    std::string envelope =
        ok ? "{\"ok\":true,\"value\":" + json : "{\"ok\":false,\"error\":" + json;
    if (!ok && !kind.empty()) envelope += ",\"kind\":" + detail::json_string(kind);
    envelope += '}';
    auto job = [reply = std::move(reply), envelope = std::move(envelope)]() {
      detail::send_reply(reply.get(), envelope);
    };
    if (queue->on_main()) {
      job();
    } else {
      // Refused once the application ends; the reply then goes with the job, left alone off the
      // main thread (ReplyUnref).
      queue->post(std::move(job));
    }
  }

  ~PendingReply() {
    if (!answered && reply) send(false, detail::json_string("The command did not answer."), {});
  }
};

// An invoke message's payload: the raw body (base64 on the wire) or the JSON arguments; nothing
// when the raw body is not base64.
std::optional<Payload> invoke_payload(const Json& message) {
  if (const std::string* raw = detail::string_member(message, "raw")) {
    auto bytes = decode_base64(*raw);
    if (!bytes) return std::nullopt;
    return RawBody{std::string(bytes->begin(), bytes->end())};
  }
  auto it = message.find("args");
  return it == message.end() ? Json::object() : *it;
}

constexpr std::string_view kMalformed = "The call is malformed.";

}  // namespace

void App::Impl::schedule_heap_trim() {
  if (heap_trim_scheduled) return;
  heap_trim_scheduled = true;
  constexpr guint kSettleSeconds = 3;  // the page's first round of calls has been answered by then
  g_timeout_add_seconds(
      kSettleSeconds,
      +[](gpointer) -> gboolean {
        malloc_trim(0);
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

Resolver App::Impl::make_resolver(ReplyRef reply) {
  auto pending = std::make_shared<PendingReply>();
  pending->queue = queue;
  pending->reply = std::move(reply);
  return Resolver(
      [pending](bool ok, std::string json, std::string kind) { pending->send(ok, json, kind); });
}

void App::Impl::handle_message(Window::Impl* w, std::string_view uri, const std::string& text,
                               ReplyRef reply) {
  note_first_message();
  schedule_heap_trim();
  Resolver resolver = make_resolver(std::move(reply));
  auto parsed = parse_json(text);
  if (!parsed || !parsed->is_object()) {
    resolver.reject(std::string(kMalformed));
    return;
  }
  const Json& message = *parsed;
  // Only the application's own page may call: its top frame alone knows the view's token, and
  // the view must show our origin. (The navigation lock keeps other documents out of every frame;
  // this also refuses frames of the page itself that were given another origin.)
  const std::string* token = detail::string_member(message, "token");
  if (w->destroyed || !uri_has_origin(uri, detail::kPageOrigin) || !token || *token != w->token) {
    resolver.reject("This page may not call the application.");
    return;
  }
  const std::string* kind = detail::string_member(message, "kind");
  if (kind && *kind == "invoke") {
    const std::string* cmd = detail::string_member(message, "cmd");
    std::optional<Payload> payload = cmd ? invoke_payload(message) : std::nullopt;
    if (!payload) {
      resolver.reject(std::string(kMalformed));
      return;
    }
    // A command outside the window's grant is answered as an unknown one: the page learns
    // nothing of the commands it may not call.
    if (!detail::granted(context.window_commands, w->spec.label, *cmd)) {
      resolver.reject(command_not_found(*cmd));
      return;
    }
    gated([this, name = *cmd, payload = std::move(*payload), label = w->spec.label,
           resolver]() mutable {
      bool handled = false;
      if (options.invoke)
        handled = options.invoke(Invoke{name, std::move(payload), label, resolver});
      if (!handled) resolver.reject(command_not_found(name));
    });
    return;
  }
  if (kind && *kind == "fw") {
    const std::string* op = detail::string_member(message, "op");
    auto args = message.find("args");
    if (!op || args == message.end() || !args->is_object()) {
      resolver.reject(std::string(kMalformed));
      return;
    }
    const auto& allowed = context.service_windows;
    if (std::find(allowed.begin(), allowed.end(), w->spec.label) == allowed.end()) {
      resolver.reject("The window " + w->spec.label + " may not use " + *op + ".");
      return;
    }
    detail::Service service = detail::find_service(*op);
    if (!service) {
      resolver.reject("Unknown service " + *op + ".");
      return;
    }
    detail::ServiceCall call{*this, *w, *op, *args, std::move(resolver)};
    service(call);
    return;
  }
  resolver.reject(std::string(kMalformed));
}

namespace detail {

namespace {
constexpr std::string_view kBridgeTemplate =
#include "bridge_js.inc"
    ;

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}
}  // namespace

std::string json_string(std::string_view s) {
  return Json(std::string(s)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

const std::string* string_member(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

std::string bridge_script(std::string_view label, std::string_view token,
                          std::string_view asset_base, std::string_view event_fn) {
  std::string script(kBridgeTemplate);
  replace_all(script, "%LABEL%", json_string(label));
  replace_all(script, "%TOKEN%", json_string(token));
  replace_all(script, "%ASSET_BASE%", json_string(asset_base));
  replace_all(script, "%EVENT_FN%", json_string(event_fn));
  return script;
}

}  // namespace detail

}  // namespace tavrin::desktop
