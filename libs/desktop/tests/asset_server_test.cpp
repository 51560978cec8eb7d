// The asset service under a flood of connections that never send a whole request, or nothing at
// all, or announce a body they never send, or read the answer they asked for slowly or not at
// all, and after the process ran out of descriptors: it keeps answering, with its Range answers
// intact, within the slot wait, reads request heads as the HTTP server does, and serves whole a
// client that reads at its own pace.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "internal.h"
#include "tavrin/base/fd.h"
#include "tavrin/base/text.h"
#include "tavrin/test_support/temp_folder.h"
#include "test_server.h"

namespace tavrin::desktop::detail {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A connection to `port` on the loopback; with `receive_window`, one that small (bytes), so that a
// client reading nothing holds back the answer at once.
UniqueFd connect_to(int port, int receive_window = 0) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fd;
  if (receive_window > 0) {
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &receive_window, sizeof receive_window);
  }
  const sockaddr_in address = loopback(port);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return UniqueFd();
  }
  return fd;
}

bool send_all(int fd, std::string_view text) {
  return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// Whether the other end has ended the connection (a reset, or its end of the stream), without
// reading anything of what it sent; waits for it up to `limit`.
bool ended_by_server(int fd, std::chrono::milliseconds limit = 0ms) {
  pollfd p{fd, POLLRDHUP, 0};  // not POLLIN: what it sent may wait unread
  return ::poll(&p, 1, static_cast<int>(limit.count())) == 1 &&
         (p.revents & (POLLERR | POLLHUP | POLLRDHUP)) != 0;
}

// Whether an answer's head says its type is what it names, never one a browser guesses.
bool sniffs_nothing(std::string_view answer) {
  const std::string_view head = answer.substr(0, answer.find("\r\n\r\n") + 2);
  return head.find("\r\nX-Content-Type-Options: nosniff\r\n") != std::string_view::npos;
}

class AssetServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    take_ = dir_ / "take.mp4";
    for (int i = 0; i < 100000; ++i) bytes_ += static_cast<char>('a' + i % 26);
    std::ofstream(take_, std::ios::binary) << bytes_;
    auto server = AssetServer::start([dir = dir_] { return std::vector<fs::path>{dir}; },
                                     "tavrin://localhost");
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
    // http://127.0.0.1:<port>/<secret>
    const std::string& base = server_->base();
    const auto colon = base.rfind(':');
    const auto slash = base.find('/', colon);
    port_ = std::stoi(base.substr(colon + 1, slash - colon - 1));
    secret_path_ = base.substr(slash);
  }
  void TearDown() override { server_.reset(); }

  UniqueFd connect_to_server(int receive_window = 0) const {
    return connect_to(port_, receive_window);
  }

  // Everything the server sends until it closes the connection or `limit` passes.
  static std::string read_until_closed(int fd, std::chrono::milliseconds limit, bool* closed) {
    std::string out;
    const auto end = std::chrono::steady_clock::now() + limit;
    *closed = false;
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{fd, POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (::poll(&p, 1, static_cast<int>(std::max<long>(left.count(), 0))) <= 0) continue;
      char buffer[65536];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) {
        *closed = true;
        break;
      }
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }

  // A Range request for the take on `fd`; the whole answer.
  std::string range_request(int fd, std::string_view range) const {
    const std::string request = "GET " + secret_path_ + take_.string() +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: " + std::string(range) +
                                "\r\n\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
      return {};
    }
    bool closed = false;
    return read_until_closed(fd, 20s, &closed);
  }

  std::string request_line() const {
    return "GET " + secret_path_ + take_.string() + " HTTP/1.1\r\n";
  }

  // `count` connections open at once, the i-th sent `opening(i)` (nothing when it is empty).
  std::vector<UniqueFd> hold(std::size_t count,
                             const std::function<std::string(std::size_t)>& opening) const {
    std::vector<UniqueFd> held;
    for (std::size_t i = 0; i < count; ++i) {
      UniqueFd fd = connect_to_server();
      EXPECT_TRUE(fd) << "connection " << i;
      const std::string text = opening(i);
      if (!text.empty()) ::send(fd.get(), text.data(), text.size(), MSG_NOSIGNAL);
      held.push_back(std::move(fd));
    }
    return held;
  }

  // A Range request sent whole at once, as a browser sends it, is answered within the time a
  // request may take in its slot.
  void expect_prompt_answer() const {
    UniqueFd fd = connect_to_server();
    ASSERT_TRUE(fd);
    const std::string request =
        request_line() + "Host: 127.0.0.1\r\nRange: bytes=1000-1099\r\n\r\n";
    ASSERT_EQ(::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    bool closed = false;
    expect_range_answer(read_until_closed(fd.get(), AssetServer::kRequestTimeout, &closed));
  }

  void expect_range_answer(const std::string& answer) const {
    ASSERT_TRUE(answer.starts_with("HTTP/1.1 206")) << answer.substr(0, 200);
    EXPECT_NE(answer.find("Content-Range: bytes 1000-1099/100000\r\n"), std::string::npos);
    const auto body = answer.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos);
    EXPECT_EQ(answer.substr(body + 4), bytes_.substr(1000, 100));
  }

  tavrin::testing::TempFolder folder_;
  const fs::path dir_ = folder_.path();
  fs::path take_;
  std::string bytes_;
  std::unique_ptr<AssetServer> server_;
  int port_ = 0;
  std::string secret_path_;
};

TEST_F(AssetServerTest, AnswersAfterMoreConnectionsThanItsCapWereHeldAndReleased) {
  std::vector<UniqueFd> held;
  for (std::size_t i = 0; i < AssetServer::kMaxConnections + 16; ++i) {
    UniqueFd fd = connect_to_server();
    ASSERT_TRUE(fd) << "connection " << i;
    if (i % 2 == 1) {
      // Half-sent: the request line and part of a header, never finished.
      const std::string part = "GET " + secret_path_ + take_.string() + " HTTP/1.1\r\nHo";
      ASSERT_EQ(::send(fd.get(), part.data(), part.size(), MSG_NOSIGNAL),
                static_cast<ssize_t>(part.size()));
    }
    held.push_back(std::move(fd));
  }
  std::this_thread::sleep_for(300ms);
  held.clear();

  UniqueFd fd = connect_to_server();
  ASSERT_TRUE(fd);
  expect_range_answer(range_request(fd.get(), "bytes=1000-1099"));
}

TEST_F(AssetServerTest, ClosesIdleAndHalfSentConnectionsWithinTheTimeOut) {
  // Silent, a partial request line, a request line with part of its headers.
  UniqueFd idle = connect_to_server();
  UniqueFd partial = connect_to_server();
  UniqueFd half = connect_to_server();
  ASSERT_TRUE(idle && partial && half);
  const std::string line = "GET " + secret_path_ + " HTTP/1.1\r\nHo";
  ASSERT_EQ(::send(partial.get(), line.data(), 5, MSG_NOSIGNAL), 5);
  ASSERT_EQ(::send(half.get(), line.data(), line.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(line.size()));
  const auto limit = AssetServer::kRequestHeadTimeout + 2s;
  for (int fd : {idle.get(), partial.get(), half.get()}) {
    bool closed = false;
    read_until_closed(fd, limit, &closed);
    EXPECT_TRUE(closed) << "the server still holds the connection after " << limit.count() << " ms";
  }
}

TEST_F(AssetServerTest, ConnectionsThatSayNothingOrStallDoNotHoldUpARequest) {
  // Four times as many connections as there are slots, all open at once (a local program that
  // reopens them as soon as they are closed keeps that many open), half of them silent, half
  // stalled after their request line: the request, sent whole at once like a browser's, is
  // answered without waiting for them to time out slot-load after slot-load.
  const auto held = hold(4 * AssetServer::kMaxConnections,
                         [&](std::size_t i) { return i % 2 == 1 ? request_line() : ""; });
  expect_prompt_answer();
}

TEST_F(AssetServerTest, ConnectionsThatWithholdTheBodyTheyAnnounceDoNotHoldUpARequest) {
  // The same with whole heads that announce a body which never comes.
  const std::string withheld =
      request_line() + "Host: 127.0.0.1\r\nContent-Length: 1000000\r\n\r\n";
  const auto held = hold(4 * AssetServer::kMaxConnections, [&](std::size_t) { return withheld; });
  expect_prompt_answer();
}

TEST_F(AssetServerTest, ARequestThatAnnouncesABodyIsRefusedAtOnce) {
  // The service answers only GET and HEAD, which carry no body: a head that announces one is
  // answered with an error and closed as soon as it has arrived, whether or not the body follows;
  // so is a head too long to be a browser's.
  const std::string target = secret_path_ + take_.string();
  struct Case {
    std::string head;
    std::string_view status;
  } cases[] = {
      {"GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100000\r\n\r\n", "413"},
      {"POST " + target + " HTTP/1.1\r\nTransfer-Encoding: chunked\r\nHost: 127.0.0.1\r\n\r\n",
       "413"},
      {"GET " + target + " HTTP/1.1\nhost: 127.0.0.1\ncontent-length:\t7 \n\n", "413"},
      {"GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: identity\r\n\r\n",
       "413"},
      // A head longer than any browser's, whose end has not come: it would hold a slot as well.
      {"GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: " + std::string(9000, 'a'), "431"},
      // No body: answered as usual.
      {"GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 00\r\n\r\n", "200"},
      {"HEAD " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Content-Length: 5\r\n\r\n", "200"},
  };
  for (const auto& c : cases) {
    UniqueFd fd = connect_to_server();
    ASSERT_TRUE(fd);
    ASSERT_EQ(::send(fd.get(), c.head.data(), c.head.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(c.head.size()));
    bool closed = false;
    const std::string answer =
        read_until_closed(fd.get(), AssetServer::kRequestHeadTimeout, &closed);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + std::string(c.status)))
        << c.head.substr(0, 120) << answer.substr(0, 40);
    EXPECT_TRUE(sniffs_nothing(answer)) << answer.substr(0, 300);
    EXPECT_TRUE(closed) << c.head.substr(0, 120);
  }
}

// The status code of the answer that the server at `port` gives to `bytes`, or "" when its status
// line has not come within `limit`.
std::string status_answered(int port, std::string_view bytes, std::chrono::milliseconds limit) {
  UniqueFd fd = connect_to(port);
  if (!fd || !send_all(fd.get(), bytes)) return "no connection";
  std::string answer;
  const auto end = Clock::now() + limit;
  while (answer.find("\r\n") == std::string::npos && Clock::now() < end) {
    pollfd p{fd.get(), POLLIN, 0};
    if (::poll(&p, 1, 10) != 1) continue;
    char buffer[512];
    const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  // A head it cannot read is answered as HTTP/1.0.
  return answer.starts_with("HTTP/1.") && answer.size() >= 12 ? answer.substr(9, 3) : "";
}

TEST_F(AssetServerTest, ReadsRequestHeadsAsTheHttpServerDoes) {
  // The HTTP server ends a head at its first empty line after a line ending, "\n" or "\r\n"
  // whichever way the header lines end, and skips empty lines before the request line, unless
  // there are enough of them to be taken for the end of an empty head, which it answers 400. Each
  // head goes to a plain HTTP server of the same library, which shows how it reads it, and to the
  // service, which must answer the same at once (never after its head time-out); announcing a
  // body makes the service refuse a head the server reads as a request (413), and changes nothing
  // for one it answers 400.
  tavrin::desktop::testing::TestServer plain(
      [](const tavrin::desktop::testing::TestServer::Request&) {
        return tavrin::desktop::testing::TestServer::Response{};
      });
  const std::string target = secret_path_ + take_.string();
  struct Case {
    std::string_view lead, eol, end, status;
  } cases[] = {
      {"", "\r\n", "\r\n", "200"},
      {"", "\n", "\n", "200"},
      {"", "\n", "\r\n", "200"},
      {"", "\r\n", "\n", "200"},
      {"\r\n", "\r\n", "\r\n", "200"},
      {"\n", "\r\n", "\r\n", "200"},
      {"\n\n", "\r\n", "\r\n", "200"},
      {"\r\n\r\n", "\r\n", "\r\n", "200"},
      {"\n\r\n", "\n", "\r\n", "200"},
      {"\r\n\r\n\r\n", "\r\n", "\r\n", "400"},
      {"\n\n\n", "\n", "\n", "400"},
      {"\r\n\n", "\r\n", "\r\n", "400"},
      {"\n\r\n\n\r\n", "\r\n", "\r\n", "400"},
  };
  for (const auto& c : cases) {
    const auto head = [&](std::string_view more) {
      return std::string(c.lead) + "GET " + target + " HTTP/1.1" + std::string(c.eol) +
             "Host: 127.0.0.1" + std::string(c.eol) + std::string(more) + std::string(c.end);
    };
    const std::string bytes = head("");
    const std::string shown =
        ::testing::PrintToString(std::string(c.lead) + "GET … HTTP/1.1" + std::string(c.eol) +
                                 "Host: 127.0.0.1" + std::string(c.eol) + std::string(c.end));
    EXPECT_EQ(status_answered(static_cast<int>(plain.port()), bytes, 5s), c.status) << shown;
    EXPECT_EQ(status_answered(port_, bytes, AssetServer::kRequestHeadTimeout), c.status) << shown;
    const std::string body = head("Content-Length: 5" + std::string(c.eol));
    EXPECT_EQ(status_answered(port_, body, AssetServer::kRequestHeadTimeout),
              c.status == "200" ? "413" : c.status)
        << shown << " announcing a body";
    if (c.status == "200") {
      // Its last byte makes the head whole.
      EXPECT_FALSE(request_head(std::string_view(bytes).substr(0, bytes.size() - 1))) << shown;
    }
  }
}

TEST_F(AssetServerTest, WithEveryWaitingPlaceTakenTheOldestSilentConnectionGivesItsPlaceUp) {
  // More silent connections than there are waiting places, held open, then a request. Without
  // giving places up, the request stays in the listen queue until the head time-out has closed the
  // first ones; with it, the oldest are closed for the newcomers and the request is answered
  // before any head time-out could have ended a connection.
  const std::size_t over = 32;
  const auto opened = std::chrono::steady_clock::now();
  const auto held = hold(AssetServer::kMaxWaiting + over, [](std::size_t) { return ""; });
  expect_prompt_answer();
  EXPECT_LT(std::chrono::steady_clock::now() - opened, AssetServer::kRequestHeadTimeout)
      << "the request waited for the head time-out";
  for (std::size_t i = 0; i < over; ++i) {
    pollfd p{held[i].get(), POLLIN, 0};
    char byte;
    ASSERT_EQ(::poll(&p, 1, 0), 1) << "connection " << i << " still holds its place";
    EXPECT_EQ(::recv(held[i].get(), &byte, 1, MSG_DONTWAIT), 0) << "connection " << i;
  }
}

// How many connections wait in the listen queue of the service's port, from the system's table
// of TCP sockets; -1 when it has no listening socket there.
int listen_queue_length(int port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    fields >> slot >> local >> remote >> state >> queues;
    if (state != "0A" || std::stoi(local.substr(local.find(':') + 1), nullptr, 16) != port) {
      continue;
    }
    return std::stoi(queues.substr(queues.find(':') + 1), nullptr, 16);  // the accept queue
  }
  return -1;
}

// Waits until `done` holds, looking again every few milliseconds; false when `limit` passed first.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Clients that read their answers at their own pace, `chunk` bytes each every `interval`, on a
// thread of their own, until each answer ends or they are stopped.
class PacedReaders {
 public:
  PacedReaders(std::vector<UniqueFd> fds, std::size_t chunk, std::chrono::milliseconds interval)
      : fds_(std::move(fds)), received_(fds_.size()), reset_(fds_.size(), false) {
    thread_ = std::thread([this, chunk, interval] {
      std::vector<bool> done(fds_.size(), false);
      std::string buffer(chunk, '\0');
      while (!stop_ && std::ranges::find(done, false) != done.end()) {
        for (std::size_t i = 0; i < fds_.size(); ++i) {
          if (done[i]) continue;
          const ssize_t n = ::recv(fds_[i].get(), buffer.data(), chunk, MSG_DONTWAIT);
          if (n > 0) {
            received_[i].append(buffer, 0, static_cast<std::size_t>(n));
          } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            reset_[i] = n < 0;
            done[i] = true;
          }
        }
        std::this_thread::sleep_for(interval);
      }
      finished_ = true;
    });
  }
  ~PacedReaders() { stop(); }

  // Stops reading and closes the connections.
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    fds_.clear();
  }
  // Whether every answer has ended; wait() waits for that. Then, or once stopped: what each
  // received, and whether it ended in a reset.
  bool done() const { return finished_; }
  void wait() {
    if (thread_.joinable()) thread_.join();
  }
  const std::string& received(std::size_t i) const { return received_[i]; }
  bool reset(std::size_t i) const { return reset_[i]; }

 private:
  std::vector<UniqueFd> fds_;
  std::vector<std::string> received_;
  std::vector<bool> reset_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> finished_{false};
  std::thread thread_;
};

// `count` clients that each ask for a take with a receive window as small as the system allows
// and read `chunk` bytes of the answer every `interval` (none when `chunk` is 0), each asking again
// as soon as the service ends its answer, on a thread of their own until destroyed: together they
// keep every slot taken and requests waiting for one all along.
class SlowClients {
 public:
  SlowClients(int port, std::string request, std::size_t count, std::size_t chunk,
              std::chrono::milliseconds interval)
      : port_(port), request_(std::move(request)), chunk_(chunk), fds_(count) {
    for (std::size_t i = 0; i < count; ++i) ask(i);
    thread_ = std::thread([this, interval] {
      std::vector<epoll_event> events(256);
      std::string buffer(std::max<std::size_t>(chunk_, 1), '\0');
      auto next_read = Clock::now();
      while (!stop_) {
        const int n =
            ::epoll_wait(epoll_.get(), events.data(), static_cast<int>(events.size()), 10);
        for (int k = 0; k < n; ++k) ask_again(events[k].data.u64);
        if (chunk_ == 0 || Clock::now() < next_read) continue;
        next_read += interval;
        for (std::size_t i = 0; i < fds_.size(); ++i) {
          const ssize_t got = ::recv(fds_[i].get(), buffer.data(), chunk_, MSG_DONTWAIT);
          if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) ask_again(i);
        }
      }
    });
  }
  ~SlowClients() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // How many answers the service has ended so far.
  std::size_t ended() const { return ended_; }

 private:
  void ask(std::size_t i) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int smallest = 1;  // raised to the system's least
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &smallest, sizeof smallest);
    const sockaddr_in address = loopback(port_);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        !send_all(fd.get(), request_)) {
      ADD_FAILURE() << "client " << i << " could not ask: " << std::strerror(errno);
    }
    epoll_event event{};
    event.events = EPOLLRDHUP;  // the service ending the answer; reading is paced apart
    event.data.u64 = i;
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd.get(), &event);
    fds_[i] = std::move(fd);
  }
  void ask_again(std::size_t i) {
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fds_[i].get(), nullptr);
    ++ended_;
    ask(i);
  }

  int port_;
  std::string request_;
  std::size_t chunk_;
  UniqueFd epoll_{::epoll_create1(EPOLL_CLOEXEC)};
  std::vector<UniqueFd> fds_;
  std::atomic<std::size_t> ended_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// `count` clients that ask for the takes of `requests` in turn (the i-th asks for the i-th
// modulo their number), with the usual receive buffers, read none of the answer, and ask again as
// soon as the service ends it, on a thread of their own until destroyed. They note when each of
// their requests was sent, and when it was served or refused.
class Holders {
 public:
  Holders(int port, std::vector<std::string> requests, std::size_t count)
      : port_(port),
        requests_(std::move(requests)),
        fds_(count),
        current_(count),
        take_served_(requests_.size(), false) {
    for (std::size_t i = 0; i < count; ++i) ask(i);
    thread_ = std::thread([this] {
      std::vector<epoll_event> events(256);
      while (!stop_) {
        const int n =
            ::epoll_wait(epoll_.get(), events.data(), static_cast<int>(events.size()), 10);
        for (int k = 0; k < n; ++k) on_event(events[k].data.u64, events[k].events);
      }
    });
  }
  ~Holders() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::size_t ended() const { return ended_; }
  // Whether the service has served a request for each take.
  bool each_take_served() const {
    std::lock_guard lock(mutex_);
    return std::ranges::all_of(take_served_, std::identity());
  }
  // Of the requests sent before `sent`: how many were still waiting at `answered` and then refused
  // at the end of their wait for a slot, having had none for `wait` since they were sent. (A
  // request gives its place up to a newcomer sooner, and the service counts its wait from the
  // arrival of its head, after it was sent.)
  std::size_t refused_after_waiting(Clock::time_point sent, Clock::time_point answered,
                                    Clock::duration wait) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::ranges::count_if(requests_sent_, [&](const Request& r) {
      return r.sent < sent && r.served == Clock::time_point::max() && r.refused > answered &&
             r.refused != Clock::time_point::max() && r.refused - r.sent >= wait;
    }));
  }

 private:
  struct Request {
    Clock::time_point sent;
    Clock::time_point served = Clock::time_point::max();
    Clock::time_point refused = Clock::time_point::max();
  };

  void ask(std::size_t i) {
    UniqueFd fd = connect_to(port_);
    const std::string& request = requests_[i % requests_.size()];
    if (!fd || !send_all(fd.get(), request)) {
      ADD_FAILURE() << "client " << i << " could not ask: " << std::strerror(errno);
    }
    {
      std::lock_guard lock(mutex_);
      current_[i] = requests_sent_.size();
      requests_sent_.push_back({Clock::now()});
    }
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.u64 = i;
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd.get(), &event);
    fds_[i] = std::move(fd);
  }
  void on_event(std::size_t i, std::uint32_t what) {
    char status[12];
    const bool served =
        ::recv(fds_[i].get(), status, sizeof status, MSG_PEEK | MSG_DONTWAIT) == sizeof status &&
        std::string_view(status, sizeof status).starts_with("HTTP/1.1 2");
    {
      std::lock_guard lock(mutex_);
      Request& request = requests_sent_[current_[i]];
      if (request.served == Clock::time_point::max() &&
          request.refused == Clock::time_point::max()) {
        (served ? request.served : request.refused) = Clock::now();
      }
      if (served) take_served_[i % requests_.size()] = true;
    }
    if ((what & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) == 0) {
      epoll_event event{};
      event.events = EPOLLRDHUP;  // its answer has begun: only its end is looked for
      event.data.u64 = i;
      ::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, fds_[i].get(), &event);
      return;
    }
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fds_[i].get(), nullptr);
    ++ended_;
    ask(i);
  }

  int port_;
  std::vector<std::string> requests_;
  UniqueFd epoll_{::epoll_create1(EPOLL_CLOEXEC)};
  std::vector<UniqueFd> fds_;
  std::vector<std::size_t> current_;  // each client's request in requests_sent_
  std::vector<bool> take_served_;
  mutable std::mutex mutex_;
  std::vector<Request> requests_sent_;
  std::atomic<std::size_t> ended_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Players of the page, each asking for a take (again when refused busy) and reading its answer
// as a player plays it, `rate` bytes a second counted from the answer's start (a reader held up
// catches up at once), on a thread of their own until stopped.
class Players {
 public:
  Players(int port, std::string request, std::size_t count, double rate)
      : port_(port), request_(std::move(request)), players_(count) {
    thread_ = std::thread([this, rate] {
      std::vector<char> buffer(65536);
      while (!stop_) {
        for (Player& player : players_) step(player, rate, buffer);
        std::this_thread::sleep_for(5ms);
      }
    });
  }
  ~Players() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // Once stopped: the i-th player leaves, closing its connection.
  void leave(std::size_t i) { players_[i].fd.close(); }
  // Whether every player's answer has begun.
  bool playing() const { return playing_ == players_.size(); }
  // Once stopped: how often the service ended the i-th player's answer after it had begun (a take
  // longer than the run never ends on its own), and how much it received.
  std::size_t ended(std::size_t i) const { return players_[i].ended; }
  std::size_t received(std::size_t i) const { return players_[i].received; }

 private:
  struct Player {
    UniqueFd fd;
    std::string head;
    bool in_body = false;
    Clock::time_point started;
    std::size_t received = 0;
    std::size_t ended = 0;
  };

  void ask(Player& player) {
    player.fd = connect_to(port_);
    player.head.clear();
    player.in_body = false;
    if (!player.fd || !send_all(player.fd.get(), request_)) player.fd.close();
  }

  void step(Player& player, double rate, std::vector<char>& buffer) {
    if (!player.fd) return ask(player);
    for (;;) {
      std::size_t want = buffer.size();
      if (player.in_body) {
        const double due =
            rate * std::chrono::duration<double>(Clock::now() - player.started).count();
        if (static_cast<double>(player.received) >= due) return;
        want = std::min(want,
                        static_cast<std::size_t>(due - static_cast<double>(player.received)) + 1);
      }
      const ssize_t n = ::recv(player.fd.get(), buffer.data(), want, MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
      if (n <= 0) {
        if (player.in_body) ++player.ended;
        return ask(player);
      }
      if (player.in_body) {
        player.received += static_cast<std::size_t>(n);
        continue;
      }
      player.head.append(buffer.data(), static_cast<std::size_t>(n));
      const auto end = player.head.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      if (!player.head.starts_with("HTTP/1.1 200")) return ask(player);  // busy: asks again
      if (player.started == Clock::time_point()) ++playing_;
      player.in_body = true;
      player.started = Clock::now();
      player.received = player.head.size() - end - 4;
    }
  }

  int port_;
  std::string request_;
  std::vector<Player> players_;
  std::atomic<std::size_t> playing_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class AssetServerFullTest : public AssetServerTest {
 protected:
  void SetUp() override {
    AssetServerTest::SetUp();
    // Longer than the largest send buffer and what a small receive window lets through.
    large_content_.resize(16 * 1024 * 1024);
    for (std::size_t i = 0; i < large_content_.size(); ++i) {
      large_content_[i] = static_cast<char>(i % 251);
    }
    std::ofstream(large_, std::ios::binary) << large_content_;
  }

  std::string request_for(const fs::path& file) const {
    return "GET " + secret_path_ + file.string() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  }

  // A connection with a small receive window that has asked for the large take and has its
  // answer's first bytes: one that reads nothing holds its answer back from then on.
  UniqueFd answered_small_window() const {
    UniqueFd fd = connect_to_server(4096);
    EXPECT_TRUE(fd && send_all(fd.get(), request_for(large_)));
    pollfd p{fd.get(), POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 20000), 1) << "the large take's answer did not begin";
    return fd;
  }

  // `count` clients that have asked for the large take and read none of it.
  std::vector<UniqueFd> holders(std::size_t count) const {
    std::vector<UniqueFd> held;
    for (std::size_t i = 0; i < count; ++i) held.push_back(answered_small_window());
    return held;
  }

  // Clients that take every slot with the large take and read it steadily, which keeps them, but
  // slower than a player (20 KB/s), so that they give their slots up to waiting requests.
  PacedReaders slow_readers_in_every_slot() const {
    std::vector<UniqueFd> fds;
    for (std::size_t i = 0; i < AssetServer::kMaxConnections; ++i) {
      fds.push_back(answered_small_window());
    }
    return PacedReaders(std::move(fds), 4096, 200ms);
  }

  std::string whole_request() const {
    return request_line() + "Host: 127.0.0.1\r\nRange: bytes=1000-1099\r\n\r\n";
  }

  // Clients that read nothing of the large take in every slot but the first `spared` (answered
  // first), more of them waiting for a slot, and each asking again when it is ended, until `done`
  // holds or `limit` passes: requests wait for a slot all along. Gives how many were ended.
  std::size_t flood_of_holders(std::size_t spared, const std::function<bool()>& done,
                               std::chrono::milliseconds limit) const {
    auto held = holders(AssetServer::kMaxConnections - spared);
    const auto ask = [&] {
      UniqueFd fd = connect_to_server(4096);
      EXPECT_TRUE(fd && send_all(fd.get(), request_for(large_)));
      return fd;
    };
    for (int i = 0; i < 32; ++i) held.push_back(ask());
    std::size_t ended = 0;
    const auto end = Clock::now() + limit;
    while (!done() && Clock::now() < end) {
      for (UniqueFd& fd : held) {
        if (!ended_by_server(fd.get())) continue;
        ++ended;
        fd = ask();
      }
      std::this_thread::sleep_for(10ms);
    }
    return ended;
  }

  const fs::path large_ = dir_ / "large.mp4";
  std::string large_content_;
};

TEST_F(AssetServerFullTest, ReadsATakeThroughADescriptorWhoseReadsBlock) {
  // The answer's reads take a failed read for a broken file, never for one to try again: the
  // descriptor the service reads a take through, opened without blocking in case it was no
  // regular file, blocks once it is known to be one.
  UniqueFd held = answered_small_window();
  const fs::path large = fs::canonical(large_);
  int found = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (fs::read_symlink(entry.path(), error) != large) continue;
    ++found;
    std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
    std::string field, flags;
    while (info >> field && field != "flags:") {
    }
    ASSERT_TRUE(info >> flags);
    EXPECT_EQ(std::stoi(flags, nullptr, 8) & O_NONBLOCK, 0) << "flags " << flags;
  }
  EXPECT_EQ(found, 1) << "the take's answer holds no descriptor of it";
}

TEST_F(AssetServerFullTest, AcceptsAgainAfterEveryWaitingRequestWasServedFromAFullHouse) {
  // Every slot taken by a client reading its answer steadily but slowly, and more whole requests
  // than there are waiting places, sent at once: the service stops accepting while every place
  // holds one, the readers give their slots up to them in turn, and the service must accept again
  // as the places free up: every request, the last ones from the listen queue, and a new one, is
  // answered.
  PacedReaders readers = slow_readers_in_every_slot();
  const std::string whole = whole_request();
  auto waiting = hold(AssetServer::kMaxWaiting + 32, [&](std::size_t) { return whole; });
  for (std::size_t i = 0; i < waiting.size(); ++i) {
    bool closed = false;
    const std::string answer = read_until_closed(waiting[i].get(), 20s, &closed);
    ASSERT_TRUE(answer.starts_with("HTTP/1.1 206")) << "waiting request " << i;
  }
  UniqueFd fd = connect_to_server();
  ASSERT_TRUE(fd);
  expect_range_answer(range_request(fd.get(), "bytes=1000-1099"));
}

TEST_F(AssetServerFullTest, AcceptsIntoThePlacesThatRequestsLeftForTheirSlots) {
  // Every waiting place taken by a connection that has said nothing yet. Then some of them send
  // requests that take every slot and keep it (reading), and the others whole requests, which
  // wait for a slot: the places the first ones left are free, and a new request must be accepted
  // into one while the slots are still held, not left in the listen queue until a slot ends.
  std::vector<UniqueFd> slots;
  for (std::size_t i = 0; i < AssetServer::kMaxConnections; ++i) {
    slots.push_back(connect_to_server(4096));
    ASSERT_TRUE(slots.back());
  }
  auto silent = hold(AssetServer::kMaxWaiting - slots.size(), [](std::size_t) { return ""; });
  ASSERT_TRUE(wait_until([&] { return listen_queue_length(port_) == 0; }, 20s))
      << "the waiting connections were not all accepted";
  for (const UniqueFd& fd : slots) {
    ASSERT_TRUE(send_all(fd.get(), request_for(large_)));
    pollfd p{fd.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 20000), 1) << "a slot's answer did not begin";
  }
  PacedReaders readers(std::move(slots), 4096, 10ms);
  const std::string whole = whole_request();
  for (const UniqueFd& fd : silent) ASSERT_TRUE(send_all(fd.get(), whole));
  UniqueFd next = connect_to_server();
  ASSERT_TRUE(next);
  ASSERT_TRUE(send_all(next.get(), whole));
  EXPECT_TRUE(wait_until([&] { return listen_queue_length(port_) == 0; }, 20s))
      << "a free waiting place was left unused while the slots were held";

  readers.stop();
  bool closed = false;
  expect_range_answer(read_until_closed(next.get(), 20s, &closed));
}

TEST_F(AssetServerFullTest, AClientThatReadsNothingOfItsAnswerKeepsNoSlot) {
  // Every slot taken by a client that asked for a large take and reads none of it, and nothing
  // else asks: each is ended once its answer has made no progress for the stall time-out, and a
  // request is then answered at once.
  const auto held = holders(AssetServer::kMaxConnections);
  const auto limit = AssetServer::kAnswerStallTimeout + 2s;
  const auto until = Clock::now() + limit;
  for (std::size_t i = 0; i < held.size(); ++i) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    EXPECT_TRUE(ended_by_server(held[i].get(), std::max(left, 0ms)))
        << "holder " << i << " still has its slot after " << limit.count() << " ms";
  }
  expect_prompt_answer();
}

TEST_F(AssetServerFullTest, TheSlowestAnswerGivesItsSlotToAWaitingRequest) {
  // Every slot taken by a client that reads nothing, the first of them stalled for longer than the
  // window its progress is judged over, the others with their first bytes taken within it: a
  // request that comes is answered without waiting for the stall time-out, in the slot of the
  // first, and the others keep theirs.
  auto held = holders(1);
  std::this_thread::sleep_for(AssetServer::kRecentWindow + 500ms);
  auto others = holders(AssetServer::kMaxConnections - 1);
  const auto sent = Clock::now();
  // A request for the same take, which a spare slot does not serve.
  UniqueFd fd = connect_to_server();
  ASSERT_TRUE(fd && send_all(fd.get(), request_for(large_)));
  pollfd p{fd.get(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 20000), 1) << "the request was not answered";
  EXPECT_LT(Clock::now() - sent, AssetServer::kAnswerStallTimeout)
      << "the request waited for the stall time-out";
  EXPECT_TRUE(ended_by_server(held[0].get()));
  std::size_t ended = 0;
  for (const UniqueFd& fd : others) ended += ended_by_server(fd.get()) ? 1 : 0;
  EXPECT_EQ(ended, 0u) << "more answers than the waiting request needed were ended";
}

TEST_F(AssetServerFullTest, AClientReadingAtItsOwnPaceIsServedWholeWhileStalledAnswersGiveWay) {
  // A client reads the large take a piece at a time while a flood of clients that read nothing
  // keeps requests waiting for a slot: its answer stalls between its reads, yet it is never the one
  // ended, and arrives whole.
  std::vector<UniqueFd> fds;
  fds.push_back(connect_to_server(65536));
  ASSERT_TRUE(fds[0] && send_all(fds[0].get(), request_for(large_)));
  PacedReaders reader(std::move(fds), 65536, 10ms);
  const std::size_t ended = flood_of_holders(
      1, [&] { return reader.done(); }, 60s);
  reader.wait();
  EXPECT_GT(ended, AssetServer::kMaxConnections) << "no requests waited for a slot";
  EXPECT_FALSE(reader.reset(0)) << "the reader's answer was ended";
  const std::string& answer = reader.received(0);
  const auto body = answer.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos) << answer.substr(0, 200);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer.substr(0, 200);
  EXPECT_EQ(answer.size() - body - 4, large_content_.size());
  EXPECT_TRUE(answer.compare(body + 4, std::string::npos, large_content_) == 0)
      << "the reader's answer is not the take";
}

TEST_F(AssetServerFullTest, AClientReadingInBurstsKeepsItsSlotFromClientsThatReadNothing) {
  // A client that reads in bursts with pauses, as a player with a buffer does, while a flood of
  // clients that read nothing keeps requests waiting for a slot: each recent window holds one of
  // its bursts, so it is never the slowest, and its answer is not ended.
  // Its receive window stays small, so that its answer stalls between its reads.
  std::vector<UniqueFd> fds;
  fds.push_back(connect_to_server(65536));
  ASSERT_TRUE(fds[0] && send_all(fds[0].get(), request_for(large_)));
  const auto pause = AssetServer::kFreshAnswerGrace * 3;
  ASSERT_LT(pause, AssetServer::kRecentWindow);
  PacedReaders reader(std::move(fds), 1 << 20, pause);
  std::this_thread::sleep_for(pause * 3);  // a few of its pauses, with no request waiting
  const std::size_t ended = flood_of_holders(
      1, [] { return false; }, 3s);
  EXPECT_GT(ended, AssetServer::kMaxConnections) << "no requests waited for a slot";
  EXPECT_FALSE(reader.done()) << "the reader's answer was ended";
  reader.stop();
  EXPECT_FALSE(reader.reset(0));
}

TEST_F(AssetServerFullTest, AClientKeepsItsSlotThroughPausesWhileNoRequestWaits) {
  // With no request waiting, a client that pauses longer than the window over which slow answers
  // are judged, but less than the stall time-out, keeps its slot: a paused player is not cut off.
  std::vector<UniqueFd> fds;
  fds.push_back(connect_to_server(65536));
  ASSERT_TRUE(fds[0] && send_all(fds[0].get(), request_for(large_)));
  const auto pause = AssetServer::kRecentWindow + 500ms;
  ASSERT_LT(pause, AssetServer::kAnswerStallTimeout);
  PacedReaders reader(std::move(fds), 1 << 20, pause);
  std::this_thread::sleep_for(pause * 2 + 200ms);
  EXPECT_FALSE(reader.done()) << "the reader's answer was ended";
  reader.stop();
  EXPECT_FALSE(reader.reset(0));
}

TEST_F(AssetServerFullTest, SlowReadersKeepNoSlotFromAWaitingRequest) {
  // Every slot taken by a client that reads its answer steadily but slowly, asking again whenever
  // its answer is ended: a request of the page gets the slot of the slowest, at once, rather than
  // waiting for one until it is answered busy. Each pace shows it: small reads often (whose answer
  // never stalls long) and a small buffer drained now and then.
  struct Case {
    std::size_t chunk;
    std::chrono::milliseconds interval;
  } cases[] = {{1024, 140ms}, {4096, 700ms}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.chunk << " bytes every " << c.interval.count() << " ms");
    SlowClients readers(port_, request_for(large_), AssetServer::kMaxConnections, c.chunk,
                        c.interval);
    std::this_thread::sleep_for(AssetServer::kRecentWindow + 2 * c.interval);  // they read a while
    for (int request = 0; request < 3; ++request) {
      bool closed = false;
      UniqueFd fd = connect_to_server();
      ASSERT_TRUE(fd && send_all(fd.get(), whole_request()));
      expect_range_answer(read_until_closed(fd.get(), AssetServer::kSlotWaitTimeout + 2s, &closed));
    }
  }
}

TEST_F(AssetServerFullTest, AWaitingRequestIsAnsweredWithinTheSlotWaitUnderAFloodOfNonReaders) {
  // Clients that ask for the large take and read none of it, each asking again whenever its answer
  // is ended: so many that their requests keep every waiting place taken and more wait in the
  // system's listen queue, which holds a request of the page longer than the slot wait. Counted
  // from its connect, it is answered, or refused busy, within the slot wait (and a margin for a
  // loaded machine), never later; with fewer of them it is answered.
  struct Case {
    std::size_t clients;
    bool may_be_busy;
  } cases[] = {{500, false}, {3000, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.clients << " clients that read nothing");
    SlowClients flood(port_, request_for(large_), c.clients, 0, 0ms);
    ASSERT_TRUE(wait_until([&] { return flood.ended() >= AssetServer::kMaxConnections; }, 30s))
        << "the flood's answers were not ended in turn";
    const auto sent = Clock::now();
    const std::string status =
        status_answered(port_, whole_request(), AssetServer::kSlotWaitTimeout + 5s);
    const auto took = Clock::now() - sent;
    if (!(c.may_be_busy && status == "503")) {
      EXPECT_EQ(status, "206");
    }
    EXPECT_LT(took, AssetServer::kSlotWaitTimeout + 3s) << "answered late";
  }
}

TEST_F(AssetServerFullTest, PlayersKeepTheirSlotsAndTheirTakesAreAnsweredBesideAFlood) {
  // A flood of clients that ask for the large take, read it slowly or not at all, and ask again
  // whenever their answer is ended: so many that every slot is taken and requests wait all along.
  // Then two players start on the same take, reading it at 300 KB/s (a take of the usual quality
  // plays at about that): they wait their turn with the flood's requests, and from then on their
  // answers, taken faster than a player of any take needs, are never ended, however young they
  // are when the slow answers are judged. A request of the page for another take is answered, not
  // refused busy: it does not wait behind the flood's requests for the large take (the order of
  // service itself is the next test's).
  struct Case {
    std::size_t slow;  // reading 1 KiB every 140 ms
    std::size_t non_readers;
  } cases[] = {{200, 0}, {750, 750}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.slow << " slow readers and " << c.non_readers << " that read nothing");
    SlowClients slow(port_, request_for(large_), c.slow, 1024, 140ms);
    std::optional<SlowClients> non_readers;
    if (c.non_readers > 0) non_readers.emplace(port_, request_for(large_), c.non_readers, 0, 0ms);
    ASSERT_TRUE(wait_until([&] { return slow.ended() >= AssetServer::kMaxConnections; }, 30s))
        << "the flood's answers were not ended in turn";
    Players players(port_, request_for(large_), 2, 300'000);
    ASSERT_TRUE(wait_until([&] { return players.playing(); }, 90s))
        << "the players' answers did not begin";
    const auto turned = [&] { return slow.ended() + (non_readers ? non_readers->ended() : 0); };
    for (int request = 0; request < 5; ++request) {
      // The service takes in the connections of the system's listen queue in their order, and the
      // flood's keep coming back to it: a request whose connect finds more there than the service
      // takes in over the slot wait on this machine may be refused busy by the time it is read,
      // whatever its rank. The clients see the pace only as the ends of their answers, which the
      // service also makes without taking anything in: it takes in half of them, at the least.
      const int queued = listen_queue_length(port_);
      const std::size_t turned_before = turned();
      const auto sent = Clock::now();
      const std::string status =
          status_answered(port_, whole_request(), AssetServer::kSlotWaitTimeout + 15s);
      const double pace = static_cast<double>(turned() - turned_before) /
                          std::chrono::duration<double>(Clock::now() - sent).count();
      const double taken_in =
          pace / 2 * std::chrono::duration<double>(AssetServer::kSlotWaitTimeout).count();
      if (status != "503" || queued <= taken_in) {
        EXPECT_EQ(status, "206") << "request " << request << ", behind " << queued
                                 << " connections, while the service turned over " << pace
                                 << " of the flood's a second";
      }
      std::this_thread::sleep_for(500ms);
    }
    players.stop();
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(players.ended(i), 0u) << "player " << i << " was cut off; it received "
                                      << players.received(i) << " bytes of its last answer";
    }
  }
}

TEST_F(AssetServerFullTest, ARequestForAnotherTakeIsAnsweredAheadOfTheFloodsWaitingRequests) {
  // Every slot held by a player of the large take, which keeps it, and a flood of requests for
  // the large take waiting behind them for a slot that none gives up: the page's request for
  // another take is answered while every one of the flood's requests, all there before it, still
  // waits. It goes ahead by its rank, not for being the latest: once a player leaves, the slot
  // goes to the flood's first request, and the flood's are served in the order they came.
  Players players(port_, request_for(large_), AssetServer::kMaxConnections, 100'000);
  ASSERT_TRUE(wait_until([&] { return players.playing(); }, 30s))
      << "the players' answers did not begin";
  auto flood = hold(100, [&](std::size_t) { return request_for(large_); });
  ASSERT_TRUE(wait_until([&] { return listen_queue_length(port_) == 0; }, 20s))
      << "the flood's requests were not all accepted";
  EXPECT_EQ(status_answered(port_, whole_request(), 20s), "206");
  std::size_t answered = 0;
  for (const UniqueFd& fd : flood) {
    pollfd p{fd.get(), POLLIN, 0};
    answered += ::poll(&p, 1, 0) == 1 ? 1 : 0;
  }
  EXPECT_EQ(answered, 0u) << "the flood's requests were answered before the page's";
  players.stop();
  for (std::size_t i = 0; i < AssetServer::kMaxConnections; ++i) {
    EXPECT_EQ(players.ended(i), 0u) << "player " << i << " was cut off";
  }

  players.leave(0);
  const auto answered_now = [&] {
    std::vector<std::size_t> which;
    for (std::size_t i = 0; i < flood.size(); ++i) {
      pollfd p{flood[i].get(), POLLIN, 0};
      if (::poll(&p, 1, 0) == 1) which.push_back(i);
    }
    return which;
  };
  ASSERT_TRUE(wait_until([&] { return !answered_now().empty(); }, 20s))
      << "no request of the flood took the slot that was left";
  // The players stopped reading meanwhile give their slots up in turn, to the next ones. Requests
  // that reach the service in one turn of its loop may be taken in any order among themselves, so
  // the first served are among the flood's earlier half (a last-in-first-out order serves the last).
  const auto first = answered_now();
  for (const std::size_t index : first) {
    EXPECT_LT(index, flood.size() / 2) << "the flood's requests were not served in the order they "
                                          "came: "
                                       << ::testing::PrintToString(first);
  }
}

TEST_F(AssetServerFullTest, ThePagesRequestsAreServedAheadOfAFloodSpreadOverManyTakes) {
  // 600 clients that ask for 200 large takes and read nothing, each asking again when its answer
  // is ended: they take every slot and the spare ones in turn, and hundreds of their requests
  // wait, more than the service serves within a request's slot wait. Each request of the page,
  // for a take it has not asked for before or for the take it has just been served (a player's
  // next request for the take it plays), is served while requests of the flood for takes the
  // service has served over and over lately, waiting from before it, still wait, and go on
  // waiting until they are refused at the end of their wait: it went ahead of them, where one
  // that waited its turn behind them would have been served, if at all, only once they were gone.
  // How many of the flood's requests are served before it is the machine's pace, not its rank:
  // the service ranks a request once it has accepted it, and each slot that comes free before
  // then goes to one of the requests it has.
  std::vector<std::string> requests;
  for (int take = 0; take < 200; ++take) {
    const fs::path other = dir_ / ("other-" + std::to_string(take) + ".mp4");
    std::ofstream(other, std::ios::binary).close();
    fs::resize_file(other, large_content_.size());
    requests.push_back(request_for(other));
  }
  Holders flood(port_, requests, 600);
  ASSERT_TRUE(wait_until([&] { return flood.each_take_served(); }, 60s))
      << "the flood's takes were not all served in turn";
  struct Case {
    const char* what;
    bool played;  // the take was served whole just before
  } cases[] = {{"a new take", false}, {"another new take", false}, {"the take it plays", true}};
  int taken = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path take = dir_ / ("new-" + std::to_string(taken++) + ".mp4");
    std::ofstream(take, std::ios::binary) << bytes_;
    if (c.played) {
      UniqueFd fd = connect_to_server();
      ASSERT_TRUE(fd && send_all(fd.get(), request_for(take)));
      bool closed = false;
      const std::string answer =
          read_until_closed(fd.get(), AssetServer::kSlotWaitTimeout + 15s, &closed);
      ASSERT_TRUE(answer.starts_with("HTTP/1.1 200") && closed) << answer.substr(0, 200);
    }
    const auto sent = Clock::now();
    EXPECT_EQ(status_answered(port_, request_for(take), AssetServer::kSlotWaitTimeout + 15s),
              "200");
    const auto answered = Clock::now();
    // Every request waiting when it was sent has been served or refused by then.
    std::this_thread::sleep_for(AssetServer::kSlotWaitTimeout + 1s);
    EXPECT_GT(flood.refused_after_waiting(sent, answered, AssetServer::kSlotWaitTimeout), 0u)
        << "it was served only once the flood's requests from before it were gone";
  }
}

TEST_F(AssetServerTest, AnswersOnlyUnderItsSecret) {
  // Without the secret: not found; with a path the HTTP server cannot decode: refused by it. Both
  // answers say that their type is the one they name.
  struct Case {
    std::string target;
    std::string_view status;
  } cases[] = {
      {"/0123456789abcdef0123456789abcdef" + take_.string(), "404"},
      {secret_path_ + take_.string() + "%zz", "400"},
  };
  for (const auto& c : cases) {
    UniqueFd fd = connect_to_server();
    ASSERT_TRUE(fd &&
                send_all(fd.get(), "GET " + c.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    bool closed = false;
    const std::string answer = read_until_closed(fd.get(), 20s, &closed);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + std::string(c.status))) << answer;
    EXPECT_TRUE(sniffs_nothing(answer)) << answer;
  }
}

TEST_F(AssetServerTest, ARequestThatNamesNoTakeInScopeKeepsNoRecord) {
  // A take served is remembered for its rank. Requests that name no take the service serves, each
  // for a path of its own, are refused, and none keeps a record past its answer, however long its
  // path: a flood of them leaves the service as it was.
  tavrin::testing::TempFolder outside_folder;
  const fs::path outside = outside_folder.path();
  fs::create_directory(dir_ / "artwork");
  for (int i = 0; i < 20; ++i) {
    std::ofstream(outside / ("clip-" + std::to_string(i) + ".mp4"), std::ios::binary) << "o";
    fs::create_symlink(outside / ("clip-" + std::to_string(i) + ".mp4"),
                       dir_ / ("link-" + std::to_string(i) + ".mp4"));
  }
  EXPECT_EQ(status_answered(port_, request_line() + "Host: 127.0.0.1\r\n\r\n", 20s), "200");
  ASSERT_TRUE(wait_until([&] { return server_->takes_kept() == 1; }, 5s))
      << "the take served is not remembered: " << server_->takes_kept();
  const std::string long_name(6000, 'n');
  struct Case {
    const char* what;
    std::function<std::string(int)> target;
    std::string status;
  } cases[] = {
      {"without the secret",
       [&](int i) { return "/0123456789abcdef0123456789abcdef/" + long_name + std::to_string(i); },
       "404"},
      {"no file",
       [&](int i) { return secret_path_ + (dir_ / (long_name + std::to_string(i))).string(); },
       "404"},
      {"a file outside the folders",
       [&](int i) {
         return secret_path_ + (outside / ("clip-" + std::to_string(i % 20) + ".mp4")).string();
       },
       "404"},
      {"a link in the folders to a file outside",
       [&](int i) {
         return secret_path_ + (dir_ / ("link-" + std::to_string(i % 20) + ".mp4")).string();
       },
       "404"},
      {"a folder",
       [&](int i) {
         return secret_path_ + (dir_ / "artwork").string() + "/" +
                std::string(static_cast<std::size_t>(i % 50), '/');
       },
       "404"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (int i = 0; i < 200; ++i) {
      ASSERT_EQ(status_answered(port_,
                                "GET " + c.target(i) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 20s),
                c.status)
          << "request " << i;
    }
    EXPECT_TRUE(wait_until([&] { return server_->takes_kept() == 1; }, 5s))
        << server_->takes_kept() << " records kept";
  }
}

TEST_F(AssetServerTest, RemembersAtMostItsBoundOfTakesServedLately) {
  // More takes served, one after another, than the service remembers: it keeps the records of
  // those served last, up to its bound, and no more.
  fs::create_directory(dir_ / "many");
  const std::size_t takes = AssetServer::kRememberedTakes + 100;
  for (std::size_t i = 0; i < takes; ++i) {
    const fs::path take = dir_ / "many" / (std::to_string(i) + ".mp4");
    std::ofstream(take, std::ios::binary) << "t";
    ASSERT_EQ(
        status_answered(
            port_, "GET " + secret_path_ + take.string() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
            20s),
        "200")
        << "take " << i;
  }
  EXPECT_TRUE(
      wait_until([&] { return server_->takes_kept() == AssetServer::kRememberedTakes; }, 5s))
      << server_->takes_kept() << " records kept";
}

TEST_F(AssetServerTest, NamesTheTypeOfTheFileItServes) {
  // A take is served as a video of its own type, whatever name a link gives it; any other file as
  // bytes, never as a page or a script of the service's origin.
  std::ofstream(dir_ / "clip.webm", std::ios::binary) << "w";
  std::ofstream(dir_ / "CLIP.MP4", std::ios::binary) << "m";
  std::ofstream(dir_ / "notes.html", std::ios::binary) << "<script>";
  std::ofstream(dir_ / "mark.svg", std::ios::binary) << "<svg/>";
  fs::create_symlink(take_, dir_ / "clip.html");
  fs::create_symlink(dir_ / "notes.html", dir_ / "notes.mp4");
  struct Case {
    const char* name;
    const char* type;
  } cases[] = {
      {"take.mp4", "video/mp4"},
      {"clip.webm", "video/webm"},
      {"CLIP.MP4", "video/mp4"},
      {"clip.html", "video/mp4"},
      {"notes.mp4", "application/octet-stream"},
      {"notes.html", "application/octet-stream"},
      {"mark.svg", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UniqueFd fd = connect_to_server();
    ASSERT_TRUE(fd && send_all(fd.get(), "HEAD " + secret_path_ + (dir_ / c.name).string() +
                                             " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    bool closed = false;
    const std::string answer = read_until_closed(fd.get(), 20s, &closed);
    ASSERT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer.substr(0, 200);
    EXPECT_NE(answer.find("\r\nContent-Type: " + std::string(c.type) + "\r\n"), std::string::npos)
        << answer;
    EXPECT_TRUE(sniffs_nothing(answer)) << answer;
  }
}

// The address the page gives a take: each segment of the text of its path that the page is given
// (path_to_text) percent-encoded as the page's bridge encodes it (encodeURIComponent), under the
// service's secret.
std::string page_address(std::string_view secret_path, const fs::path& file) {
  static constexpr std::string_view kKept =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.!~*'()";
  std::string address(secret_path);
  for (const unsigned char c : "/" + path_to_text(file.relative_path().native())) {
    if (c == '/' || kKept.find(static_cast<char>(c)) != kKept.npos) {
      address += static_cast<char>(c);
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      address += {'%', kHex[c >> 4], kHex[c & 15]};
    }
  }
  return address;
}

TEST_F(AssetServerTest, ServesEachTakeAtThePagesAddressForItWhateverItsName) {
  // Names that read as other names once decoded twice, or not at all, and names that are not
  // UTF-8 beside those a lossy reading of them would give: each is served by the page's address
  // for it with its own bytes, beside the take its name would decode to again.
  const std::string names[] = {"x%41.mp4",
                               "xA.mp4",
                               "y%2541.mp4",
                               "y%41.mp4",
                               "z%.mp4",
                               "100% art/z.mp4",
                               "sp ace.mp4",
                               "été ☀.mp4",
                               "q?#&+;=.mp4",
                               "%/%%.mp4",
                               "V\xff\xfe/1.mp4",
                               "V\xff/1.mp4",
                               "V\xef\xbf\xbd/1.mp4",  // U+FFFD
                               "V\xef\xbf\xbd"
                               "FF/1.mp4",
                               "\xe2\x82 %FF.mp4"};
  for (const std::string& name : names) {
    fs::create_directories((dir_ / name).parent_path());
    std::ofstream(dir_ / name, std::ios::binary) << "bytes of " << name;
  }
  for (const std::string& name : names) {
    SCOPED_TRACE(::testing::PrintToString(name));
    const std::string address = page_address(secret_path_, dir_ / name);
    UniqueFd fd = connect_to_server();
    ASSERT_TRUE(fd &&
                send_all(fd.get(), "GET " + address + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    bool closed = false;
    const std::string answer = read_until_closed(fd.get(), 20s, &closed);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << address << "\n" << answer.substr(0, 200);
    const auto body = answer.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos) << address;
    EXPECT_EQ(answer.substr(body + 4), "bytes of " + std::string(name)) << address;
  }
}

TEST_F(AssetServerTest, RefusesATargetInAbsoluteForm) {
  // A browser asks the service for a path; a target with a scheme and a host would name the same
  // take under another spelling, counted as another take, so it is refused, at once.
  for (const std::string& target :
       {"http://x.invalid" + secret_path_ + take_.string(),
        "http://127.0.0.1:" + std::to_string(port_) + secret_path_ + take_.string()}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(status_answered(port_, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                              AssetServer::kRequestHeadTimeout),
              "400");
  }
  EXPECT_EQ(status_answered(port_, request_line() + "Host: 127.0.0.1\r\n\r\n", 20s), "200");
}

TEST_F(AssetServerTest, NeverServesAFileOutsideItsFoldersThroughALinkSwappedInAfterTheCheck) {
  // A folder of takes in scope and a link to a folder outside it, swapped with each other over
  // and over while the page asks for a take in the folder: each answer is the take, or not
  // found, never the file outside that a link swapped in between the check and the open names.
  tavrin::testing::TempFolder outside_folder;
  const fs::path outside = outside_folder.path();
  const std::string inside_bytes(4096, 'i'), outside_bytes(4096, 'o');
  fs::create_directory(dir_ / "artwork");
  std::ofstream(dir_ / "artwork" / "clip.mp4", std::ios::binary) << inside_bytes;
  std::ofstream(outside / "clip.mp4", std::ios::binary) << outside_bytes;
  fs::create_directory_symlink(outside, dir_ / "swap");
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    while (!stop) {
      ::renameat2(AT_FDCWD, (dir_ / "artwork").c_str(), AT_FDCWD, (dir_ / "swap").c_str(),
                  RENAME_EXCHANGE);
    }
  });
  const std::string request = "GET " + secret_path_ + (dir_ / "artwork" / "clip.mp4").string() +
                              " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  int inside = 0, not_found = 0, leaked = 0;
  for (int i = 0; i < 3000 && leaked == 0; ++i) {
    UniqueFd fd = connect_to_server();
    ASSERT_TRUE(fd && send_all(fd.get(), request));
    bool closed = false;
    const std::string answer = read_until_closed(fd.get(), 20s, &closed);
    if (answer.ends_with(outside_bytes)) ++leaked;
    if (answer.starts_with("HTTP/1.1 200") && answer.ends_with(inside_bytes)) ++inside;
    if (answer.starts_with("HTTP/1.1 404")) ++not_found;
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(leaked, 0) << "a file outside the folders was served";
  EXPECT_GT(inside, 0);
  EXPECT_GT(not_found, 0);
}

TEST_F(AssetServerTest, KeepsAcceptingAfterTheProcessRanOutOfDescriptors) {
  // A low limit of this process's descriptors, all of them taken except the client's socket: the
  // server's accept fails for want of a descriptor until they are given back.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 256);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<UniqueFd> filler;
  for (;;) {
    UniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!fd) break;
    filler.push_back(std::move(fd));
  }
  filler.pop_back();
  UniqueFd client = connect_to_server();
  const bool connected = static_cast<bool>(client);
  std::this_thread::sleep_for(500ms);  // the server tries, and fails, to accept meanwhile
  filler.clear();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_TRUE(connected);
  expect_range_answer(range_request(client.get(), "bytes=1000-1099"));
}

}  // namespace
}  // namespace tavrin::desktop::detail
