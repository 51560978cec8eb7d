// The HTTP service behind the page's fetch: one request with libcurl, only to addresses of the
// allow-list. Redirects are followed here, not by libcurl, so that every hop is checked against the
// allow-list before anything is sent to it.
#pragma once

#include <atomic>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tavrin/desktop/scope.h"

namespace tavrin::desktop {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  std::optional<std::string> body;
  enum class Redirect { Follow, Manual, Error };
  Redirect redirect = Redirect::Follow;
};

struct HttpResponse {
  long status = 0;
  std::string status_text;
  std::string url;  // the final address, after redirects
  bool redirected = false;
  HttpHeaders headers;  // names in lower case, in the order received
  std::string body;     // decoded (content encodings undone)
};

inline constexpr std::string_view kHttpCancelled = "Request cancelled";

// The page shows a failure's text as it is: the transport's failures that a user meets (no
// network, a server that is down, a connection that broke) read as sentences of ours.
inline constexpr std::string_view kHttpUnreachable =
    "Can't reach the server. Check your connection and try again.";
inline constexpr std::string_view kHttpTimedOut =
    "The request timed out. Check your connection and try again.";
inline constexpr std::string_view kHttpConnectionLost =
    "The connection to the server was lost. Check your connection and try again.";
// An answer that is not HTTP (another kind of server on that port, a broken proxy).
inline constexpr std::string_view kHttpUnreadableAnswer =
    "The server's answer could not be read. Check your connection and try again.";

// Performs the request. Fails with a text: the address is not allowed (also for a redirect
// target), the request was cancelled (kHttpCancelled), a transport failure (one of the four
// texts above, or the transport's own words for the rarer ones), too many redirects, or a body
// above `max_body` bytes. Blocks: run it on the blocking pool.
std::expected<HttpResponse, std::string> http_fetch(const HttpRequest& request,
                                                    std::span<const UrlPattern> allow,
                                                    const std::atomic<bool>& cancelled,
                                                    std::size_t max_body = 256u << 20);

}  // namespace tavrin::desktop
