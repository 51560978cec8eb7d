// The updater's parts: signatures, versions, manifests, settings and the archive unpacking.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fixtures.h"
#include "tavrin/base/encoding.h"
#include "tavrin/config.h"
#include "tavrin/test_support/temp_folder.h"
#include "updates/install.h"
#include "updates/minisign.h"
#include "updates/updater.h"

namespace tavrin::updates {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// Views the string's own bytes as the unsigned span that verify_archive and unpack_archive take;
// the span is valid only while the string lives and is not changed.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Each case checks verify_archive's exact error text, so it also shows which check rejects first:
// the "other key with the trusted id" case gets past the key-id check and fails only on the
// signature itself.
TEST(Signature, VerifiesOnlyWhatTheTrustedKeySignedForThatVersion) {
  const KeyPair key = generate_key();
  const KeyPair other = generate_key();
  KeyPair same_id = generate_key();
  // The copied id makes the key-id check pass, so only the cryptographic check can refuse
  // signatures made with this pair.
  same_id.key_id = key.key_id;
  // Only key's public half is trusted; other and same_id are never parsed into a PublicKey.
  const PublicKey trusted = *parse_public_key(key.config_pubkey());
  const std::string archive = "archive bytes";

  struct Case {
    const char* what;
    std::string data;
    std::string signature;
    // nullopt means the caller requires no version; an unversioned signature then verifies, as in
    // the "version not required" case.
    std::optional<std::string_view> version;
    const char* error;  // nullptr: verifies
  } cases[] = {
      {"good", archive, sign(key, archive, {versioned("0.2.0")}), "0.2.0", nullptr},
      {"version not required", archive, sign(key, archive), std::nullopt, nullptr},
      {"changed archive", archive + "!", sign(key, archive, {versioned("0.2.0")}), "0.2.0",
       "the archive's signature does not verify"},
      {"other key", archive, sign(other, archive, {versioned("0.2.0")}), "0.2.0",
       "the signature was made with another key"},
      {"other key with the trusted id", archive, sign(same_id, archive, {versioned("0.2.0")}),
       "0.2.0", "the archive's signature does not verify"},
      {"trusted comment changed", archive,
       sign(key, archive, {versioned("0.2.0"), /*corrupt_global=*/true}), "0.2.0",
       "the signature's trusted comment does not verify"},
      {"no version", archive, sign(key, archive), "0.2.0", "the signature names no version"},
      {"other version", archive, sign(key, archive, {versioned("0.1.9")}), "0.2.0",
       "the signature is for version 0.1.9, not 0.2.0"},
      {"not base64", archive, "%%%", "0.2.0", "the signature is not base64 text"},
  };
  for (const auto& c : cases) {
    auto result = verify_archive(bytes_of(c.data), trusted, c.signature, c.version);
    if (c.error) {
      // ASSERT_FALSE ends the test at the first case that wrongly verifies, so error() on the next
      // line is never read from a success value.
      ASSERT_FALSE(result) << c.what;
      EXPECT_EQ(result.error(), c.error) << c.what;
    } else {
      // The streamed message is evaluated only when the assertion fails, so error() is read only
      // when result holds an error.
      EXPECT_TRUE(result) << c.what << ": " << result.error();
    }
  }
}

// The version is taken only from a tab-separated field named exactly "version"; a "version:"
// inside another field's value, or one separated by a space, is not a field and gives nullopt.
TEST(Signature, TrustedCommentVersionIsItsOwnField) {
  EXPECT_EQ(signed_version("timestamp:1\tversion:1.2.3\tfile:x"), "1.2.3");
  EXPECT_EQ(signed_version("version:1.2.3"), "1.2.3");
  EXPECT_EQ(signed_version("file:version:1.2.3"), std::nullopt);
  EXPECT_EQ(signed_version("timestamp:1 version:1.2.3"), std::nullopt);
}

TEST(Signature, PublicKeyForm) {
  EXPECT_TRUE(parse_public_key(generate_key().config_pubkey()));
  EXPECT_FALSE(parse_public_key("not a key"));
  // A well-formed base64 wrapper around text that holds no usable key is refused, so the outer
  // encoding alone is not enough.
  EXPECT_FALSE(parse_public_key(encode_base64(std::string_view("untrusted comment: x\nAAAA\n"))));
  // The local build trusts the key whose secret half the tests hold.
  if (!config::kUpdateEndpoint.starts_with("http://127.0.0.1"))
    GTEST_SKIP() << "a build with its own update key";
  // For the local build, whose endpoint is loopback http, the configured key must equal the one
  // local_build_key() makes, so these tests can sign archives that build accepts.
  auto configured = parse_public_key(config::kUpdatePubkey);
  ASSERT_TRUE(configured) << configured.error();
  const KeyPair local = local_build_key();
  EXPECT_EQ(configured->key_id, local.key_id);
  EXPECT_EQ(parse_public_key(local.config_pubkey())->key, configured->key);
}

// The cases follow semantic-version precedence: parts compare as numbers (0.2.0 before 0.10.0), a
// prerelease ranks below its release, numeric identifiers compare numerically (2 before 11) and
// below alphanumeric ones, a shorter identifier list ranks lower, and build metadata is ignored.
TEST(Versions, PrecedenceAndForm) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  } cases[] = {
      {"0.1.0", "0.1.0", 0},
      {"0.1.1", "0.1.0", 1},
      {"0.2.0", "0.10.0", -1},
      {"1.0.0", "0.99.99", 1},
      {"1.0.0-rc.1", "1.0.0", -1},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
      {"1.0.0-2", "1.0.0-11", -1},
      {"1.0.0+build.5", "1.0.0", 0},
  };
  for (const auto& c : cases) {
    auto a = parse_version(c.a), b = parse_version(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    EXPECT_EQ(compare_versions(*a, *b), c.order) << c.a << " vs " << c.b;
    // Negating the expected order works because every case expects -1, 0 or 1, so compare_versions
    // must return exactly these values, not just any sign.
    EXPECT_EQ(compare_versions(*b, *a), -c.order) << c.b << " vs " << c.a;
  }
  // Refused forms: too few or too many parts, leading zeros in a number or a numeric prerelease
  // identifier, an empty prerelease or build, a prefix, non-digits, a leading space, and numbers
  // too large.
  for (const char* bad :
       {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-01", "v1.2.3", "1.2.x", "1.2.3+",
        " 1.2.3", "18446744073709551616.0.0",
        // Numbers past the bound: a release with them would block every later one.
        "18446744073709551615.0.0", "0.18446744073709551615.0", "1000000.0.0", "0.0.1000000"})
    EXPECT_FALSE(parse_version(bad)) << bad;
  // 999999 is accepted in every part while 1000000 is refused above, so the parser's bound lies
  // between them.
  EXPECT_TRUE(parse_version("999999.999999.999999"));
}

// parse_manifest has two outcomes: an error for a malformed manifest, and a value holding an empty
// optional for a well-formed one that is not newer, such as an equal version or a prerelease of it
// (0.1.0-rc.1 ranks below 0.1.0). Unknown fields such as pub_date are accepted.
TEST(Manifest, OffersOnlyNewerWellFormedReleases) {
  const Version current = *parse_version("0.1.0");
  struct Case {
    const char* text;
    const char* error;  // nullptr: parses
    // Error cases leave this false; it is read only for cases whose error is null.
    bool offered = false;
  } cases[] = {
      {R"({"version":"0.2.0","notes":"Fixes","url":"https://x/a.tgz","signature":"s"})", nullptr,
       true},
      {R"({"version":"0.2.0","url":"https://x/a.tgz","signature":"s","pub_date":"2026"})", nullptr,
       true},
      {R"({"version":"0.1.0","url":"https://x/a.tgz","signature":"s"})", nullptr, false},
      {R"({"version":"0.0.9","url":"https://x/a.tgz","signature":"s"})", nullptr, false},
      {R"({"version":"0.1.0-rc.1","url":"https://x/a.tgz","signature":"s"})", nullptr, false},
      {R"([1])", "the update manifest is not an object"},
      {R"({"url":"https://x","signature":"s"})", "the update manifest has no version"},
      {R"({"version":2,"url":"https://x","signature":"s"})", "the update manifest has no version"},
      {R"({"version":"two","url":"https://x","signature":"s"})",
       "the update manifest's version is not a version: two"},
      {R"({"version":"18446744073709551615.0.0","url":"https://x","signature":"s"})",
       "the update manifest's version is not a version: 18446744073709551615.0.0"},
      {R"({"version":"0.2.0","signature":"s"})", "the update manifest has no url"},
      {R"({"version":"0.2.0","url":"https://x"})", "the update manifest has no signature"},
      {R"({"version":"0.2.0","url":"https://x","signature":"s","notes":5})",
       "the update manifest's notes are not text"},
  };
  for (const auto& c : cases) {
    auto offer = parse_manifest(c.text, current);
    if (c.error) {
      ASSERT_FALSE(offer) << c.text;
      EXPECT_EQ(offer.error(), c.error);
      // Skips the offered check, since error cases do not set offered.
      continue;
    }
    ASSERT_TRUE(offer) << c.text << ": " << offer.error();
    EXPECT_EQ(offer->has_value(), c.offered) << c.text;
  }
  // A null notes value counts as absent, whereas a number is an error above; even a url of "u"
  // parses, so the address form is checked later, by check_recorder_update.
  auto notes =
      parse_manifest(R"({"version":"0.2.0","notes":null,"url":"u","signature":"s"})", current);
  ASSERT_TRUE(notes && *notes);
  EXPECT_EQ((*notes)->notes, std::nullopt);
  // Text that is not JSON at all is refused too.
  EXPECT_FALSE(parse_manifest("{", current));
}

// Builds the plugin-settings shape that Updater::build and configured_pubkey read: an updater
// object holding the endpoint list, the public key and requireSignedVersion.
Json settings(Json endpoints, std::string pubkey) {
  return Json{{"updater",
               {{"endpoints", std::move(endpoints)},
                {"pubkey", std::move(pubkey)},
                {"requireSignedVersion", true}}}};
}

TEST(UpdaterSettings, EndpointAndKeyMustBeUsable) {
  const std::string key = generate_key().config_pubkey();
  const UpdaterOptions local{.allow_loopback_http = true};
  const UpdaterOptions release{.allow_loopback_http = false};
  struct Case {
    Json plugins;
    UpdaterOptions options;
    const char* error;
  } cases[] = {
      {settings({"https://u.example/velmo/{{target}}-{{arch}}/latest.json"}, key), release,
       nullptr},
      {settings({"http://127.0.0.1:3000/velmo/{{target}}-{{arch}}/latest.json"}, key), local,
       nullptr},
      {settings({"http://127.0.0.1:3000/velmo/latest.json"}, key), release,
       "the update endpoint must use https"},
      {settings({"http://u.example/velmo/latest.json"}, key), local,
       "the update endpoint must use https"},
      {settings({"ftp://u.example/latest.json"}, key), local, "the update endpoint must use https"},
      {settings({"not an address"}, key), local, "the update endpoint is not an address"},
      {settings(Json::array(), key), local, "the updater needs exactly one endpoint"},
      {settings({"https://a/x", "https://b/x"}, key), local,
       "the updater needs exactly one endpoint"},
      {settings({"https://a/x"}, "bm90IGEga2V5"), local,
       "the public key is not a minisign public-key file"},
      {Json::object(), local, "the updater has no settings"},
  };
  for (const auto& c : cases) {
    auto updater = Updater::build(c.plugins, "0.1.0", c.options);
    if (c.error) {
      ASSERT_FALSE(updater) << c.plugins.dump();
      EXPECT_EQ(updater.error(), c.error) << c.plugins.dump();
    } else {
      EXPECT_TRUE(updater) << c.plugins.dump() << ": " << updater.error();
    }
  }
  // With no options, build uses UpdaterOptions' defaults; manifest_url replaces {{target}} with
  // "linux" and {{arch}} with update_arch().
  auto filled = Updater::build(
      settings({"https://u.example/velmo/{{target}}-{{arch}}/latest.json"}, key), "0.1.0");
  ASSERT_TRUE(filled);
  EXPECT_EQ(filled->manifest_url(),
            "https://u.example/velmo/linux-" + std::string(update_arch()) + "/latest.json");
}

TEST(UpdaterSettings, OnlyTheLocalBuildMayUseLoopbackHttp) {
  // Loopback http is allowed exactly when the configured endpoint is plain http, which ties it to
  // the local build.
  EXPECT_EQ(loopback_http_endpoint_allowed(), config::kUpdateEndpoint.starts_with("http://"));
}

TEST(UpdaterSettings, OnlyTheLocalBuildTrustsTheStandInCertificate) {
  ::setenv("TAVRIN_UPDATE_CA_FILE", "/tmp/standin-ca.pem", 1);
  // A default UpdaterOptions takes ca_file from the environment variable set just above, but only
  // when loopback http is allowed; otherwise it stays empty.
  EXPECT_EQ(UpdaterOptions{}.ca_file, loopback_http_endpoint_allowed()
                                          ? std::optional<std::string>("/tmp/standin-ca.pem")
                                          : std::nullopt);
  ::setenv("TAVRIN_UPDATE_CA_FILE", "standin-ca.pem", 1);  // relative: ignored
  // A relative path is ignored even in the local build, so only an absolute path is ever used.
  EXPECT_EQ(local_build_ca_file(), std::nullopt);
  ::unsetenv("TAVRIN_UPDATE_CA_FILE");
  EXPECT_EQ(local_build_ca_file(), std::nullopt);
}

TEST(UpdaterSettings, ConfiguredMeansANonBlankKey) {
  // configured_pubkey trims surrounding whitespace and gives nullopt for a blank, non-text or
  // missing key, or when updater is not an object.
  EXPECT_EQ(configured_pubkey(settings({"https://a/x"}, "  key \n")), "key");
  EXPECT_EQ(configured_pubkey(settings({"https://a/x"}, " \t\n")), std::nullopt);
  EXPECT_EQ(configured_pubkey(settings({"https://a/x"}, "")), std::nullopt);
  EXPECT_EQ(configured_pubkey(Json{{"updater", {{"pubkey", 5}}}}), std::nullopt);
  EXPECT_EQ(configured_pubkey(Json{{"updater", "x"}}), std::nullopt);
  EXPECT_EQ(configured_pubkey(Json::object()), std::nullopt);
}

using Kind = Entry::Kind;

// Errors are compared by prefix, so unpack_archive may add detail after it. Links are judged
// through earlier entries: in the chain case, c reaches a/b/.. where a/b is itself "..", which
// leaves the folder.
TEST(Unpack, RefusesEntriesThatLeaveTheFolderOrAreNotPlainFiles) {
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    const char* error;
  } cases[] = {
      {"parent path",
       {{"../evil", Kind::File, "x"}},
       "the archive entry \"../evil\" leaves the folder"},
      {"inner parent path",
       {{"bin/../../evil", Kind::File, "x"}},
       "the archive entry \"bin/../../evil\" leaves the folder"},
      {"absolute path",
       {{"/tmp/evil", Kind::File, "x"}},
       "the archive entry \"/tmp/evil\" leaves the folder"},
      {"absolute link",
       {{"lib/l", Kind::Symlink, "/etc/passwd"}},
       "the archive entry \"lib/l\" links out of the folder"},
      {"link climbing out",
       {{"lib/l", Kind::Symlink, "../../x"}},
       "the archive entry \"lib/l\" links out of the folder"},
      {"link then write through it",
       {{"lib", Kind::Symlink, "."}, {"lib/x", Kind::File, "x"}},
       "the archive entry \"lib/x\" cannot be written"},
      {"chain of links",
       {{"a", Kind::Folder}, {"a/b", Kind::Symlink, ".."}, {"c", Kind::Symlink, "a/b/.."}},
       "the archive entry \"c\" links out of the folder"},
      {"hard link",
       {{"a", Kind::File, "x"}, {"b", Kind::Hardlink, "a"}},
       "the archive entry \"b\" is a hard link"},
      {"device", {{"dev", Kind::CharDevice}}, "the archive entry \"dev\" is not a file or folder"},
      {"pipe", {{"fifo", Kind::Fifo}}, "the archive entry \"fifo\" is not a file or folder"},
  };
  for (const auto& c : cases) {
    // A fresh folder for each case keeps one case's entries from affecting the next.
    const tavrin::testing::TempFolder folder;
    const fs::path& dir = folder.path();
    const fs::path into = dir / "into";
    fs::create_directory(into);
    // Entries are unpacked into the subfolder "into", so an escape of one level would land at
    // dir/evil, which the last check looks for even though unpacking was refused.
    const std::string archive = make_tar_gz(c.entries);
    auto result = unpack_archive(bytes_of(archive), into);
    ASSERT_FALSE(result) << c.what;
    EXPECT_TRUE(result.error().starts_with(c.error)) << c.what << ": " << result.error();
    EXPECT_FALSE(fs::exists(dir / "evil")) << c.what;
  }
}

// Names with a leading "./" are accepted; the setuid and setgid bits requested by 06755 are
// dropped while execute stays, and relative links that stay inside the folder are kept.
TEST(Unpack, UnpacksATreeWithoutSpecialBits) {
  const tavrin::testing::TempFolder folder;
  const fs::path& dir = folder.path();
  const std::string archive = make_tar_gz({
      {"./", Kind::Folder, "", 0755},
      {"./bin/", Kind::Folder, "", 0755},
      {"./bin/tavrin-recorder", Kind::File, "#!/bin/sh\n", 06755},
      {"./lib/libx.so.1", Kind::File, "lib", 0644},
      {"./lib/libx.so", Kind::Symlink, "libx.so.1"},
      {"./share/doc", Kind::Symlink, "../lib"},
  });
  ASSERT_TRUE(unpack_archive(bytes_of(archive), dir));
  struct stat st {};
  ASSERT_EQ(stat((dir / "bin/tavrin-recorder").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07000, 0u);
  EXPECT_NE(st.st_mode & S_IXUSR, 0u);
  // Reading through the link gives the content of its target, libx.so.1.
  EXPECT_EQ(read_file(dir / "lib/libx.so"), "lib");
  EXPECT_TRUE(fs::is_symlink(dir / "share/doc"));
}

TEST(Unpack, NothingUnpackedIsWritableByOtherUsers) {
  // The archive's own modes are applied without the umask, and folders it only implies are made
  // under the caller's umask: both must end up without group and other write access.
  const mode_t old_umask = ::umask(0);
  // umask(0) just above makes requested modes apply unchanged, so any group or other write bit
  // seen later was left by unpack_archive itself.
  const tavrin::testing::TempFolder folder;
  const fs::path& dir = folder.path();
  const std::string archive = make_tar_gz({
      {"bin/", Kind::Folder, "", 0777},
      {"bin/tavrin-recorder", Kind::File, "#!/bin/sh\n", 0777},
      {"share/data/notes.txt", Kind::File, "notes", 0666},
      {"lib/libx.so", Kind::Symlink, "../bin/tavrin-recorder"},
  });
  // The umask is process-wide state, so it is restored right after unpacking and before any ASSERT
  // can end the test early.
  auto unpacked = unpack_archive(bytes_of(archive), dir);
  ::umask(old_umask);
  ASSERT_TRUE(unpacked) << unpacked.error();
  // share and share/data appear only as parents in the archive, so they check the implied folders
  // as well as the explicit ones.
  for (const char* name :
       {"bin", "bin/tavrin-recorder", "share", "share/data", "share/data/notes.txt"}) {
    struct stat st {};
    ASSERT_EQ(::lstat((dir / name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & (S_IWGRP | S_IWOTH), 0u) << name;
    EXPECT_NE(st.st_mode & S_IWUSR, 0u) << name;
  }
  struct stat exe {};
  ASSERT_EQ(::stat((dir / "bin/tavrin-recorder").c_str(), &exe), 0);
  // The requested 0777 becomes 0755: only group and other write bits are removed.
  EXPECT_EQ(exe.st_mode & 0777, 0755u);
}

TEST(Unpack, RefusesDamagedArchives) {
  const tavrin::testing::TempFolder folder;
  const fs::path& dir = folder.path();
  std::string archive = make_tar_gz({{"a", Kind::File, std::string(100000, 'a')}});
  // Both a gzip stream cut in half and bytes that are not gzip at all are reported as failures.
  EXPECT_FALSE(unpack_archive(bytes_of(archive.substr(0, archive.size() / 2)), dir));
  EXPECT_FALSE(unpack_archive(bytes_of(std::string("not an archive")), dir));
}

}  // namespace
}  // namespace tavrin::updates
