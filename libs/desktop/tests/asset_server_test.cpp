// The asset service under a flood of connections that never send a whole request, or nothing at
// all, or announce a body they never send, and after the process ran out of descriptors: it keeps
// answering, with its Range answers intact.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "internal.h"
#include "tavrin/base/fd.h"
#include "tavrin/test_support/temp_folder.h"

namespace tavrin::desktop::detail {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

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

  // A connection to the server; with `receive_window`, one that small (bytes), so that a client
  // reading nothing holds its slot.
  UniqueFd connect_to_server(int receive_window = 0) const {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return fd;
    if (receive_window > 0) {
      ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &receive_window, sizeof receive_window);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      return UniqueFd();
    }
    return fd;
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
    EXPECT_TRUE(closed) << c.head.substr(0, 120);
  }
}

TEST(AssetServerHeadTest, AHeadBehindEmptyLinesIsJudgedAsTheServerReadsIt) {
  // The HTTP server skips empty lines before the request line: the head it reads, not an empty one
  // before it, decides whether a body is announced.
  const std::string_view leads[] = {"", "\r\n", "\n", "\r\n\r\n\r\n", "\n\r\n\n\r\n"};
  struct Body {
    std::string_view header;
    bool announced;
  } bodies[] = {
      {"", false}, {"Content-Length: 5\r\n", true}, {"Transfer-Encoding: chunked\r\n", true}};
  for (const auto lead : leads) {
    for (const auto& body : bodies) {
      const std::string line = "GET /x HTTP/1.1\r\nHost: x\r\n" + std::string(body.header);
      const std::string bytes = std::string(lead) + line + "\r\n";
      const auto head = request_head(bytes);
      ASSERT_TRUE(head) << ::testing::PrintToString(bytes);
      EXPECT_TRUE(head->starts_with("GET /x")) << ::testing::PrintToString(bytes);
      EXPECT_EQ(announces_body(*head), body.announced) << ::testing::PrintToString(bytes);
      // Until the empty line that ends it has arrived, there is no head to judge.
      EXPECT_FALSE(request_head(std::string(lead) + line)) << ::testing::PrintToString(bytes);
    }
    if (!std::string_view(lead).empty()) {
      EXPECT_FALSE(request_head(lead));
    }
  }
}

TEST_F(AssetServerTest, AHeadBehindEmptyLinesThatAnnouncesABodyIsRefusedAtOnce) {
  const std::string head = "\r\n\r\n" + request_line() + "Host: x\r\nContent-Length: 5\r\n\r\n";
  UniqueFd fd = connect_to_server();
  ASSERT_TRUE(fd);
  ASSERT_EQ(::send(fd.get(), head.data(), head.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(head.size()));
  bool closed = false;
  const std::string answer = read_until_closed(fd.get(), AssetServer::kRequestHeadTimeout, &closed);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 413")) << answer.substr(0, 40);
  EXPECT_TRUE(closed);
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

// Connections that each hold a slot with a request for a large take whose answer they do not read,
// one per connection in `fds`; the i-th is sent once `fds[i]` exists. Returns when every answer
// has begun.
void hold_slots(const std::vector<UniqueFd>& fds, const std::string& secret_path,
                const fs::path& large) {
  const std::string request =
      "GET " + secret_path + large.string() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  for (std::size_t i = 0; i < fds.size(); ++i) {
    ASSERT_EQ(::send(fds[i].get(), request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    pollfd p{fds[i].get(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 20000), 1) << "holder " << i << " was not served";
  }
}

class AssetServerFullTest : public AssetServerTest {
 protected:
  void SetUp() override {
    AssetServerTest::SetUp();
    // Longer than the largest send buffer and what a small receive window lets through.
    std::ofstream(large_, std::ios::binary) << std::string(16 * 1024 * 1024, 'x');
  }

  // A connection with a small receive window, which holds its slot while it reads nothing.
  UniqueFd connect_small_window() const { return connect_to_server(4096); }

  std::string whole_request() const {
    return request_line() + "Host: 127.0.0.1\r\nRange: bytes=1000-1099\r\n\r\n";
  }

  const fs::path large_ = dir_ / "large.mp4";
};

TEST_F(AssetServerFullTest, AcceptsAgainAfterEveryWaitingRequestWasServedFromAFullHouse) {
  // Every slot held by a request whose answer its client does not read, and every waiting place
  // taken by a whole request, so the service stops accepting: one more request stays in the listen
  // queue. When the slots are let go, all the waiting requests are served, and the service must
  // accept again: the queued request and a new one are answered.
  std::vector<UniqueFd> holders;
  for (std::size_t i = 0; i < AssetServer::kMaxConnections; ++i) {
    holders.push_back(connect_small_window());
    ASSERT_TRUE(holders.back());
  }
  hold_slots(holders, secret_path_, large_);
  const std::string whole = whole_request();
  auto waiting = hold(AssetServer::kMaxWaiting, [&](std::size_t) { return whole; });
  ASSERT_TRUE(wait_until([&] { return listen_queue_length(port_) == 0; }, 20s))
      << "the waiting requests were not all accepted";
  UniqueFd queued = connect_to_server();
  ASSERT_TRUE(queued);
  ASSERT_EQ(::send(queued.get(), whole.data(), whole.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(whole.size()));
  ASSERT_TRUE(wait_until([&] { return listen_queue_length(port_) == 1; }, 20s))
      << "the service accepted with every place taken";

  holders.clear();
  for (std::size_t i = 0; i < waiting.size(); ++i) {
    bool closed = false;
    const std::string answer = read_until_closed(waiting[i].get(), 20s, &closed);
    ASSERT_TRUE(answer.starts_with("HTTP/1.1 206")) << "waiting request " << i;
  }
  bool closed = false;
  expect_range_answer(read_until_closed(queued.get(), 20s, &closed));
  UniqueFd fd = connect_to_server();
  ASSERT_TRUE(fd);
  expect_range_answer(range_request(fd.get(), "bytes=1000-1099"));
}

TEST_F(AssetServerFullTest, AcceptsIntoThePlacesThatRequestsLeftForTheirSlots) {
  // Every waiting place taken by a connection that has said nothing yet. Then some of them send
  // requests that take every slot and hold it, and the others whole requests, which wait for a
  // slot: the places the first ones left are free, and a new request must be accepted into one
  // while the slots are still held, not left in the listen queue until a slot ends.
  std::vector<UniqueFd> holders;
  for (std::size_t i = 0; i < AssetServer::kMaxConnections; ++i) {
    holders.push_back(connect_small_window());
    ASSERT_TRUE(holders.back());
  }
  auto silent = hold(AssetServer::kMaxWaiting - holders.size(), [](std::size_t) { return ""; });
  ASSERT_TRUE(wait_until([&] { return listen_queue_length(port_) == 0; }, 20s))
      << "the waiting connections were not all accepted";
  hold_slots(holders, secret_path_, large_);
  const std::string whole = whole_request();
  for (const UniqueFd& fd : silent) {
    ASSERT_EQ(::send(fd.get(), whole.data(), whole.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(whole.size()));
  }
  UniqueFd next = connect_to_server();
  ASSERT_TRUE(next);
  ASSERT_EQ(::send(next.get(), whole.data(), whole.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(whole.size()));
  EXPECT_TRUE(wait_until([&] { return listen_queue_length(port_) == 0; }, 20s))
      << "a free waiting place was left unused while the slots were held";

  holders.clear();
  bool closed = false;
  expect_range_answer(read_until_closed(next.get(), 20s, &closed));
}

TEST_F(AssetServerTest, AnswersOnlyUnderItsSecret) {
  UniqueFd fd = connect_to_server();
  ASSERT_TRUE(fd);
  const std::string request = "GET /0123456789abcdef0123456789abcdef" + take_.string() +
                              " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_EQ(::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  bool closed = false;
  EXPECT_TRUE(read_until_closed(fd.get(), 20s, &closed).starts_with("HTTP/1.1 404"));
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
