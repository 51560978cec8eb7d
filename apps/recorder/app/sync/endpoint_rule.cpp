/*
 * Applies the upload-address rule by splitting the URL by hand into scheme, authority and path,
 * with no URL library, so the pieces are exactly the bytes later passed on. The path must equal
 * the one built from the artwork id and kind. The host may hold only letters, digits, dots and
 * hyphens, and any port only 1 to 5 digits. Loopback names pass on either scheme; the domain and
 * hosts below it pass only over https.
 */
#include "sync/endpoint_rule.h"

#include <algorithm>
#include <string>

#include "tavrin/config.h"

namespace tavrin::sync {

namespace {

bool is_host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-';
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

std::string_view makers_web_domain() {
  return config::kSiteHost;
}

bool check_cloud_url(std::string_view url, std::string_view artwork_id, std::string_view kind,
                     std::string_view domain) {
  // Query, fragment and line breaks are refused anywhere in the URL, before any splitting, so none
  // can trail the compared path.
  if (url.find_first_of("?#\n\r") != std::string_view::npos) return false;

  bool secure = false;
  std::string_view rest;
  if (url.starts_with("https://")) {
    secure = true;
    rest = url.substr(8);
  } else if (url.starts_with("http://")) {
    rest = url.substr(7);
  } else {
    return false;
  }

  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view authority = rest.substr(0, slash);
  const std::string_view path = rest.substr(slash);

  std::string expected = "/api/artworks/";
  expected.append(artwork_id).append("/").append(kind);
  // Byte-for-byte comparison, so a trailing slash, a doubled slash, percent-encoding or another
  // letter case in the id all fail.
  if (path != expected) return false;

  // User information would make curl connect to the host after the "@", not the one we judge.
  if (authority.find('@') != std::string_view::npos) return false;

  const auto colon = authority.find(':');
  const std::string_view host = authority.substr(0, colon);
  // With no colon, substr(0, npos) takes the whole authority as the host. The character set shuts
  // out braces, brackets (and with them IPv6 literals), underscores and an empty host.
  if (host.empty() || !std::ranges::all_of(host, is_host_char)) return false;
  if (colon != std::string_view::npos) {
    const std::string_view port = authority.substr(colon + 1);
    // Refuses "80x", an empty port after the colon and "123456".
    if (port.empty() || port.size() > 5 || !std::ranges::all_of(port, is_digit)) return false;
  }

  if (host == "127.0.0.1" || host == "localhost") return true;
  if (!secure) return false;
  if (host == domain) return true;
  return !domain.empty() && host.size() > domain.size() + 1 && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

}  // namespace tavrin::sync
