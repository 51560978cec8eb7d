#include "updates/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>

#include "tavrin/base/text.h"

namespace tavrin::updates {
namespace {

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lower(std::string text) {
  std::ranges::transform(text, text.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

using Clock = std::chrono::steady_clock;

// The stall bound over the whole transfer, every redirect's wait included: from the first
// request on, each window of `stall_time` must bring at least `stall_bytes_per_second` times its
// length in body bytes. libcurl's own low-speed check starts again at each hop and reads a speed
// of the last few seconds, so a server could answer with a redirect just before each bound, or
// send a burst just often enough, and hold the transfer until its total time-out.
class StallWatch {
 public:
  StallWatch(std::uint32_t bytes_per_second, std::chrono::seconds window, Clock::time_point start)
      : window_(window),
        least_(static_cast<std::uint64_t>(bytes_per_second) *
               static_cast<std::uint64_t>(window.count())),
        // Counts are kept at most this often; a count taken later than the window's start only
        // makes the window's bytes seem more, by at most this much time's worth.
        spacing_(std::chrono::duration_cast<Clock::duration>(window) / 16) {
    samples_.push_back({start, 0});
  }
  bool enabled() const { return window_.count() > 0; }
  void received(std::size_t length) { bytes_ += length; }
  // Whether the window that ends now brought too little.
  bool stalled(Clock::time_point now) {
    if (now - samples_.back().at >= spacing_) samples_.push_back({now, bytes_});
    const Clock::time_point window_start = now - window_;
    if (samples_.front().at > window_start) return false;  // the first window has not passed
    while (samples_.size() > 1 && samples_[1].at <= window_start) samples_.pop_front();
    return bytes_ - samples_.front().bytes < least_;
  }
  std::string failure() const {
    return "the transfer moved less than " + format_uint(least_) + " bytes in " +
           format_int(window_.count()) + " s";
  }

 private:
  struct Sample {
    Clock::time_point at;
    std::uint64_t bytes;
  };
  std::chrono::seconds window_;
  std::uint64_t least_;
  Clock::duration spacing_;
  std::uint64_t bytes_ = 0;
  std::deque<Sample> samples_;
};

struct Transfer {
  CURL* curl = nullptr;
  const HttpRequest* request = nullptr;
  const ChunkCallback* on_chunk = nullptr;
  StallWatch stall;
  std::string body;
  bool too_large = false;
  bool stalled = false;
};

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  curl_off_t announced = -1;
  curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
  std::optional<std::uint64_t> total;
  if (announced >= 0) total = static_cast<std::uint64_t>(announced);
  if ((total && *total > t.request->max_bytes) || t.body.size() + length > t.request->max_bytes) {
    t.too_large = true;
    return CURL_WRITEFUNC_ERROR;  // ends the transfer
  }
  t.body.append(data, length);
  t.stall.received(length);
  if (*t.on_chunk) (*t.on_chunk)(length, total);
  return length;
}

// libcurl calls this often while bytes move and about once a second while none do.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (!t.stall.stalled(Clock::now())) return 0;
  t.stalled = true;
  return 1;  // ends the transfer
}

}  // namespace

std::optional<UrlParts> parse_url(std::string_view url) {
  init_curl_once();
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), &curl_url_cleanup);
  if (!u) return std::nullopt;
  const std::string text(url);
  // Only absolute addresses with a known scheme; nothing is guessed.
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* scheme = nullptr;
  char* host = nullptr;
  UrlParts parts;
  if (curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK) parts.scheme = scheme;
  if (curl_url_get(u.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK) parts.host = host;
  curl_free(scheme);
  curl_free(host);
  if (parts.scheme.empty() || parts.host.empty()) return std::nullopt;
  parts.scheme = lower(parts.scheme);
  parts.host = lower(parts.host);
  if (parts.host.size() > 2 && parts.host.front() == '[' && parts.host.back() == ']')
    parts.host = parts.host.substr(1, parts.host.size() - 2);
  return parts;
}

bool is_loopback_host(std::string_view host) {
  return host == "localhost" || host == "::1" || host.starts_with("127.");
}

std::expected<HttpResponse, std::string> http_get(const HttpRequest& request,
                                                  const ChunkCallback& on_chunk) {
  init_curl_once();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return std::unexpected("the request could not be prepared");
  Transfer t{
      curl.get(), &request,
      &on_chunk,  StallWatch(request.stall_bytes_per_second, request.stall_time, Clock::now()),
      {},         false,
      false};
  char error[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, request.allow_http ? "http,https" : "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  // A redirect may never leave https, whatever the first address was.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (request.ca_file) curl_easy_setopt(c, CURLOPT_CAINFO, request.ca_file->c_str());
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  if (t.stall.enabled()) {
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  }
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_bytes));
  curl_easy_setopt(c, CURLOPT_USERAGENT, "Tavrin updater");
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);

  const CURLcode code = curl_easy_perform(c);
  if (t.too_large || code == CURLE_FILESIZE_EXCEEDED)
    return std::unexpected("the response is larger than " + format_uint(request.max_bytes) +
                           " bytes");
  if (t.stalled) return std::unexpected(t.stall.failure());
  if (code != CURLE_OK) {
    std::string text = curl_easy_strerror(code);
    if (error[0] != '\0') text += std::string(": ") + error;
    return std::unexpected(text);
  }
  HttpResponse response;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  response.body = std::move(t.body);
  return response;
}

}  // namespace tavrin::updates
