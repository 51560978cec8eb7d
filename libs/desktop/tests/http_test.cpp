// The page's HTTP service against a loopback server: the allow-list holds on every hop, and the
// transport's failures read as sentences.
#include "tavrin/desktop/http.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "test_server.h"

namespace tavrin::desktop {
namespace {

using testing::TestServer;

class HttpTest : public ::testing::Test {
 protected:
  HttpTest()
      : server_([this](const TestServer::Request& r) { return answer(r); }),
        allow_{{"http", "127.0.0.1", static_cast<std::uint16_t>(server_.port())}} {}

  TestServer::Response answer(const TestServer::Request& r) {
    if (r.path == "/echo") {
      std::string headers;
      for (const auto& [k, v] : r.headers) headers += k + "=" + v + ";";
      return {200, {{"X-Method", r.method}, {"X-Headers", headers}}, r.body};
    }
    if (r.path == "/gone") return {404, {}, "nothing here"};
    if (r.path == "/redirect") {
      // ?<code>&<location>
      auto amp = r.query.find('&');
      unsigned code = static_cast<unsigned>(std::stoul(r.query.substr(0, amp)));
      return {code, {{"Location", r.query.substr(amp + 1)}}, ""};
    }
    if (r.path == "/slow") return {200, {}, "late", 20'000};
    if (r.path == "/loop") return {302, {{"Location", "/loop"}}, ""};
    return {200, {}, "ok"};
  }

  HttpResponse fetch_ok(HttpRequest request) {
    std::atomic<bool> cancelled{false};
    auto r = http_fetch(request, allow_, cancelled);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? *r : HttpResponse{};
  }

  std::string header(const HttpResponse& r, const std::string& name) {
    for (const auto& [k, v] : r.headers) {
      if (k == name) return v;
    }
    return {};
  }

  TestServer server_;
  std::vector<UrlPattern> allow_;
};

TEST_F(HttpTest, SendsMethodHeadersAndBodyAndReturnsTheAnswer) {
  HttpRequest request;
  request.method = "post";
  request.url = server_.url("/echo");
  request.headers = {{"Content-Type", "application/json"}, {"apikey", "k1"}, {"Host", "evil"}};
  request.body = std::string("{\"a\":1}\0tail", 12);
  auto r = fetch_ok(request);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.status_text, "OK");
  EXPECT_EQ(r.body, request.body);
  EXPECT_EQ(header(r, "x-method"), "POST");
  EXPECT_NE(header(r, "x-headers").find("apikey=k1;"), std::string::npos);
  EXPECT_NE(header(r, "x-headers").find("content-type=application/json;"), std::string::npos);
  // The client owns Host: the page cannot redirect a request by naming another host.
  EXPECT_EQ(header(r, "x-headers").find("host=evil"), std::string::npos);
  EXPECT_FALSE(r.redirected);
  EXPECT_EQ(r.url, server_.url("/echo"));
}

TEST_F(HttpTest, ErrorStatusesAreAnswersNotFailures) {
  auto r = fetch_ok({.url = server_.url("/gone")});
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "nothing here");
}

TEST_F(HttpTest, RefusesAddressesOutsideTheAllowList) {
  std::atomic<bool> cancelled{false};
  const std::string port = std::to_string(server_.port());
  for (std::string url :
       {"http://localhost:" + port + "/echo", std::string("http://127.0.0.1:1/echo"),
        "https://127.0.0.1:" + port + "/echo", std::string("file:///etc/passwd")}) {
    auto r = http_fetch({.url = url}, allow_, cancelled);
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error(), "The address is not allowed: " + url);
  }
  EXPECT_EQ(server_.count("/echo"), 0u);
}

TEST_F(HttpTest, FollowsRedirectsOnlyWithinTheAllowList) {
  // Allowed hop: followed, and a 303 after POST continues as GET without the body.
  HttpRequest post{.method = "POST", .url = server_.url("/redirect?303&/echo"), .body = "x"};
  auto r = fetch_ok(post);
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.redirected);
  EXPECT_EQ(header(r, "x-method"), "GET");
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(r.url, server_.url("/echo"));

  // 307 keeps method and body.
  auto kept = fetch_ok({.method = "PUT", .url = server_.url("/redirect?307&/echo"), .body = "y"});
  EXPECT_EQ(header(kept, "x-method"), "PUT");
  EXPECT_EQ(kept.body, "y");

  // A hop out of the allow-list is refused before anything is sent there.
  std::atomic<bool> cancelled{false};
  const std::string out = "http://localhost:" + std::to_string(server_.port()) + "/echo";
  auto refused = http_fetch({.url = server_.url("/redirect?302&" + out)}, allow_, cancelled);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The address is not allowed: " + out);
  EXPECT_EQ(server_.count("/echo"), 2u);

  // Manual mode hands the redirect itself back.
  auto manual = fetch_ok(
      {.url = server_.url("/redirect?302&" + out), .redirect = HttpRequest::Redirect::Manual});
  EXPECT_EQ(manual.status, 302);
  EXPECT_EQ(header(manual, "location"), out);
}

TEST_F(HttpTest, EndlessRedirectsFail) {
  std::atomic<bool> cancelled{false};
  auto r = http_fetch({.url = server_.url("/loop")}, allow_, cancelled);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Too many redirects.");
}

TEST_F(HttpTest, CancellingEndsARunningRequestPromptly) {
  std::atomic<bool> cancelled{false};
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    cancelled = true;
  });
  auto started = std::chrono::steady_clock::now();
  auto r = http_fetch({.url = server_.url("/slow")}, allow_, cancelled);
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kHttpCancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

// A loopback port with a listening socket that answers each connection as `serve` says: closes it
// at once, reads the request and writes `reply` before it closes, or never listens (the port
// refuses connections).
class RawPort {
 public:
  enum class Serve { Refuse, CloseUnanswered, Reply };

  explicit RawPort(Serve serve, std::string reply = {}) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length), 0);
    port_ = ntohs(address.sin_port);
    if (serve == Serve::Refuse) return;  // bound, not listening: connections are refused
    EXPECT_EQ(::listen(fd_, 8), 0);
    server_ = std::thread([fd = fd_, serve, reply = std::move(reply)] {
      for (;;) {
        const int client = ::accept(fd, nullptr, nullptr);
        if (client < 0) return;
        if (serve == Serve::Reply) {
          // The whole request first: a reply to one still being sent would reset the connection.
          std::string request;
          char buffer[4096];
          while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            request.append(buffer, static_cast<std::size_t>(got));
          }
          EXPECT_EQ(::send(client, reply.data(), reply.size(), MSG_NOSIGNAL),
                    static_cast<ssize_t>(reply.size()));
        }
        ::close(client);
      }
    });
  }
  ~RawPort() {
    ::shutdown(fd_, SHUT_RDWR);
    if (server_.joinable()) server_.join();
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread server_;
};

// A server that cannot be reached, one that drops the connection unanswered, or one whose answer
// is not HTTP: the page shows the text as it is, so it is a sentence of ours, not the transport's
// own words.
TEST(HttpTransportFailures, ReadAsSentences) {
  using enum RawPort::Serve;
  const struct {
    const char* name;
    RawPort::Serve serve;
    std::string reply;
    std::string_view text;
  } cases[] = {
      {"a port that refuses connections", Refuse, "", kHttpUnreachable},
      {"a server that closes unanswered", CloseUnanswered, "", kHttpConnectionLost},
      {"an answer without a status line", Reply, "garbage\r\n\r\n", kHttpUnreadableAnswer},
      {"another protocol's greeting", Reply, "SSH-2.0-server\r\n", kHttpUnreadableAnswer},
      {"a binary answer", Reply, std::string("\0\1\2\3", 4), kHttpUnreadableAnswer},
      {"an HTTP version that does not exist", Reply, "HTTP/9.9 200 OK\r\n\r\n",
       kHttpUnreadableAnswer},
      {"a status line without a status", Reply, "HTTP/1.1 abc\r\n\r\n", kHttpUnreadableAnswer},
      {"a length that is not a number", Reply, "HTTP/1.1 200 OK\r\nContent-Length: x\r\n\r\n",
       kHttpUnreadableAnswer},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawPort server(c.serve, c.reply);
    const std::vector<UrlPattern> allow{{"http", "127.0.0.1", server.port()}};
    std::atomic<bool> cancelled{false};
    auto r = http_fetch({.url = "http://127.0.0.1:" + std::to_string(server.port()) + "/api"},
                        allow, cancelled);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.text);
  }
}

}  // namespace
}  // namespace tavrin::desktop
