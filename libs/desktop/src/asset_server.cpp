// The asset service: local takes for the page's <video> elements, from a loopback HTTP server.
//
// Addresses are http://127.0.0.1:<random port>/<secret>/<percent-encoded absolute path>. The
// secret (fresh per run) keeps other local users and other programs' web pages from using the
// server; every request is checked against the scope folders after resolving links, and only
// regular files are served. Range requests get 206 answers: the player reads metadata first and
// seeks without loading whole files.
#include <fcntl.h>
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <future>

#include "internal.h"
#include "tavrin/base/text.h"

namespace tavrin::desktop::detail {

struct AssetServer::State {
  ScopeFolders folders;
  std::string origin;
  std::string secret;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
};

namespace {

constexpr std::size_t kChunk = 256 * 1024;

// One response body being streamed from a file.
struct Stream {
  int fd = -1;
  std::uint64_t offset = 0;
  std::uint64_t remaining = 0;
  ~Stream() {
    if (fd >= 0) ::close(fd);
  }
};

void write_next_chunk(SoupServerMessage* msg, gpointer data) {
  auto* stream = static_cast<Stream*>(data);
  SoupMessageBody* body = soup_server_message_get_response_body(msg);
  if (stream->remaining == 0) {
    soup_message_body_complete(body);
    return;
  }
  std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, stream->remaining));
  auto* buffer = static_cast<guchar*>(g_malloc(want));
  ssize_t got;
  do {
    got = ::pread(stream->fd, buffer, want, static_cast<off_t>(stream->offset));
  } while (got < 0 && errno == EINTR);
  if (got <= 0) {
    // The file shrank or failed under us: end the body short; the client sees a broken transfer.
    g_free(buffer);
    stream->remaining = 0;
    soup_message_body_complete(body);
    return;
  }
  stream->offset += static_cast<std::uint64_t>(got);
  stream->remaining -= static_cast<std::uint64_t>(got);
  soup_message_body_append_take(body, buffer, static_cast<gsize>(got));
}

void set_status(SoupServerMessage* msg, guint status) {
  soup_server_message_set_status(msg, status, nullptr);
}

void handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
  auto* state = static_cast<AssetServer::State*>(data);
  const std::string method = soup_server_message_get_method(msg);
  SoupMessageHeaders* out = soup_server_message_get_response_headers(msg);
  soup_message_headers_replace(out, "Access-Control-Allow-Origin", state->origin.c_str());
  soup_message_headers_replace(out, "Access-Control-Expose-Headers",
                               "Content-Range, Content-Length, Accept-Ranges");
  soup_message_headers_replace(out, "Cache-Control", "no-store");
  if (method == "OPTIONS") {
    soup_message_headers_replace(out, "Access-Control-Allow-Methods", "GET, HEAD");
    soup_message_headers_replace(out, "Access-Control-Allow-Headers", "Range");
    set_status(msg, SOUP_STATUS_NO_CONTENT);
    return;
  }
  if (method != "GET" && method != "HEAD") {
    soup_message_headers_replace(out, "Allow", "GET, HEAD, OPTIONS");
    set_status(msg, SOUP_STATUS_METHOD_NOT_ALLOWED);
    return;
  }
  const std::string prefix = "/" + state->secret + "/";
  std::string_view requested = path ? path : "";
  if (!requested.starts_with(prefix)) {
    set_status(msg, SOUP_STATUS_NOT_FOUND);
    return;
  }
  std::string encoded(requested.substr(prefix.size() - 1));  // keeps the leading "/"
  GBytes* raw = g_uri_unescape_bytes(encoded.c_str(), -1, nullptr, nullptr);
  std::string decoded;
  if (raw) {
    gsize n = 0;
    auto* p = static_cast<const char*>(g_bytes_get_data(raw, &n));
    decoded.assign(p ? p : "", n);
    g_bytes_unref(raw);
  }
  std::optional<std::filesystem::path> file;
  if (!decoded.empty() && decoded.find('\0') == std::string::npos) {
    file = resolve_in_scope(decoded, state->folders());
  }
  if (!file) {
    set_status(msg, SOUP_STATUS_NOT_FOUND);
    return;
  }
  auto stream = std::make_unique<Stream>();
  stream->fd = ::open(file->c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (stream->fd < 0 || ::fstat(stream->fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    set_status(msg, SOUP_STATUS_NOT_FOUND);
    return;
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  soup_message_headers_replace(out, "Accept-Ranges", "bytes");
  RangeAnswer range{RangeKind::Whole};
  SoupMessageHeaders* in = soup_server_message_get_request_headers(msg);
  if (const char* header = soup_message_headers_get_one(in, "Range")) {
    range = parse_range(header, size);
  }
  if (range.kind == RangeKind::Unsatisfiable) {
    std::string content_range = "bytes */" + format_uint(size);
    soup_message_headers_replace(out, "Content-Range", content_range.c_str());
    set_status(msg, SOUP_STATUS_REQUESTED_RANGE_NOT_SATISFIABLE);
    return;
  }
  std::uint64_t first = 0, length = size;
  if (range.kind == RangeKind::Partial) {
    first = range.range.first;
    length = range.range.last - range.range.first + 1;
    soup_message_headers_set_content_range(out, static_cast<goffset>(range.range.first),
                                           static_cast<goffset>(range.range.last),
                                           static_cast<goffset>(size));
    set_status(msg, SOUP_STATUS_PARTIAL_CONTENT);
  } else {
    set_status(msg, SOUP_STATUS_OK);
  }
  std::string type(mime_type_for(file->filename().string()));
  soup_message_headers_replace(out, "Content-Type", type.c_str());
  soup_message_headers_set_content_length(out, static_cast<goffset>(length));
  SoupMessageBody* body = soup_server_message_get_response_body(msg);
  if (method == "HEAD") {
    soup_message_body_complete(body);
    return;
  }
  soup_message_body_set_accumulate(body, FALSE);
  stream->offset = first;
  stream->remaining = length;
  Stream* s = stream.release();
  g_signal_connect(msg, "wrote-chunk", G_CALLBACK(write_next_chunk), s);
  g_signal_connect_swapped(msg, "finished",
                           G_CALLBACK(+[](gpointer p) { delete static_cast<Stream*>(p); }), s);
  write_next_chunk(msg, s);
}

}  // namespace

std::expected<std::unique_ptr<AssetServer>, std::string> AssetServer::start(
    ScopeFolders folders, std::string page_origin) {
  auto state = std::make_shared<State>();
  state->folders = std::move(folders);
  state->origin = std::move(page_origin);
  state->secret = random_hex(16);
  std::promise<std::expected<guint, std::string>> ready;
  auto started = ready.get_future();
  auto server = std::unique_ptr<AssetServer>(new AssetServer());
  server->state_ = state;
  server->thread_ = std::thread([state, &ready] {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    SoupServer* soup = soup_server_new("server-header", "Tavrin", nullptr);
    soup_server_add_handler(soup, nullptr, handle, state.get(), nullptr);
    GError* error = nullptr;
    // Loopback only: nothing outside this machine can reach it.
    if (!soup_server_listen_local(soup, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
      ready.set_value(std::unexpected(std::string(error ? error->message : "cannot listen")));
      g_clear_error(&error);
      g_object_unref(soup);
      g_main_context_pop_thread_default(context);
      g_main_context_unref(context);
      return;
    }
    guint port = 0;
    GSList* uris = soup_server_get_uris(soup);
    if (uris) port = static_cast<guint>(g_uri_get_port(static_cast<GUri*>(uris->data)));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    state->context = context;
    state->loop = g_main_loop_new(context, FALSE);
    ready.set_value(port);
    g_main_loop_run(state->loop);
    soup_server_disconnect(soup);
    g_object_unref(soup);
    // Let the connections' last callbacks (freeing their streams) run.
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_loop_unref(state->loop);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  });
  auto port = started.get();
  if (!port || *port == 0) {
    server->thread_.join();
    server->state_->loop = nullptr;
    return std::unexpected(port ? std::string("no port") : port.error());
  }
  server->base_ = "http://127.0.0.1:" + format_uint(*port) + "/" + state->secret;
  return server;
}

AssetServer::~AssetServer() {
  if (state_ && state_->loop) {
    g_main_context_invoke(
        state_->context,
        +[](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        state_->loop);
  }
  if (thread_.joinable()) thread_.join();
}

}  // namespace tavrin::desktop::detail
