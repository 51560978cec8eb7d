// A loopback HTTP server for tests, on a thread of its own (libsoup), with handlers written as
// plain functions.
#pragma once

#include <libsoup/soup.h>

#include <atomic>
#include <cctype>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavrin::desktop::testing {

class TestServer {
 public:
  struct Request {
    std::string method;
    std::string path;
    std::string query;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
  };
  struct Response {
    unsigned status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    unsigned delay_ms = 0;  // answer later (the server stays responsive)
  };
  using Handler = std::function<Response(const Request&)>;

  explicit TestServer(Handler handler) : handler_(std::move(handler)) {
    std::promise<unsigned> ready;
    auto port = ready.get_future();
    thread_ = std::thread([this, &ready] {
      context_ = g_main_context_new();
      g_main_context_push_thread_default(context_);
      SoupServer* server = soup_server_new(nullptr, nullptr);
      soup_server_add_handler(server, nullptr, &TestServer::handle, this, nullptr);
      soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, nullptr);
      GSList* uris = soup_server_get_uris(server);
      unsigned p = uris ? static_cast<unsigned>(g_uri_get_port(static_cast<GUri*>(uris->data))) : 0;
      g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
      loop_ = g_main_loop_new(context_, FALSE);
      ready.set_value(p);
      g_main_loop_run(loop_);
      soup_server_disconnect(server);
      g_object_unref(server);
      while (g_main_context_iteration(context_, FALSE)) {
      }
      g_main_loop_unref(loop_);
      g_main_context_pop_thread_default(context_);
      g_main_context_unref(context_);
    });
    port_ = port.get();
  }
  ~TestServer() {
    g_main_context_invoke(
        context_,
        +[](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
  }

  unsigned port() const { return port_; }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::vector<Request> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::size_t count(const std::string& path) {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& r : requests_) n += r.path == path;
    return n;
  }

 private:
  static void handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*,
                     gpointer data) {
    auto* self = static_cast<TestServer*>(data);
    Request request;
    request.method = soup_server_message_get_method(msg);
    request.path = path ? path : "";
    GUri* uri = soup_server_message_get_uri(msg);
    if (const char* q = g_uri_get_query(uri)) request.query = q;
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, soup_server_message_get_request_headers(msg));
    const char *name, *value;
    while (soup_message_headers_iter_next(&it, &name, &value)) {
      std::string n = name;
      for (auto& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      request.headers[n] = value;
    }
    SoupMessageBody* body = soup_server_message_get_request_body(msg);
    if (body && body->length > 0) request.body.assign(body->data, body->length);
    {
      std::lock_guard lock(self->mutex_);
      self->requests_.push_back(request);
    }
    Response response = self->handler_(request);
    SoupMessageHeaders* out = soup_server_message_get_response_headers(msg);
    for (const auto& [k, v] : response.headers) {
      if (g_ascii_strcasecmp(k.c_str(), "content-type") != 0) {
        soup_message_headers_append(out, k.c_str(), v.c_str());
      }
    }
    soup_server_message_set_status(msg, response.status, nullptr);
    std::string type = "text/plain";
    for (const auto& [k, v] : response.headers) {
      if (g_ascii_strcasecmp(k.c_str(), "content-type") == 0) type = v;
    }
    soup_server_message_set_response(msg, type.c_str(), SOUP_MEMORY_COPY, response.body.data(),
                                     response.body.size());
    if (response.delay_ms > 0) {
      soup_server_message_pause(msg);
      g_object_ref(msg);
      GSource* timer = g_timeout_source_new(response.delay_ms);
      g_source_set_callback(
          timer,
          +[](gpointer m) -> gboolean {
            soup_server_message_unpause(static_cast<SoupServerMessage*>(m));
            g_object_unref(m);
            return G_SOURCE_REMOVE;
          },
          msg, nullptr);
      g_source_attach(timer, self->context_);
      g_source_unref(timer);
    }
  }

  Handler handler_;
  std::thread thread_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  unsigned port_ = 0;
  std::mutex mutex_;
  std::vector<Request> requests_;
};

}  // namespace tavrin::desktop::testing
