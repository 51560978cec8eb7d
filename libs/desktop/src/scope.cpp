#include "tavrin/desktop/scope.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "tavrin/base/text.h"

namespace tavrin::desktop {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool has_control_or_space(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7f;
  });
}

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlFree {
  void operator()(char* p) const { curl_free(p); }
};
using CurlText = std::unique_ptr<char, CurlFree>;

std::optional<std::string> url_part(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* out = nullptr;
  if (curl_url_get(u, part, &out, flags) != CURLUE_OK || !out) return std::nullopt;
  CurlText owned(out);
  return std::string(out);
}

}  // namespace

std::optional<std::string> allowed_url(std::string_view url, std::span<const UrlPattern> patterns) {
  if (url.empty() || has_control_or_space(url)) return std::nullopt;
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u) return std::nullopt;
  std::string text(url);
  // No guessing of schemes and no relative forms: only what a browser would fetch as is.
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  auto scheme = url_part(u.get(), CURLUPART_SCHEME);
  auto host = url_part(u.get(), CURLUPART_HOST);
  auto port = url_part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  // User information in the authority can make other parts of the stack read another host.
  if (url_part(u.get(), CURLUPART_USER) || url_part(u.get(), CURLUPART_PASSWORD) ||
      url_part(u.get(), CURLUPART_OPTIONS)) {
    return std::nullopt;
  }
  const std::string s = lower(*scheme);
  if (s != "http" && s != "https") return std::nullopt;
  const std::string h = lower(*host);
  auto port_number = parse_uint64(*port);
  if (!port_number) return std::nullopt;
  for (const auto& p : patterns) {
    if (lower(p.scheme) != s) continue;
    const std::uint64_t want = p.port ? *p.port : (s == "https" ? 443u : 80u);
    if (want != *port_number) continue;
    const std::string ph = lower(p.host);
    if (ph.starts_with("*.")) {
      const std::string_view domain = std::string_view(ph).substr(1);  // ".domain"
      if (h.size() > domain.size() && h.ends_with(domain)) return url_part(u.get(), CURLUPART_URL);
    } else if (ph == h) {
      return url_part(u.get(), CURLUPART_URL);
    }
  }
  return std::nullopt;
}

bool opener_url_allowed(std::string_view url, std::span<const std::string> schemes) {
  if (url.empty() || has_control_or_space(url)) return false;
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const std::string scheme = lower(url.substr(0, colon));
  for (const auto& allowed : schemes) {
    if (lower(allowed) != scheme) continue;
    if (scheme == "http" || scheme == "https") {
      return url.substr(colon + 1).starts_with("//") && url.size() > colon + 3;
    }
    return url.size() > colon + 1;
  }
  return false;
}

bool uri_has_origin(std::string_view uri, std::string_view origin) {
  if (!uri.starts_with(origin)) return false;
  if (uri.size() == origin.size()) return true;
  char next = uri[origin.size()];
  return next == '/' || next == '?' || next == '#';
}

bool path_within(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

namespace {

// The canonical path of `requested` and the canonical folder it lies in, as resolve_in_scope says.
std::optional<std::pair<std::filesystem::path, std::filesystem::path>> file_and_folder(
    const std::filesystem::path& requested, std::span<const std::filesystem::path> folders) {
  namespace fs = std::filesystem;
  if (!requested.is_absolute()) return std::nullopt;
  std::error_code ec;
  fs::path file = fs::canonical(requested, ec);
  if (ec || !fs::is_regular_file(file, ec) || ec) return std::nullopt;
  for (const auto& folder : folders) {
    fs::path root = fs::canonical(folder, ec);
    if (ec) continue;
    if (path_within(file, root)) return std::pair{std::move(file), std::move(root)};
  }
  return std::nullopt;
}

// A file is opened for reading without blocking (a FIFO swapped in opens and is then refused as
// not a regular file) and never as the process's terminal.
constexpr int kOpenFile = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

std::optional<std::filesystem::path> resolve_in_scope(
    const std::filesystem::path& requested, std::span<const std::filesystem::path> folders) {
  auto found = file_and_folder(requested, folders);
  if (!found) return std::nullopt;
  return std::move(found->first);
}

UniqueFd open_beneath_by_components(int folder, const std::filesystem::path& relative) {
  UniqueFd at;
  int from = folder;
  const auto last = std::prev(relative.end());
  for (auto part = relative.begin(); part != relative.end(); ++part) {
    const std::string name = part->string();
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
      return {};
    }
    const int flags = part == last ? kOpenFile : O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    UniqueFd next(::openat(from, name.c_str(), flags));
    if (!next) return {};
    at = std::move(next);
    from = at.get();
  }
  return at;
}

UniqueFd open_in_scope(const std::filesystem::path& requested,
                       std::span<const std::filesystem::path> folders,
                       std::filesystem::path* opened) {
  const auto found = file_and_folder(requested, folders);
  if (!found) return {};
  const auto& [file, root] = *found;
  const std::filesystem::path relative = file.lexically_relative(root);
  if (relative.empty() || relative == ".") return {};
  UniqueFd folder(::open(root.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) return {};
  open_how how{};
  how.flags = kOpenFile;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  UniqueFd fd(
      static_cast<int>(::syscall(SYS_openat2, folder.get(), relative.c_str(), &how, sizeof how)));
  // A kernel without openat2 (or a filter that forbids it): the same walk, a component at a time.
  if (!fd && (errno == ENOSYS || errno == EPERM)) {
    fd = open_beneath_by_components(folder.get(), relative);
  }
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  // Opened without blocking only in case it was no regular file: its readers take a read that
  // fails for a broken file, never for one to try again, which a file system that honours the
  // flag on regular files (a user-space one, say) could answer.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return {};
  if (opened) *opened = file;
  return fd;
}

RangeAnswer parse_range(std::string_view header, std::uint64_t size) {
  constexpr std::string_view kPrefix = "bytes=";
  if (!header.starts_with(kPrefix)) return {RangeKind::Whole};
  std::string_view spec = header.substr(kPrefix.size());
  // Several ranges would need a multipart answer; the whole file serves the same purpose.
  if (spec.find(',') != std::string_view::npos) return {RangeKind::Whole};
  auto dash = spec.find('-');
  if (dash == std::string_view::npos) return {RangeKind::Whole};
  std::string_view a = spec.substr(0, dash), b = spec.substr(dash + 1);
  if (a.empty()) {
    // Suffix form: the last n bytes.
    auto n = parse_uint64(b);
    if (!n) return {RangeKind::Whole};
    if (*n == 0 || size == 0) return {RangeKind::Unsatisfiable};
    std::uint64_t len = std::min(*n, size);
    return {RangeKind::Partial, {size - len, size - 1}};
  }
  auto first = parse_uint64(a);
  if (!first) return {RangeKind::Whole};
  std::uint64_t last = size == 0 ? 0 : size - 1;
  if (!b.empty()) {
    auto l = parse_uint64(b);
    if (!l || *l < *first) return {RangeKind::Whole};
    last = std::min(*l, last);
  }
  if (*first >= size) return {RangeKind::Unsatisfiable};
  return {RangeKind::Partial, {*first, last}};
}

}  // namespace tavrin::desktop
