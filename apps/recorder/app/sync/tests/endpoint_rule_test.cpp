/*
 * Table-driven checks of check_cloud_url against a fixed domain and artwork id, each failing case
 * reported by its URL. A second test covers the "process" kind and the default domain argument.
 */
#include "sync/endpoint_rule.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using tavrin::sync::check_cloud_url;

// A fixed domain keeps the cases independent of the build's site host.
constexpr std::string_view kDomain = "tavrin.example";
constexpr std::string_view kId = "0f8fad5b-d9cb-469f-a165-70867728950e";
// The exact "segment" path that every accepted case must end with.
const std::string kPath = "/api/artworks/" + std::string(kId) + "/segment";

// One URL and whether the rule must accept it.
struct Case {
  std::string url;
  bool accepted;
};

TEST(CheckCloudUrl, AcceptsOnlyTheServiceOrThisMachineAtTheExactPath) {
  // Accepted forms come first, then groups of refusals. ":443" passes because a port needs only
  // digits. ".tavrin.example" fails because it is one byte longer than the domain, with no label
  // before the dot.
  const Case cases[] = {
      {"https://tavrin.example" + kPath, true},
      {"https://www.tavrin.example" + kPath, true},
      {"https://a.b.c.tavrin.example" + kPath, true},
      {"https://tavrin.example:443" + kPath, true},
      {"http://localhost" + kPath, true},
      {"https://localhost" + kPath, true},
      {"http://localhost:3000" + kPath, true},
      {"http://127.0.0.1:54321" + kPath, true},
      {"https://127.0.0.1" + kPath, true},
      // Other kind, other artwork, the id in other letter case, path variations.
      {"https://tavrin.example/api/artworks/" + std::string(kId) + "/process", false},
      {"https://tavrin.example/api/artworks/1f8fad5b-d9cb-469f-a165-70867728950e/segment", false},
      {"https://tavrin.example/api/artworks/0F8FAD5B-D9CB-469F-A165-70867728950E/segment", false},
      {"https://tavrin.example" + kPath + "/", false},
      {"https://tavrin.example/" + kPath, false},
      {"https://tavrin.example/api/artworks/0f8fad5b-d9cb-469f-a165-70867728950e/%73egment", false},
      // Hosts that only look like the service.
      {"https://eviltavrin.example" + kPath, false},
      {"https://TAVRIN.EXAMPLE" + kPath, false},
      {"https://tavrin.example.evil.test" + kPath, false},
      {"https://.tavrin.example" + kPath, false},
      {"http://tavrin.example" + kPath, false},
      {"http://other.test" + kPath, false},
      // Query, fragment, line breaks, no path, empty host, upper-case scheme, IPv6.
      {"https://tavrin.example" + kPath + "?x=1", false},
      {"https://tavrin.example" + kPath + "#x", false},
      {"https://tavrin.example" + kPath + "\n", false},
      {"https://tavrin.example\r" + kPath, false},
      {"https://tavrin.example", false},
      {"https://" + kPath, false},
      {"HTTPS://tavrin.example" + kPath, false},
      {"ftp://tavrin.example" + kPath, false},
      {"http://[::1]:3000" + kPath, false},
      // User information: curl would connect to the host after the "@".
      {"https://localhost:@other.host" + kPath, false},
      {"http://127.0.0.1:x@other.host" + kPath, false},
      {"https://tavrin.example@other.host" + kPath, false},
      {"http://localhost@127.0.0.1" + kPath, false},
      // curl's URL globbing and other characters in the host; ports that are not numbers.
      {"https://{a,b}.tavrin.example" + kPath, false},
      {"https://a[1-2].tavrin.example" + kPath, false},
      {"https://a_b.tavrin.example" + kPath, false},
      {"http://localhost:80x" + kPath, false},
      {"http://localhost:" + kPath, false},
      {"http://localhost:123456" + kPath, false},
      {"https://tavrin.example:-1" + kPath, false},
  };
  for (const auto& c : cases) {
    // Every row uses the kind "segment", so a "process" path counts as a path mismatch here.
    EXPECT_EQ(check_cloud_url(c.url, kId, "segment", kDomain), c.accepted) << c.url;
  }
}

TEST(CheckCloudUrl, ProcessKindAndTheBuildDomain) {
  const std::string process = "/api/artworks/" + std::string(kId) + "/process";
  EXPECT_TRUE(check_cloud_url("http://127.0.0.1:3000" + process, kId, "process", kDomain));
  // The loopback host alone is not enough: a "segment" path asked for as "process" is refused.
  EXPECT_FALSE(check_cloud_url("http://127.0.0.1:3000" + kPath, kId, "process", kDomain));
  // The build's own domain is the default.
  const std::string own = "https://" + std::string(tavrin::sync::makers_web_domain()) + kPath;
  // With no domain argument, makers_web_domain() is used; the URL is built from it, so the test
  // follows whatever host the build sets.
  EXPECT_TRUE(check_cloud_url(own, kId, "segment"));
}

}  // namespace
