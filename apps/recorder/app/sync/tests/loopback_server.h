// A small HTTP/1.1 server on 127.0.0.1 for upload tests: it answers every request with the
// response it is told to give and keeps each request (head and body) for the test to look at.
// It understands what curl sends for a form upload: "Expect: 100-continue" and a Content-Length
// body. One connection at a time, each closed after its answer.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tavrin::sync::testing {

struct ReceivedRequest {
  std::string head;  // request line and headers
  std::string body;
  std::string header(std::string_view name) const {  // first value, name matched exactly
    const std::string key = "\r\n" + std::string(name) + ": ";
    const auto at = head.find(key);
    if (at == std::string::npos) return {};
    const auto start = at + key.size();
    return head.substr(start, head.find("\r\n", start) - start);
  }
};

class LoopbackServer {
 public:
  struct Response {
    int status = 201;
    std::string body = "{}";
    // Pause after each block of the request body, so that curl's progress shows steps.
    std::chrono::milliseconds read_pause{0};
    // Sent in chunks, without announcing its length.
    bool chunked = false;
  };

  LoopbackServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      std::abort();
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  void respond(Response response) {
    std::lock_guard lock(mutex_);
    response_ = std::move(response);
  }
  std::vector<ReceivedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // The bytes of the last answer that the client took before it went away.
  std::size_t answer_bytes_sent() const { return answer_sent_; }

 private:
  void serve() {
    while (!stop_) {
      pollfd waiting{listener_, POLLIN, 0};
      if (::poll(&waiting, 1, 50) <= 0) continue;
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      handle(connection);
      ::close(connection);
    }
  }

  // Reads into `data` until it holds `size` bytes or the peer stops; false on a closed peer.
  bool read_more(int connection, std::string& data, std::chrono::milliseconds pause) {
    char buffer[16384];
    pollfd readable{connection, POLLIN, 0};
    if (::poll(&readable, 1, 30000) <= 0) return false;
    const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    data.append(buffer, static_cast<std::size_t>(n));
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
    return true;
  }

  void handle(int connection) {
    Response response;
    {
      std::lock_guard lock(mutex_);
      response = response_;
    }
    std::string data;
    std::size_t end = std::string::npos;
    while ((end = data.find("\r\n\r\n")) == std::string::npos) {
      if (!read_more(connection, data, {})) return;
    }
    ReceivedRequest request;
    request.head = data.substr(0, end + 2);
    std::string body = data.substr(end + 4);
    const std::size_t length = std::strtoull(request.header("Content-Length").c_str(), nullptr, 10);
    if (request.header("Expect") == "100-continue" && body.size() < length) {
      send_all(connection, "HTTP/1.1 100 Continue\r\n\r\n");
    }
    while (body.size() < length) {
      if (!read_more(connection, body, response.read_pause)) break;
    }
    request.body = std::move(body);
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(std::move(request));
    }
    const std::string head = "HTTP/1.1 " + std::to_string(response.status) +
                             " Answer\r\nContent-Type: application/json\r\n";
    answer_sent_ = 0;
    if (!response.chunked) {
      const std::string whole_head = head +
                                     "Content-Length: " + std::to_string(response.body.size()) +
                                     "\r\nConnection: close\r\n\r\n";
      const std::size_t sent = send_all(connection, whole_head + response.body);
      answer_sent_ = sent > whole_head.size() ? sent - whole_head.size() : 0;
      return;
    }
    if (send_all(connection, head + "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n") == 0)
      return;
    constexpr std::size_t kChunk = 65536;
    std::string_view rest = response.body;
    while (!rest.empty()) {
      const std::string_view piece = rest.substr(0, kChunk);
      char size[32];
      std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
      if (send_all(connection, std::string(size) + std::string(piece) + "\r\n") == 0) return;
      answer_sent_ += piece.size();
      rest.remove_prefix(piece.size());
    }
    send_all(connection, "0\r\n\r\n");
  }

  // Sends all of `data`, or stops when the peer has gone; answers the bytes sent.
  static std::size_t send_all(int connection, std::string_view data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
      const ssize_t n = ::send(connection, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return sent;
      sent += static_cast<std::size_t>(n);
    }
    return sent;
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_ = false;
  std::atomic<std::size_t> answer_sent_ = 0;
  mutable std::mutex mutex_;
  Response response_;
  std::vector<ReceivedRequest> requests_;
  std::thread thread_;
};

// A loopback port on which nothing listens (bound, read, closed).
inline int closed_port() {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(s, reinterpret_cast<sockaddr*>(&address), length);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(s);
  return ntohs(address.sin_port);
}

}  // namespace tavrin::sync::testing
