// The rules of what the page may reach, and the embedded page table.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "tavrin/desktop/assets.h"
#include "tavrin/desktop/scope.h"
#include "tavrin/test_support/temp_folder.h"

extern const tavrin::desktop::AssetTable tavrin_test_page;

namespace tavrin::desktop {
namespace {

namespace fs = std::filesystem;

// The application's own allow-list shape: four loopback entries, the site, the sign-in projects.
const std::vector<UrlPattern> kAllow = {
    {"http", "127.0.0.1", 3000},
    {"http", "localhost", 3000},
    {"http", "127.0.0.1", 54321},
    {"http", "localhost", 54321},
    {"https", "tavrin.example", std::nullopt},
    {"https", "*.signin.example", std::nullopt},
};

TEST(HttpAllowList, MatchesSchemeHostAndPort) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"http://127.0.0.1:3000/api/library", true},
      {"http://localhost:3000/", true},
      {"http://LOCALHOST:54321/auth/v1/token?grant_type=password", true},
      {"http://127.0.0.1:54321", true},
      {"https://tavrin.example/library", true},
      {"https://tavrin.example:443/library", true},
      {"https://project.signin.example/auth/v1/user", true},
      {"https://a.b.signin.example/", true},
      // Plain http to the site, other ports, other hosts, look-alikes.
      {"http://tavrin.example/library", false},
      {"https://tavrin.example:8443/", false},
      {"http://127.0.0.1:3001/", false},
      {"http://127.0.0.1/", false},
      {"https://127.0.0.1:3000/", false},
      {"https://signin.example/", false},
      {"https://evilsignin.example/", false},
      {"https://tavrin.example.evil.test/", false},
      {"https://other.test/", false},
      // User information can make another host the real target.
      {"http://127.0.0.1:3000@other.test/", false},
      {"https://user:pw@tavrin.example/", false},
      {"https://@tavrin.example/", false},
      // Not http(s), not absolute, not clean.
      {"ftp://127.0.0.1:3000/", false},
      {"file:///etc/passwd", false},
      {"/api/library", false},
      {"", false},
      {"http://127.0.0.1:3000/a b", false},
      {"http://127.0.0.1:3000/\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(url_allowed(c.url, kAllow), c.allowed) << c.url;
}

TEST(HttpAllowList, ReturnsTheNormalisedAddressThatWasChecked) {
  auto url = allowed_url("HTTP://LocalHost:3000/a/../b?x=1", kAllow);
  ASSERT_TRUE(url);
  EXPECT_EQ(*url, "http://LocalHost:3000/b?x=1");
}

TEST(Opener, AcceptsMailTelAndWebAddressesOnly) {
  const std::vector<std::string> schemes = {"mailto", "tel", "http", "https"};
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"mailto:help@tavrin.example", true},
      {"tel:+4930123", true},
      {"https://tavrin.example/library", true},
      {"HTTP://tavrin.example/", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"x-apple.systempreferences:foo", false},
      {"https:relative", false},
      {"mailto:", false},
      {"https:// spaced", false},
      {"smb://server/share", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(opener_url_allowed(c.url, schemes), c.allowed) << c.url;
}

TEST(Origin, OwnPageOnly) {
  EXPECT_TRUE(uri_has_origin("tavrin://localhost/index.html", "tavrin://localhost"));
  EXPECT_TRUE(uri_has_origin("tavrin://localhost", "tavrin://localhost"));
  EXPECT_TRUE(uri_has_origin("tavrin://localhost?x", "tavrin://localhost"));
  EXPECT_FALSE(uri_has_origin("tavrin://localhost.evil/", "tavrin://localhost"));
  EXPECT_FALSE(uri_has_origin("tavrin://localhost:8080/", "tavrin://localhost"));
  EXPECT_FALSE(uri_has_origin("http://localhost/", "tavrin://localhost"));
}

class ScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "Tavrin/artwork");
    fs::create_directories(root_ / "Tavrin2");
    fs::create_directories(root_ / "outside");
    write(root_ / "Tavrin/artwork/1.mp4");
    write(root_ / "Tavrin2/2.mp4");
    write(root_ / "outside/secret.txt");
    fs::create_symlink(root_ / "outside/secret.txt", root_ / "Tavrin/artwork/link.mp4");
    fs::create_symlink(root_ / "Tavrin/artwork/1.mp4", root_ / "outside/in.mp4");
  }
  static void write(const fs::path& p) { std::ofstream(p) << "data"; }
  tavrin::testing::TempFolder folder_;
  const fs::path root_ = folder_.path();
};

TEST_F(ScopeTest, ServesRegularFilesInsideTheFoldersAfterResolvingLinks) {
  const std::vector<fs::path> folders = {root_ / "Tavrin", root_ / "missing"};
  EXPECT_EQ(resolve_in_scope(root_ / "Tavrin/artwork/1.mp4", folders),
            fs::canonical(root_ / "Tavrin/artwork/1.mp4"));
  EXPECT_EQ(resolve_in_scope(root_ / "Tavrin/artwork/../artwork/1.mp4", folders),
            fs::canonical(root_ / "Tavrin/artwork/1.mp4"));
  // A link from outside into the scope serves the file inside.
  EXPECT_TRUE(resolve_in_scope(root_ / "outside/in.mp4", folders));
  // A link inside the scope that leads out is refused, as are ".." escapes, a sibling whose name
  // only begins like the folder's, folders and missing or relative paths.
  EXPECT_FALSE(resolve_in_scope(root_ / "Tavrin/artwork/link.mp4", folders));
  EXPECT_FALSE(resolve_in_scope(root_ / "Tavrin/../outside/secret.txt", folders));
  EXPECT_FALSE(resolve_in_scope(root_ / "Tavrin2/2.mp4", folders));
  EXPECT_FALSE(resolve_in_scope(root_ / "Tavrin/artwork", folders));
  EXPECT_FALSE(resolve_in_scope(root_ / "Tavrin/artwork/none.mp4", folders));
  EXPECT_FALSE(resolve_in_scope("Tavrin/artwork/1.mp4", folders));
}

TEST_F(ScopeTest, OpensTheFileItResolvedWithoutFollowingALink) {
  // What resolve_in_scope serves opens, links into the scope included; the rest does not. The
  // walk used without openat2 opens plain folders and files and no link, nor "..".
  const std::vector<fs::path> folders = {root_ / "Tavrin"};
  EXPECT_TRUE(open_in_scope(root_ / "Tavrin/artwork/1.mp4", folders));
  EXPECT_TRUE(open_in_scope(root_ / "outside/in.mp4", folders));
  EXPECT_FALSE(open_in_scope(root_ / "Tavrin/artwork/link.mp4", folders));
  EXPECT_FALSE(open_in_scope(root_ / "Tavrin/artwork", folders));
  fs::create_directory_symlink(root_ / "Tavrin/artwork", root_ / "Tavrin/via");
  fs::create_symlink(root_ / "Tavrin/artwork/1.mp4", root_ / "Tavrin/artwork/same.mp4");
  const UniqueFd folder(::open((root_ / "Tavrin").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder);
  struct Case {
    const char* relative;
    bool opens;
  } cases[] = {{"artwork/1.mp4", true},     {"via/1.mp4", false},
               {"artwork/same.mp4", false}, {"artwork/../artwork/1.mp4", false},
               {"artwork", false},          {"artwork/none.mp4", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.relative);
    UniqueFd fd = open_beneath_by_components(folder.get(), c.relative);
    struct stat st {};
    EXPECT_EQ(fd && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode), c.opens);
  }
}

TEST(Range, SingleRangesAndTheirLimits) {
  struct Case {
    const char* header;
    RangeKind kind;
    std::uint64_t first, last;
  } cases[] = {
      {"bytes=0-99", RangeKind::Partial, 0, 99},
      {"bytes=100-", RangeKind::Partial, 100, 999},
      {"bytes=-100", RangeKind::Partial, 900, 999},
      {"bytes=-5000", RangeKind::Partial, 0, 999},
      {"bytes=990-5000", RangeKind::Partial, 990, 999},
      {"bytes=999-999", RangeKind::Partial, 999, 999},
      {"bytes=1000-", RangeKind::Unsatisfiable, 0, 0},
      {"bytes=-0", RangeKind::Unsatisfiable, 0, 0},
      {"bytes=5-1", RangeKind::Whole, 0, 0},
      {"bytes=0-1,5-6", RangeKind::Whole, 0, 0},
      {"items=0-1", RangeKind::Whole, 0, 0},
      {"bytes=a-b", RangeKind::Whole, 0, 0},
  };
  for (const auto& c : cases) {
    auto r = parse_range(c.header, 1000);
    EXPECT_EQ(r.kind, c.kind) << c.header;
    if (c.kind == RangeKind::Partial) {
      EXPECT_EQ(r.range.first, c.first) << c.header;
      EXPECT_EQ(r.range.last, c.last) << c.header;
    }
  }
  EXPECT_EQ(parse_range("bytes=0-", 0).kind, RangeKind::Unsatisfiable);
}

TEST(Assets, EveryEmbeddedFileInflatesToItsSourceBytes) {
  const fs::path page = TAVRIN_TEST_PAGE_DIR;
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(page)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string expected((std::istreambuf_iterator<char>(in)), {});
    std::string key = "/" + fs::relative(entry.path(), page).generic_string();
    const Asset* asset = tavrin_test_page.find(key);
    ASSERT_NE(asset, nullptr) << key;
    auto bytes = inflate_asset(*asset);
    ASSERT_TRUE(bytes) << key;
    EXPECT_EQ(*bytes, expected) << key;
  }
  EXPECT_EQ(tavrin_test_page.entries().size(), files);
  EXPECT_EQ(tavrin_test_page.find("/missing.js"), nullptr);
  EXPECT_EQ(tavrin_test_page.find("/INDEX.HTML"), nullptr);
  EXPECT_EQ(tavrin_test_page.find("index.html"), nullptr);
}

TEST(Assets, ContentTypesByExtension) {
  EXPECT_EQ(mime_type_for("/assets/index-abc.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(mime_type_for("/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(mime_type_for("/assets/x.CSS"), "text/css; charset=utf-8");
  EXPECT_EQ(mime_type_for("/fonts/jost.woff2"), "font/woff2");
  EXPECT_EQ(mime_type_for("/brand/mark.png"), "image/png");
  EXPECT_EQ(mime_type_for("/x.mp4"), "video/mp4");
  EXPECT_EQ(mime_type_for("/LICENSE"), "application/octet-stream");
  EXPECT_EQ(mime_type_for("/a.b/file"), "application/octet-stream");
}

}  // namespace
}  // namespace tavrin::desktop
