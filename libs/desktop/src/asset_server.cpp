// The asset service: local takes for the page's <video> elements, from a loopback HTTP server.
//
// Addresses are http://127.0.0.1:<random port>/<secret>/<percent-encoded absolute path>, the path
// in the text form that the page is given (tavrin::path_to_text: a path that is not UTF-8 too). The
// secret (fresh per run) keeps other local users and other programs' web pages from using the
// server. A file is served only when it lies in a scope folder after resolving links, and it is
// opened from that folder without following any link (open_in_scope), so a link swapped in after
// the check leads nowhere. Range requests get 206 answers. One request is answered per connection.
//
// Any local user can connect, so connections are rationed; the rules are pure functions in
// asset_rules.h, with their tables in tests/asset_rules_test.cpp:
// - A connection waits apart for its whole request head (kRequestHeadTimeout), in one of
//   kMaxWaiting places; a head that announces a body, is too long or has a target other than a
//   path is refused there. With every place taken, the latest request that names no take, else
//   the latest for the take whose answers hold the most slots (or, holding none, was served most
//   lately) gives its place up (503), else the oldest head still on its way.
// - A whole head waits for one of kMaxConnections slots: a free slot goes to the request for the
//   take with the fewest slots, then the take served least lately (each time it took a slot
//   counts, the latest most), then the longest waiting, and to a request that names no take only
//   when none for a take waits; with every slot taken, a request for a take that holds none is
//   served in one of kSpareSlots more. A head that finds no slot within kSlotWaitTimeout of its
//   arrival is answered 503.
// - Requests count for the file in scope they name (a take under many links or spellings is one
//   take). A request that names none keeps no record past its answer; of the takes served lately
//   that no request asks for now, the service remembers kRememberedTakes at most.
// - While requests wait, answers whose clients take less than kFloorRate give their slots up,
//   slowest first, one per waiting request. A client's rate is what it acknowledged over the last
//   kRecentWindow, or over its answer's life while that is shorter, so a player reading at its
//   own speed keeps its slot from its first moment. An answer its client takes nothing of for
//   kAnswerStallTimeout is ended in any case.
//
// A waiting connection is a plain descriptor in one edge-triggered epoll set with one timer, so a
// flood costs no source of the main loop. Beyond the waiting places connections wait in the
// system's listen queue (net.core.somaxconn, 4096 by default): accepting stops only while every
// place holds a whole head that waits for a slot and gives up no place. A head's wait counts from
// the arrival of its last bytes, in the queue or after, so each request is answered or refused
// within about kSlotWaitTimeout of its connect. Beyond the queue the system drops new attempts,
// and a client connects at a retry that finds room (after 1 s, then 2 s and 4 s more).
#include <fcntl.h>
#include <glib-unix.h>
#include <libsoup/soup.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <future>
#include <list>
#include <map>
#include <ranges>

#include "asset_rules.h"
#include "internal.h"
#include "tavrin/base/fd.h"
#include "tavrin/base/text.h"

namespace tavrin::desktop::detail {

namespace {

// A file the service serves, by its device and inode: one take under every link and spelling.
using FileId = std::pair<dev_t, ino_t>;

// What the service knows of one take asked for: how many slots not ending hold an answer to it,
// how much it was served lately (asset_rules::served_again; 0: never, as far as the service
// remembers), and how many connections with a whole request ask for it, waiting or in a slot. When
// none does, its record goes at once if it was never served, else it joins the takes remembered
// (`unasked`, its place there).
struct Take {
  FileId file;
  std::size_t slots = 0;
  double served = 0;
  std::size_t asking = 0;
  std::list<Take*>::iterator unasked;
};

// One accepted connection, from its accept until the HTTP server lets go of it.
struct Connection {
  AssetServer::State* state = nullptr;
  UniqueFd fd;                          // ours until the HTTP server takes the connection
  sockaddr_in address{};                // the peer's, as accepted
  GSocketConnection* stream = nullptr;  // the HTTP server's; watched with a weak reference
  GInetSocketAddress* peer = nullptr;   // ours, from its slot on
  GSource* deadline = nullptr;          // ours, in its slot until the request is read
  gint64 head_due = 0;                  // when its head must have arrived (monotonic clock, µs)
  std::uint64_t arrival = 0;            // its place in the order of accepting
  bool head_whole = false;              // its request head has arrived: it waits only for a slot
  gint64 slot_due = 0;                  // from then on: when it stops waiting for a slot
  Take* take = nullptr;                 // and the take it asks for, if any (take_named)
  bool watched = false;                 // in the state's set of connections watched for bytes
  // In its slot, once its request has been read: how its client takes the answer.
  bool answering = false;
  std::uint64_t taken = 0;  // bytes the client had acknowledged when last looked at
  gint64 progress_at = 0;   // when it was last seen taking more, or holding nothing back
  bool held_back = false;   // at the last look the system held bytes back for the client
  // What the client had acknowledged at the answer's start and the looks since, as many as its
  // rate is counted from (asset_rules::remember_look).
  std::deque<asset_rules::Acknowledged> looks;
  bool ending = false;  // ended to free its slot; the HTTP server has yet to let go
  ~Connection();
};

}  // namespace

struct AssetServer::State {
  ScopeFolders folders;
  std::string origin;
  std::string secret;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  // The rest belongs to the server's thread.
  SoupServer* soup = nullptr;
  GSocket* listener = nullptr;
  GSource* accepting = nullptr;  // the accept watch, or a back-off timer after a failed accept
  UniqueFd heads;                // epoll set of waiting connections, keyed by arrival
  GSource* heads_watch = nullptr;
  GSource* waiting_due = nullptr;  // ready at the earliest time-out of a waiting connection
  // The takes asked for, by the file each names, and those served lately that none asks for now,
  // the one unasked longest first (at most kRememberedTakes); before the connections, which
  // point into them.
  std::map<FileId, Take> takes;
  std::list<Take*> unasked;
  // Connections not yet handed to the HTTP server, oldest first; `ready` holds those among them
  // whose request head has arrived while every slot was taken, in the order their heads arrived
  // (which is that of their slot time-outs).
  std::map<std::uint64_t, std::unique_ptr<Connection>> waiting;
  std::deque<Connection*> ready;
  std::uint64_t arrivals = 0;
  // Connections of the HTTP server (the slots), by its stream.
  std::map<GSocketConnection*, std::unique_ptr<Connection>> connections;
  std::size_t ending = 0;          // slots ended for want of progress, not yet let go
  GSource* answers_due = nullptr;  // ready when the answers' progress is to be looked at
  gint64 answers_looked_at = 0;    // when that was last done
};

namespace {

void destroy_source(GSource*& source) {
  if (!source) return;
  g_source_destroy(source);
  g_source_unref(source);
  source = nullptr;
}

// Lets go of a source whose callback is running and returns G_SOURCE_REMOVE.
void forget_source(GSource*& source) {
  g_source_unref(source);
  source = nullptr;
}

// A connection no longer asks for a take: a take that none asks for any more is let go of, unless
// it was served; then it is remembered, and the one unasked longest is let go of past
// kRememberedTakes.
void stop_asking(AssetServer::State* state, Take* take) {
  if (--take->asking > 0) return;
  if (take->served == 0) {
    state->takes.erase(take->file);
    return;
  }
  take->unasked = state->unasked.insert(state->unasked.end(), take);
  if (state->unasked.size() <= asset_rules::kRememberedTakes) return;
  Take* oldest = state->unasked.front();
  state->unasked.pop_front();
  state->takes.erase(oldest->file);
}

Connection::~Connection() {
  if (take) stop_asking(state, take);
  destroy_source(deadline);
  if (peer) g_object_unref(peer);
}

constexpr std::size_t kChunk = 256 * 1024;

// One response body being streamed from a file.
struct Stream {
  UniqueFd fd;
  std::uint64_t offset = 0;
  std::uint64_t remaining = 0;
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
    got = ::pread(stream->fd.get(), buffer, want, static_cast<off_t>(stream->offset));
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

// The type an answer names for the file it serves: by that file's own name, not the one asked for
// (a link may name it otherwise). The service serves takes for the page's players: a video by its
// type, anything else as bytes, so that a browser never runs a page or script from a file in scope.
std::string_view served_type(std::string_view file_name) {
  const std::string_view type = mime_type_for(file_name);
  return type.starts_with("video/") ? type : "application/octet-stream";
}

// The file a request's decoded path under `prefix` ("/<secret>/") names: the page's text form of
// its path (convertFileSrc of a path that the executable gave it, tavrin::path_to_text) turned
// back into the path's bytes.
std::filesystem::path file_path(std::string_view requested, std::string_view prefix) {
  return path_from_text(requested.substr(prefix.size() - 1));  // keeps the leading "/"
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
  // One request per connection (see the top of this file).
  soup_message_headers_replace(out, "Connection", "close");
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
  // The HTTP server hands the path with its percent-encoding undone, once: the take's path as
  // the page reads it (undone again, a name such as "x%41.mp4" would read as another's,
  // "xA.mp4"), which file_path turns back into its bytes. It answers a path that cannot be
  // undone, or that holds a NUL, 400 itself.
  const std::string_view requested = path ? path : "";
  if (!requested.starts_with(prefix)) {
    set_status(msg, SOUP_STATUS_NOT_FOUND);
    return;
  }
  auto stream = std::make_unique<Stream>();
  std::filesystem::path file;
  stream->fd = open_in_scope(file_path(requested, prefix), state->folders(), &file);
  struct stat st {};
  if (!stream->fd || ::fstat(stream->fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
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
  const std::string type(served_type(file.filename().string()));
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

// ---------------------------------------------------------------------------------------------
// Accepting connections

constexpr auto kAcceptBackoff = std::chrono::milliseconds(100);

void resume_accepting(AssetServer::State* state);
void on_connection_gone(gpointer data, GObject* stream);

GSource* attach(GSource* source, GMainContext* context, GSourceFunc callback, gpointer data) {
  g_source_set_callback(source, callback, data, nullptr);
  g_source_attach(source, context);
  return source;
}

// A timer without a period: `callback` runs when its ready time comes, which the callback (or
// due_by) sets anew each time; none at first.
GSource* attach_at_ready_time(GMainContext* context, GSourceFunc callback, gpointer data) {
  static GSourceFuncs at_ready_time{nullptr,
                                    nullptr,
                                    +[](GSource*, GSourceFunc run, gpointer with) -> gboolean { return run(with); },
                                    nullptr,
                                    nullptr,
                                    nullptr};
  GSource* source = g_source_new(&at_ready_time, sizeof(GSource));
  g_source_set_ready_time(source, -1);
  return attach(source, context, callback, data);
}

// Makes `source` ready at `when` at the latest.
void due_by(GSource* source, gint64 when) {
  const gint64 set = g_source_get_ready_time(source);
  if (set < 0 || set > when) g_source_set_ready_time(source, when);
}

// The connection's request did not arrive whole in time: end it. Shutting the socket down makes
// the HTTP server read the end of the stream and let go of the connection.
gboolean on_deadline(gpointer data) {
  auto* connection = static_cast<Connection*>(data);
  forget_source(connection->deadline);
  GSocket* socket = g_socket_connection_get_socket(connection->stream);
  g_socket_shutdown(socket, TRUE, TRUE, nullptr);
  return G_SOURCE_REMOVE;
}

// Takes a connection out of the waiting ones. Every way out frees a waiting place, so accepting
// resumes here if it had stopped for want of one: nothing else would wake it.
std::unique_ptr<Connection> leave_waiting(AssetServer::State* state, Connection* connection) {
  std::erase(state->ready, connection);
  auto node = state->waiting.extract(connection->arrival);
  resume_accepting(state);
  return std::move(node.mapped());
}

// The take a request whose target's path is `path` asks for: the file in scope that it names under
// the service's secret (a take asked for through many links, or many spellings, is one take), with
// its record, made now if none is kept. Null when it names none: the request is refused, and keeps
// nothing of its own beyond its connection.
Take* take_named(AssetServer::State* state, std::string_view path) {
  const std::string prefix = "/" + state->secret + "/";
  if (!path.starts_with(prefix)) return nullptr;
  const auto file = resolve_in_scope(file_path(path, prefix), state->folders());
  struct stat st {};
  if (!file || ::stat(file->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  const FileId id{st.st_dev, st.st_ino};
  auto [at, made] = state->takes.try_emplace(id);
  Take* take = &at->second;
  if (made) {
    take->file = id;
  } else if (take->asking == 0) {
    state->unasked.erase(take->unasked);
  }
  ++take->asking;
  return take;
}

// Hands a waiting connection to the HTTP server, in a slot of its own.
void serve(AssetServer::State* state, Connection* waiting) {
  std::unique_ptr<Connection> connection = leave_waiting(state, waiting);
  // The HTTP server's socket shares the descriptor: no more events from the waiting ones' set.
  if (connection->watched) {
    ::epoll_ctl(state->heads.get(), EPOLL_CTL_DEL, connection->fd.get(), nullptr);
  }
  GSocket* socket = g_socket_new_from_fd(connection->fd.get(), nullptr);
  if (!socket) return;  // the connection closes its descriptor
  connection->fd.release();
  connection->peer = G_INET_SOCKET_ADDRESS(
      g_socket_address_new_from_native(&connection->address, sizeof connection->address));
  GSocketConnection* stream = g_socket_connection_factory_create_connection(socket);
  g_object_unref(socket);  // the connection holds it
  GSocketAddress* local = g_socket_get_local_address(socket, nullptr);
  if (!local) {
    g_object_unref(stream);
    return;
  }
  connection->stream = stream;
  connection->deadline =
      attach(g_timeout_source_new(static_cast<guint>(AssetServer::kRequestTimeout.count())),
             state->context, on_deadline, connection.get());
  g_object_weak_ref(G_OBJECT(stream), on_connection_gone, state);
  GSocketAddress* remote = G_SOCKET_ADDRESS(connection->peer);
  if (connection->take) {
    ++connection->take->slots;
    connection->take->served =
        asset_rules::served_again(connection->take->served, g_get_monotonic_time());
  }
  state->connections.emplace(stream, std::move(connection));
  soup_server_accept_iostream(state->soup, G_IO_STREAM(stream), local, remote, nullptr);
  g_object_unref(local);
  g_object_unref(stream);  // the HTTP server holds it from here on
}

// ---------------------------------------------------------------------------------------------
// Answers that make no progress, and answers that give their slot up

// Answers under way are looked at this often: an answer is ended within this much of its stall
// time-out.
constexpr auto kAnswersLook = std::chrono::milliseconds(250);
// While a request waits for a slot, the answers are looked at again when the last look is older
// than this, so that what each client has taken lately is known when one of them is to yield.
constexpr auto kAnswersFresh = std::chrono::milliseconds(25);

constexpr gint64 microseconds(std::chrono::milliseconds duration) {
  return std::chrono::duration_cast<std::chrono::microseconds>(duration).count();
}

// Whether the client of a slot has taken more of its answer since the last look, by the system's
// count of the bytes it has acknowledged. An answer of which the system holds nothing back for the
// client counts as progress (the HTTP server has yet to write more), and so does one the system
// gives no count for: it is never judged stalled, nor slow.
void look_at_answer(Connection* connection, gint64 now) {
  tcp_info info{};
  socklen_t length = sizeof info;
  const int fd = g_socket_get_fd(g_socket_connection_get_socket(connection->stream));
  const bool counted =
      ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 &&
      length >= offsetof(tcp_info, tcpi_notsent_bytes) + sizeof info.tcpi_notsent_bytes;
  connection->held_back = counted && (info.tcpi_notsent_bytes > 0 || info.tcpi_unacked > 0);
  const bool took_more = counted && info.tcpi_bytes_acked != connection->taken;
  if (took_more || !connection->held_back) connection->progress_at = now;
  if (counted) connection->taken = info.tcpi_bytes_acked;
  asset_rules::remember_look(connection->looks, {now, connection->taken});
}

// The slot of an answer no longer counts for its take: the answer is ending, or gone.
void leave_take(const Connection* connection) {
  if (connection->take) --connection->take->slots;
}

// Ends an answer at once. A reset, not a close, drops what the system holds for the client, which
// would not take it; the HTTP server's next write fails, it lets go of the connection, and the
// slot is free.
void end_answer(AssetServer::State* state, Connection* connection) {
  GSocket* socket = g_socket_connection_get_socket(connection->stream);
  const linger at_once{1, 0};
  ::setsockopt(g_socket_get_fd(socket), SOL_SOCKET, SO_LINGER, &at_once, sizeof at_once);
  g_socket_shutdown(socket, TRUE, TRUE, nullptr);
  connection->ending = true;
  ++state->ending;
  leave_take(connection);
}

// Looks at every answer under way, and ends those without progress for kAnswerStallTimeout.
void look_at_answers(AssetServer::State* state) {
  const gint64 now = g_get_monotonic_time();
  state->answers_looked_at = now;
  for (auto& [stream, connection] : state->connections) {
    if (!connection->answering || connection->ending) continue;
    look_at_answer(connection.get(), now);
    if (now - connection->progress_at >= microseconds(AssetServer::kAnswerStallTimeout)) {
      end_answer(state, connection.get());
    }
  }
}

// The answers that may give their slot up, slowest first: those whose client the system holds
// bytes back for and that keep no slot by their rate (asset_rules::keeps_slot), by that rate, then
// by how long ago their client last took any. `judged_at` is set to the earliest time at which an
// answer held back but not judged yet can be (-1 when there is none).
std::vector<Connection*> slowest_answers(AssetServer::State* state, std::size_t count,
                                         gint64& judged_at) {
  std::vector<std::pair<double, Connection*>> slow;
  judged_at = -1;
  for (auto& [stream, connection] : state->connections) {
    if (!connection->answering || connection->ending || !connection->held_back) continue;
    const auto rate = asset_rules::taking_rate(connection->looks);
    if (!rate) {
      const gint64 at = connection->looks.front().at + asset_rules::kFreshAnswerGraceUs;
      if (judged_at < 0 || at < judged_at) judged_at = at;
    } else if (!asset_rules::keeps_slot(rate)) {
      slow.emplace_back(*rate, connection.get());
    }
  }
  count = std::min(count, slow.size());
  std::ranges::partial_sort(
      slow, slow.begin() + static_cast<std::ptrdiff_t>(count), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first
                                  : a.second->progress_at < b.second->progress_at;
      });
  std::vector<Connection*> slowest;
  for (std::size_t i = 0; i < count; ++i) slowest.push_back(slow[i].second);
  return slowest;
}

// While requests wait with every slot taken, the slow answers give their slot up, slowest first,
// one for each waiting request that no slot already ending will take. An answer within its grace is
// looked at again once past it. A request for which no slow answer gives way waits for a slot that
// ends on its own, or is answered 503 at the end of its wait.
void make_room(AssetServer::State* state) {
  if (state->connections.size() < AssetServer::kMaxConnections ||
      state->ready.size() <= state->ending) {
    return;
  }
  if (g_get_monotonic_time() - state->answers_looked_at >= microseconds(kAnswersFresh)) {
    look_at_answers(state);
  }
  if (state->ready.size() <= state->ending) return;
  const gint64 now = g_get_monotonic_time();
  gint64 judged_at = -1;
  const auto slowest = slowest_answers(state, state->ready.size() - state->ending, judged_at);
  for (Connection* slow : slowest) end_answer(state, slow);
  if (judged_at >= 0 && state->ready.size() > state->ending) {
    due_by(state->answers_due, std::max(judged_at, now + microseconds(kAnswersFresh)));
  }
}

gboolean on_answers_due(gpointer data) {
  auto* state = static_cast<AssetServer::State*>(data);
  look_at_answers(state);
  const bool under_way = std::ranges::any_of(state->connections, [](const auto& entry) {
    return entry.second->answering && !entry.second->ending;
  });
  g_source_set_ready_time(state->answers_due,
                          under_way ? g_get_monotonic_time() + microseconds(kAnswersLook) : -1);
  make_room(state);
  return G_SOURCE_CONTINUE;
}

// How the answers under way stand towards the take a waiting connection asks for.
asset_rules::TakeLoad load_of_take(const Connection* connection) {
  if (!connection->take) return {.no_take = true};
  return {connection->take->slots, connection->take->served};
}

// Fills free slots with connections whose request head has arrived, as asset_rules::slot_goes_to
// says; then, with requests still waiting, makes room.
void serve_ready(AssetServer::State* state) {
  while (!state->ready.empty()) {
    const auto next =
        asset_rules::slot_goes_to(state->ready, state->connections.size(), load_of_take);
    if (next == state->ready.end()) break;
    Connection* connection = *next;
    state->ready.erase(next);
    serve(state, connection);
  }
  if (!state->ready.empty()) make_room(state);
}

// Ends a connection that did not send its request head.
void drop_waiting(AssetServer::State* state, Connection* connection) {
  leave_waiting(state, connection);  // closes it
}

// The HTTP server released the connection (its descriptor is closed): a slot is free.
void on_connection_gone(gpointer data, GObject* stream) {
  auto* state = static_cast<AssetServer::State*>(data);
  const auto found = state->connections.find(reinterpret_cast<GSocketConnection*>(stream));
  if (found == state->connections.end()) return;
  if (found->second->ending) {
    --state->ending;
  } else {
    leave_take(found->second.get());
  }
  state->connections.erase(found);
  serve_ready(state);
  resume_accepting(state);
}

// Every answer, the HTTP server's own refusals of a request it cannot read included, names its
// type for what it is: a browser never guesses another (a page, a script) from its bytes.
void on_request_started(SoupServer*, SoupServerMessage* msg, gpointer) {
  soup_message_headers_replace(soup_server_message_get_response_headers(msg),
                               "X-Content-Type-Options", "nosniff");
}

// The request of a connection has been read: it needs no deadline, and its answer's progress is
// looked at from now on.
void on_request_read(SoupServer*, SoupServerMessage* msg, gpointer data) {
  auto* state = static_cast<AssetServer::State*>(data);
  GSocketAddress* remote = soup_server_message_get_remote_address(msg);
  if (!G_IS_INET_SOCKET_ADDRESS(remote)) return;
  auto* from = G_INET_SOCKET_ADDRESS(remote);
  for (auto& [stream, connection] : state->connections) {
    GInetSocketAddress* peer = connection->peer;
    if (g_inet_socket_address_get_port(peer) == g_inet_socket_address_get_port(from) &&
        g_inet_address_equal(g_inet_socket_address_get_address(peer),
                             g_inet_socket_address_get_address(from))) {
      destroy_source(connection->deadline);
      connection->answering = true;
      connection->progress_at = g_get_monotonic_time();
      connection->looks.push_back({connection->progress_at, 0});
      due_by(state->answers_due, connection->progress_at + microseconds(kAnswersLook));
    }
  }
}

// Bytes looked at for the end of the request head. A browser's request for a take is far shorter;
// a longer head is refused (the HTTP server would wait for its end in a slot).
constexpr std::size_t kRequestHeadPeek = 8192;

// Looks at a waiting connection again when more bytes (or the end of its stream) arrive, and only
// then: its set is edge-triggered, so bytes already looked at do not wake it.
void watch_for_bytes(Connection* connection) {
  if (connection->watched) return;
  epoll_event event{};
  event.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
  event.data.u64 = connection->arrival;
  AssetServer::State* state = connection->state;
  if (::epoll_ctl(state->heads.get(), EPOLL_CTL_ADD, connection->fd.get(), &event) != 0) {
    drop_waiting(state, connection);  // it could never be looked at again
    return;
  }
  connection->watched = true;
}

}  // namespace

// The request head in `bytes` as the HTTP server reads it; nullopt while it has not arrived whole.
// The server reads lines from the first byte on and ends the head at the first empty line that
// starts at byte 2 or later when it is "\n", at byte 3 or later when it is "\r\n": so a CRLF empty
// line ends LF-ended headers ("...\nHost: x\n\r\n") as it ends CRLF ones. Before the request line
// it then skips every CR and LF (empty lines are allowed there). A lead of one or two empty lines,
// or "\n\r\n", is skipped that way; a lead of three, or "\r\n\n", is already the end of a head
// that holds nothing, and the server answers it 400. The head given back is what the server
// parses: without the lead it skips, up to the empty line (empty for such a lead).
std::optional<std::string_view> request_head(std::string_view bytes) {
  for (std::size_t line = 0;;) {
    const auto end = bytes.find('\n', line);
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view text = bytes.substr(line, end + 1 - line);
    if ((text == "\n" && line >= 2) || (text == "\r\n" && line >= 3)) {
      const std::string_view head = bytes.substr(0, line);
      const auto start = head.find_first_not_of("\r\n");
      return start == std::string_view::npos ? std::string_view() : head.substr(start);
    }
    line = end + 1;
  }
}

namespace {

std::string_view trim_blanks(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool same_letters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::ranges::equal(a, b, [](char x, char y) {
           return g_ascii_tolower(x) == g_ascii_tolower(y);
         });
}

}  // namespace

// Whether a request head announces a body: a Transfer-Encoding, or a Content-Length other than 0
// (one that is not a number counts as a body too).
bool announces_body(std::string_view head) {
  std::size_t start = head.find('\n');  // the request line is no header
  while (start != std::string_view::npos) {
    const auto end = head.find('\n', start + 1);
    std::string_view line =
        head.substr(start + 1, end == std::string_view::npos ? end : end - start - 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    start = end;
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = trim_blanks(line.substr(0, colon));
    if (same_letters(name, "transfer-encoding")) return true;
    if (same_letters(name, "content-length")) {
      const std::string_view value = trim_blanks(line.substr(colon + 1));
      if (value.empty() || value.find_first_not_of('0') != std::string_view::npos) return true;
    }
  }
  return false;
}

namespace {

// Refusals carry what every answer does (on_request_started).
constexpr std::string_view kTargetRefused =
    "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n"
    "X-Content-Type-Options: nosniff\r\n\r\n";
constexpr std::string_view kBodyRefused =
    "HTTP/1.1 413 Content Too Large\r\nContent-Length: 0\r\nConnection: close\r\n"
    "X-Content-Type-Options: nosniff\r\n\r\n";
constexpr std::string_view kHeadRefused =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\nConnection: close\r\n"
    "X-Content-Type-Options: nosniff\r\n\r\n";
constexpr std::string_view kNoSlot =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n"
    "X-Content-Type-Options: nosniff\r\n\r\n";

// Answers a waiting connection with `answer` from its own thread, before it takes a slot, and ends
// it: its request cannot be served, because waiting for the rest of it (a body, the end of an
// overlong head) would let a client that never sends it hold the slot, or no slot came in time.
// What has arrived (up to a bound) is read away first, so that closing sends the answer rather than
// a reset.
void refuse(AssetServer::State* state, Connection* connection, std::string_view answer) {
  const int fd = connection->fd.get();
  char discard[kRequestHeadPeek];
  // A short read has taken all that had arrived.
  for (int reads = 0; reads < 8; ++reads) {
    if (::recv(fd, discard, sizeof discard, MSG_DONTWAIT) < static_cast<ssize_t>(sizeof discard)) {
      break;
    }
  }
  (void)!::send(fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  drop_waiting(state, connection);
}

// When the last bytes of a connection's request head arrived, by the system's count of the time
// since it last received data: a head that waited in the listen queue, while every waiting place
// was taken, has waited for a slot since then. `now` when the system gives no count.
gint64 head_arrival(int fd, gint64 now) {
  tcp_info info{};
  socklen_t length = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
      length < offsetof(tcp_info, tcpi_last_data_recv) + sizeof info.tcpi_last_data_recv) {
    return now;
  }
  return now - static_cast<gint64>(info.tcpi_last_data_recv) * 1000;
}

// Looks at what a waiting connection has sent: its request head, part of it, nothing yet, or the
// end of the stream. The bytes stay for the HTTP server to read.
void look_at_request_head(Connection* connection) {
  AssetServer::State* state = connection->state;
  char peeked[kRequestHeadPeek];
  const ssize_t n = ::recv(connection->fd.get(), peeked, sizeof peeked, MSG_PEEK | MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
    watch_for_bytes(connection);
    return;
  }
  if (n <= 0) {
    drop_waiting(state, connection);
    return;
  }
  const std::string_view bytes(peeked, static_cast<std::size_t>(n));
  const auto head = request_head(bytes);
  if (!head && bytes.size() == sizeof peeked) {
    refuse(state, connection, kHeadRefused);
    return;
  }
  if (head && announces_body(*head)) {
    refuse(state, connection, kBodyRefused);
    return;
  }
  if (!head) {
    watch_for_bytes(connection);  // part of the head
    return;
  }
  if (!asset_rules::target_in_origin_form(*head)) {
    refuse(state, connection, kTargetRefused);
    return;
  }
  connection->head_whole = true;
  connection->take = take_named(state, asset_rules::take_asked_for(*head));
  const gint64 now = g_get_monotonic_time();
  connection->slot_due =
      head_arrival(connection->fd.get(), now) + microseconds(AssetServer::kSlotWaitTimeout);
  if (connection->slot_due <= now && state->connections.size() >= AssetServer::kMaxConnections) {
    refuse(state, connection, kNoSlot);  // it waited its time in the listen queue
    return;
  }
  // In the order of their time-outs, which a head that waited in the listen queue may precede.
  const auto later =
      std::ranges::upper_bound(state->ready, connection->slot_due, {}, &Connection::slot_due);
  state->ready.insert(later, connection);
  due_by(state->waiting_due, connection->slot_due);
  serve_ready(state);
}

// Waiting connections sent more bytes, or ended their stream.
gboolean on_heads_readable(gint heads, GIOCondition, gpointer data) {
  auto* state = static_cast<AssetServer::State*>(data);
  epoll_event events[64];
  const int n = ::epoll_wait(heads, events, 64, 0);
  for (int i = 0; i < n; ++i) {
    // Looked up by arrival: an earlier one of these may have ended it.
    const auto found = state->waiting.find(events[i].data.u64);
    if (found != state->waiting.end() && !found->second->head_whole) {
      look_at_request_head(found->second.get());
    }
  }
  return G_SOURCE_CONTINUE;
}

// Ends the waiting connections whose head has not arrived in time and answers those whose whole
// head found no slot in time, then sets the time of the next such end. Heads wait in arrival order
// with one time-out, and whole heads in the order of theirs, so the first of each not yet due is
// the next.
gboolean on_waiting_due(gpointer data) {
  auto* state = static_cast<AssetServer::State*>(data);
  const gint64 now = g_get_monotonic_time();
  gint64 next = -1;
  for (auto at = state->waiting.begin(); at != state->waiting.end();) {
    Connection* connection = at->second.get();
    ++at;
    if (connection->head_whole) continue;
    if (connection->head_due > now) {
      next = connection->head_due;
      break;
    }
    drop_waiting(state, connection);
  }
  while (!state->ready.empty() && state->ready.front()->slot_due <= now) {
    refuse(state, state->ready.front(), kNoSlot);
  }
  if (!state->ready.empty() && (next < 0 || state->ready.front()->slot_due < next)) {
    next = state->ready.front()->slot_due;
  }
  g_source_set_ready_time(state->waiting_due, next);
  return G_SOURCE_CONTINUE;
}

// A new connection waits for its request head.
void admit(AssetServer::State* state, UniqueFd fd, const sockaddr_in& address) {
  auto connection = std::make_unique<Connection>();
  connection->state = state;
  connection->fd = std::move(fd);
  connection->address = address;
  connection->arrival = ++state->arrivals;
  connection->head_due = g_get_monotonic_time() + microseconds(AssetServer::kRequestHeadTimeout);
  due_by(state->waiting_due, connection->head_due);
  // A browser sends its request as it connects: under a flood it is often here already, and is
  // then handed on before anything else in this turn can take its place.
  Connection* admitted = connection.get();
  state->waiting.emplace(connection->arrival, std::move(connection));
  look_at_request_head(admitted);
}

// The waiting connection that gives its place to a new one when all are taken
// (asset_rules::place_given_up); null when none does.
Connection* place_to_give_up(AssetServer::State* state) {
  return asset_rules::place_given_up(
             state->ready, state->waiting | std::views::transform([](const auto& entry) {
                             return entry.second.get();
                           }),
             state->waiting.size(), [](const Connection* c) { return c->head_whole; }, load_of_take)
      .value_or(nullptr);
}

// A waiting connection gives its place up: one short of its head is closed, a whole request is
// answered 503.
void give_place_up(AssetServer::State* state, Connection* connection) {
  if (connection->head_whole) {
    refuse(state, connection, kNoSlot);
  } else {
    drop_waiting(state, connection);
  }
}

// Connections accepted in one turn of the server's loop before the others (request heads that
// have arrived, slots that have ended) are looked at: under a flood the listen queue never runs
// dry. Well below kMaxWaiting, so a connection accepted in a turn is looked at before it could
// be the oldest one waiting. A turn costs little (a waiting connection is no source of the loop),
// so short turns let the requests in their slots move on between them.
constexpr int kAcceptsPerTurn = 64;

gboolean on_acceptable(GSocket* listener, GIOCondition, gpointer data) {
  auto* state = static_cast<AssetServer::State*>(data);
  for (int accepted = 0; accepted < kAcceptsPerTurn; ++accepted) {
    Connection* giving_up = place_to_give_up(state);
    if (state->waiting.size() >= AssetServer::kMaxWaiting && !giving_up) break;
    sockaddr_in address{};
    socklen_t length = sizeof address;
    UniqueFd fd(::accept4(g_socket_get_fd(listener), reinterpret_cast<sockaddr*>(&address), &length,
                          SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (fd) {
      if (address.sin_family != AF_INET) continue;  // the listener is IPv4: never so
      if (giving_up) give_place_up(state, giving_up);
      admit(state, std::move(fd), address);
      continue;
    }
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return G_SOURCE_CONTINUE;
    // Out of descriptors (or another passing failure): the pending connection stays queued and
    // the listener stays readable, so watching it now would spin. Try again shortly.
    g_source_unref(state->accepting);
    state->accepting = attach(
        g_timeout_source_new(static_cast<guint>(kAcceptBackoff.count())), state->context,
        +[](gpointer p) -> gboolean {
          auto* s = static_cast<AssetServer::State*>(p);
          g_source_unref(s->accepting);
          s->accepting = nullptr;
          resume_accepting(s);
          return G_SOURCE_REMOVE;
        },
        state);
    return G_SOURCE_REMOVE;
  }
  if (state->waiting.size() < AssetServer::kMaxWaiting || place_to_give_up(state)) {
    return G_SOURCE_CONTINUE;
  }
  // Every waiting place is taken by a connection whose head has arrived: the queue waits until
  // one of them is served.
  g_source_unref(state->accepting);
  state->accepting = nullptr;
  return G_SOURCE_REMOVE;
}

void resume_accepting(AssetServer::State* state) {
  if (state->accepting || !state->listener) return;
  if (state->waiting.size() >= AssetServer::kMaxWaiting && !place_to_give_up(state)) return;
  GSource* watch = g_socket_create_source(state->listener, G_IO_IN, nullptr);
  g_source_set_callback(watch, G_SOURCE_FUNC(on_acceptable), state, nullptr);
  g_source_attach(watch, state->context);
  state->accepting = watch;
}

// The one watch and the one timer of the waiting connections, and the timer of the answers; false
// when the system gives no epoll set.
bool watch_connections(AssetServer::State* state) {
  state->heads.reset(::epoll_create1(EPOLL_CLOEXEC));
  if (!state->heads) return false;
  state->heads_watch = g_unix_fd_source_new(state->heads.get(), G_IO_IN);
  attach(state->heads_watch, state->context, G_SOURCE_FUNC(on_heads_readable), state);
  state->waiting_due = attach_at_ready_time(state->context, on_waiting_due, state);
  state->answers_due = attach_at_ready_time(state->context, on_answers_due, state);
  return true;
}

// A listening socket on 127.0.0.1 with a port of the system's choice; loopback only: nothing
// outside this machine can reach it.
std::expected<GSocket*, std::string> listen_on_loopback() {
  GError* error = nullptr;
  GSocket* socket =
      g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &error);
  if (socket) {
    g_socket_set_blocking(socket, FALSE);
    // The system's longest listen queue, so that a burst of connections beyond the waiting places
    // and the slots waits there rather than being dropped; its bound is at the top of this file.
    g_socket_set_listen_backlog(socket, SOMAXCONN);
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
    g_object_unref(loopback);
    const bool ok =
        g_socket_bind(socket, address, FALSE, &error) && g_socket_listen(socket, &error);
    g_object_unref(address);
    if (ok) return socket;
    g_object_unref(socket);
  }
  std::string text = error ? error->message : "cannot listen";
  g_clear_error(&error);
  return std::unexpected(text);
}

guint port_of(GSocket* socket) {
  GSocketAddress* address = g_socket_get_local_address(socket, nullptr);
  if (!address) return 0;
  guint port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(address));
  g_object_unref(address);
  return port;
}

// Ends every connection and stops accepting; on the server's thread, before its context goes.
void shut_down(AssetServer::State* state) {
  destroy_source(state->accepting);
  destroy_source(state->answers_due);
  destroy_source(state->heads_watch);
  destroy_source(state->waiting_due);
  state->ready.clear();
  state->waiting.clear();
  state->heads.reset();
  if (state->listener) {
    g_socket_close(state->listener, nullptr);
    g_object_unref(state->listener);
    state->listener = nullptr;
  }
  soup_server_disconnect(state->soup);
  g_object_unref(state->soup);
  state->soup = nullptr;
  // Let the connections' last callbacks (freeing their streams) run.
  while (g_main_context_iteration(state->context, FALSE)) {
  }
  for (auto& [stream, connection] : state->connections) {
    g_object_weak_unref(G_OBJECT(stream), on_connection_gone, state);
  }
  state->connections.clear();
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
    auto listener = listen_on_loopback();
    if (!listener) {
      ready.set_value(std::unexpected(listener.error()));
      g_main_context_pop_thread_default(context);
      g_main_context_unref(context);
      return;
    }
    state->context = context;
    state->listener = *listener;
    if (!watch_connections(state.get())) {
      ready.set_value(std::unexpected(std::string("no epoll set")));
      g_object_unref(state->listener);
      state->listener = nullptr;
      g_main_context_pop_thread_default(context);
      g_main_context_unref(context);
      return;
    }
    state->soup = soup_server_new("server-header", "Tavrin", nullptr);
    soup_server_add_handler(state->soup, nullptr, handle, state.get(), nullptr);
    g_signal_connect(state->soup, "request-started", G_CALLBACK(on_request_started), nullptr);
    g_signal_connect(state->soup, "request-read", G_CALLBACK(on_request_read), state.get());
    resume_accepting(state.get());
    const guint port = port_of(state->listener);
    if (port != 0) {
      state->loop = g_main_loop_new(context, FALSE);
      ready.set_value(port);
      g_main_loop_run(state->loop);
      g_main_loop_unref(state->loop);
    } else {
      ready.set_value(std::unexpected(std::string("no port")));
    }
    shut_down(state.get());
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  });
  auto port = started.get();
  if (!port) {
    server->thread_.join();
    server->state_->loop = nullptr;
    return std::unexpected(port.error());
  }
  server->base_ = "http://127.0.0.1:" + format_uint(*port) + "/" + state->secret;
  return server;
}

std::size_t AssetServer::takes_kept() const {
  struct Count {
    State* state;
    std::promise<std::size_t> kept;
  } count{state_.get(), {}};
  auto kept = count.kept.get_future();
  g_main_context_invoke(
      state_->context,
      +[](gpointer data) -> gboolean {
        auto* c = static_cast<Count*>(data);
        c->kept.set_value(c->state->takes.size());
        return G_SOURCE_REMOVE;
      },
      &count);
  return kept.get();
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
