// The updater's HTTP requests: one GET with libcurl, certificates always verified, redirects only
// to https, a total time-out, a stall bound and a cap on the body.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::updates {

struct HttpRequest {
  std::string url;
  std::chrono::milliseconds timeout{30'000};  // for the whole request
  // A transfer fails, whatever the total time-out still allows, when any `stall_time` from the
  // first request on (redirects and their waits included) brings fewer body bytes than
  // `stall_bytes_per_second` times its length: a server gone silent, one that keeps redirecting
  // or sends a trickle, or a dropped network ends the request. Zero time: no such bound.
  std::uint32_t stall_bytes_per_second = 0;
  std::chrono::seconds stall_time{0};
  std::uint64_t max_bytes = 1 << 20;   // a longer body (announced or received) fails
  bool allow_http = false;             // the first request may be plain http (redirects never)
  std::optional<std::string> ca_file;  // extra trusted certificates (tests' own server)
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

// Called once per received chunk of a 2xx body, in order: the chunk's length and the length that
// the response announced (none when it announced none or no valid number).
using ChunkCallback = std::function<void(std::size_t length, std::optional<std::uint64_t> total)>;

// A failure status (400 and above) fails the request; its body is never delivered.
std::expected<HttpResponse, std::string> http_get(const HttpRequest& request,
                                                  const ChunkCallback& on_chunk = {});

struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // lower case, IPv6 without brackets
};
std::optional<UrlParts> parse_url(std::string_view url);

// 127.0.0.0/8, ::1 or "localhost".
bool is_loopback_host(std::string_view host);

}  // namespace tavrin::updates
