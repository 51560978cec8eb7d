/*
 * Fetches one HTTP(S) request for the page through libcurl, using a fresh easy handle for each
 * hop. Redirects are followed here rather than by libcurl, so the first address and every redirect
 * target must pass `allowed_url` against the allow list. The header, body and progress callbacks
 * share one `Transfer` per hop. The body and progress callbacks abort the hop when the cancel flag
 * is set or the body would exceed `max_body`. Headers from the page are filtered, transport
 * failures become short texts, and the response holds the last hop's status, headers and decoded
 * body.
 */
#include "tavrin/desktop/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

namespace tavrin::desktop {
namespace {

// With the check `hop + 1 >= kMaxRedirects`, redirects on hops 0 to 18 are followed (19 in all),
// and a redirect on hop 19 fails.
constexpr int kMaxRedirects = 20;

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Trailing CR and LF are stripped too, because libcurl hands header lines over with their line
// ending.
std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return std::string(s);
}

// Headers the HTTP client owns: the page may not set them.
bool managed_header(const std::string& name) {
  // These are compared in lowercase, so callers lower the name first.
  static constexpr std::string_view kManaged[] = {"host",
                                                  "content-length",
                                                  "transfer-encoding",
                                                  "connection",
                                                  "accept-encoding",
                                                  "expect",
                                                  "keep-alive",
                                                  "te",
                                                  "upgrade"};
  return std::find(std::begin(kManaged), std::end(kManaged), name) != std::end(kManaged);
}

// A CR, LF or NUL would split or cut a header line. Such header names and values are skipped, and
// such a method is rejected.
bool valid_header_text(std::string_view s) {
  return std::none_of(s.begin(), s.end(),
                      [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

// `headers` and `status_text` are reset on each status line, so they describe only the last
// response of the hop.
struct Transfer {
  const std::atomic<bool>* cancelled;
  std::size_t max_body;
  bool too_large = false;
  long status = 0;
  std::string status_text;
  HttpHeaders headers;
  std::string body;
};

// A failed transfer's text for the page.
std::string transport_failure(CURLcode code, const char* detail) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
      return std::string(kHttpUnreachable);
    case CURLE_OPERATION_TIMEDOUT:
      return std::string(kHttpTimedOut);
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return std::string(kHttpConnectionLost);
    // The address's scheme was checked before the request, so an unsupported protocol is the
    // answer's: no status line ("HTTP/0.9") or an HTTP version that does not exist.
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_WEIRD_SERVER_REPLY:
      return std::string(kHttpUnreadableAnswer);
    default:
      // Rare ones (a certificate refused, say): the transport's own words say the most.
      return detail[0] ? std::string(detail) : std::string(curl_easy_strerror(code));
  }
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  // For "HTTP/1.1 404 Not Found\r\n" the text after the second space gives "Not Found". A status
  // line with no reason phrase leaves `status_text` empty.
  if (line.starts_with("HTTP/")) {
    // A new response (after 1xx, or the next hop): start over.
    t->headers.clear();
    t->status_text.clear();
    auto sp1 = line.find(' ');
    if (sp1 != std::string_view::npos) {
      auto sp2 = line.find(' ', sp1 + 1);
      if (sp2 != std::string_view::npos) t->status_text = trim(line.substr(sp2 + 1));
    }
    return size * count;
  }
  auto colon = line.find(':');
  // Requiring `colon > 0` skips the blank line that ends the head and any line without a name.
  // Names are lowered so that lookups such as "location" match.
  if (colon != std::string_view::npos && colon > 0) {
    t->headers.emplace_back(lower(trim(line.substr(0, colon))), trim(line.substr(colon + 1)));
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // Returning a count other than the one delivered makes libcurl abort with a write error.
  // `http_fetch` checks `cancelled` and `too_large` before the result code, so those reasons win.
  if (t->cancelled->load()) return 0;
  // For example, with `max_body` 10, 8 bytes held and a 3-byte chunk, 11 > 10 marks the response
  // too large.
  if (t->body.size() + size * count > t->max_body) {
    t->too_large = true;
    return 0;
  }
  t->body.append(data, size * count);
  return size * count;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A nonzero return aborts the transfer. This callback runs even while no body arrives, so a
  // cancel also stops a hop that is stalled or still connecting.
  return static_cast<Transfer*>(user)->cancelled->load() ? 1 : 0;
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

void global_init_once() {
  static std::once_flag once;
  // `curl_global_init` is not thread-safe, so it runs once, whichever thread fetches first.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::optional<std::string> header_value(const HttpHeaders& headers, std::string_view name) {
  for (const auto& [k, v] : headers) {
    // Returns the first match. Names were lowered in `on_header`.
    if (k == name) return v;
  }
  return std::nullopt;
}

// `location` resolved against `base`, as a browser would.
std::optional<std::string> resolve_location(const std::string& base, const std::string& location) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return std::nullopt;
  if (curl_url_set(u.get(), CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK) {
    return std::nullopt;
  }
  char* out = nullptr;
  if (curl_url_get(u.get(), CURLUPART_URL, &out, 0) != CURLUE_OK || !out) return std::nullopt;
  std::string result(out);
  curl_free(out);
  return result;
}

std::string not_allowed(std::string_view url) {
  return "The address is not allowed: " + std::string(url);
}

}  // namespace

std::expected<HttpResponse, std::string> http_fetch(const HttpRequest& request,
                                                    std::span<const UrlPattern> allow,
                                                    const std::atomic<bool>& cancelled,
                                                    std::size_t max_body) {
  global_init_once();
  // An empty method means GET. Spaces are refused because the method goes verbatim into the
  // request line.
  std::string method = request.method.empty() ? "GET" : request.method;
  for (auto& c : method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (!valid_header_text(method) || method.find(' ') != std::string::npos) {
    return std::unexpected("The request method is not valid.");
  }
  // The body is copied because a 303 redirect, or a 301/302 after a POST, drops it for the next
  // hop.
  std::optional<std::string> body = request.body;
  auto url = allowed_url(request.url, allow);
  if (!url) return std::unexpected(not_allowed(request.url));

  HttpResponse response;
  for (int hop = 0;; ++hop) {
    if (cancelled.load()) return std::unexpected(std::string(kHttpCancelled));
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) return std::unexpected("The request could not be started.");
    CURL* c = easy.get();
    Transfer t{&cancelled, max_body};
    char errbuf[CURL_ERROR_SIZE] = {};

    std::unique_ptr<curl_slist, ListDeleter> header_list;
    for (const auto& [name, value] : request.headers) {
      // The checks use the lowered name, but the header is sent with the page's own spelling.
      const std::string n = lower(name);
      if (n.empty() || managed_header(n) || !valid_header_text(n) || !valid_header_text(value) ||
          n.find(':') != std::string::npos) {
        continue;
      }
      std::string line = name + ": " + value;
      // "Name:" would tell libcurl to remove the header, so an empty value is written "Name;".
      if (value.empty()) line = name + ";";  // libcurl's spelling of an empty header
      header_list.reset(curl_slist_append(header_list.release(), line.c_str()));
    }
    // libcurl would otherwise add "Expect: 100-continue" to larger bodies and wait for it.
    header_list.reset(curl_slist_append(header_list.release(), "Expect:"));

    curl_easy_setopt(c, CURLOPT_URL, url->c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are handled by the loop so that each target is checked against `allow` before it
    // is requested.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    // Stops libcurl from using signals for its timeouts, which is needed when it runs off the main
    // thread.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
    // A stalled transfer (under 1 byte/s for a minute) fails instead of hanging forever; the
    // page's own time-outs cancel sooner.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(c, CURLOPT_USERAGENT, "Tavrin");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, header_list.get());
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    if (method == "HEAD") {
      curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else if (method != "GET" || body) {
      curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    if (body) {
      // The size is given explicitly so that a body containing NUL bytes is sent whole.
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, body->data());
    }

    CURLcode rc = curl_easy_perform(c);
    if (cancelled.load()) return std::unexpected(std::string(kHttpCancelled));
    if (t.too_large) return std::unexpected("The response is too large.");
    if (rc != CURLE_OK) return std::unexpected(transport_failure(rc, errbuf));
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);

    auto location = header_value(t.headers, "location");
    // Only these statuses redirect. A 300 or 304, or a redirect status without a Location header,
    // is returned as the response.
    const bool redirect_status =
        status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    // With `Manual`, the redirect response itself is returned to the page.
    if (redirect_status && location && request.redirect != HttpRequest::Redirect::Manual) {
      if (request.redirect == HttpRequest::Redirect::Error) {
        return std::unexpected("The request was redirected.");
      }
      if (hop + 1 >= kMaxRedirects) return std::unexpected("Too many redirects.");
      auto next = resolve_location(*url, *location);
      if (!next) return std::unexpected("The redirect address is not valid.");
      auto checked = allowed_url(*next, allow);
      if (!checked) return std::unexpected(not_allowed(*next));
      // As browsers do: 303 always, and 301/302 after a POST, continue as GET without a body.
      if (status == 303 ? method != "HEAD" : (method == "POST" && status != 307 && status != 308)) {
        method = "GET";
        body.reset();
      }
      url = checked;
      response.redirected = true;
      continue;
    }

    response.status = status;
    response.status_text = std::move(t.status_text);
    // `url` is the last hop's address, and `redirected` records whether any hop was followed.
    response.url = *url;
    // The body arrives decoded, so its encoding and length headers no longer describe it.
    const bool decoded = header_value(t.headers, "content-encoding").has_value();
    for (auto& h : t.headers) {
      if (decoded && (h.first == "content-encoding" || h.first == "content-length")) continue;
      response.headers.push_back(std::move(h));
    }
    response.body = std::move(t.body);
    return response;
  }
}

}  // namespace tavrin::desktop
