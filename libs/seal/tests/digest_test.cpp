/*
 * Checks digest_file against OpenSSL's SHA-256 and against its progress reports, recorded in order
 * as (done, total) pairs. Sparse zero-filled files give large sizes cheaply, and seeded
 * pseudo-random contents exercise files that end on and around kDigestReadSize. The last two tests
 * cover a report callback that throws and the errors digest_file passes back.
 */
#include "tavrin/seal/digest.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "tavrin/test_support/temp_folder.h"

namespace fs = std::filesystem;
using tavrin::seal::digest_file;

namespace {

// 1 << 20 is 1,048,576 bytes; every size below is counted in these.
constexpr std::uint64_t MiB = 1 << 20;

using tavrin::testing::TempFolder;

using Events = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// A sparse file of `size` zero bytes: large sizes cost nothing.
fs::path sparse_file(const fs::path& folder, std::uint64_t size) {
  // The size in the name keeps each case's file apart inside the one temp folder.
  const fs::path path = folder / ("sparse-" + std::to_string(size));
  std::ofstream(path).close();
  fs::resize_file(path, size);
  return path;
}

// Computes the expected value with OpenSSL's one-shot EVP_Digest; std::to_array copies the 32-byte
// C array into a std::array so hex_digest can format it.
std::string sha256_hex(std::string_view data) {
  unsigned char md[32];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), md, &length, EVP_sha256(), nullptr);
  return tavrin::seal::hex_digest(std::to_array(md));
}

}  // namespace

// At 4 MiB the mark and the end coincide and both are reported, giving (4 MiB, 4 MiB) twice; 4 MiB
// - 1 reaches no mark, and 10 MiB gives marks at 0, 4 and 8 MiB before the end at 10.
TEST(FileDigest, ReportsAtStartEveryFourMebibytesAndAtTheEnd) {
  TempFolder dir;
  struct Case {
    std::uint64_t size;
    Events expected;
  } cases[] = {
      {0, {{0, 0}, {0, 0}}},
      {1, {{0, 1}, {1, 1}}},
      {4 * MiB - 1, {{0, 4 * MiB - 1}, {4 * MiB - 1, 4 * MiB - 1}}},
      {4 * MiB, {{0, 4 * MiB}, {4 * MiB, 4 * MiB}, {4 * MiB, 4 * MiB}}},
      {10 * MiB, {{0, 10 * MiB}, {4 * MiB, 10 * MiB}, {8 * MiB, 10 * MiB}, {10 * MiB, 10 * MiB}}},
  };
  for (const Case& c : cases) {
    Events events;
    auto result = digest_file(
        sparse_file(dir.path(), c.size),
        [&](std::uint64_t done, std::uint64_t total) { events.emplace_back(done, total); });
    ASSERT_TRUE(result) << c.size;
    EXPECT_EQ(result->bytes, c.size);
    EXPECT_EQ(events, c.expected) << c.size;
    EXPECT_EQ(tavrin::seal::hex_digest(result->digest), sha256_hex(std::string(c.size, '\0')))
        << c.size;
  }
}

TEST(FileDigest, HashesTheFileContentsAcrossReadBoundaries) {
  TempFolder dir;
  constexpr std::uint64_t read = tavrin::seal::kDigestReadSize;
  std::string data(8 * read + 1, '\0');
  std::uint32_t state = 12345;
  for (char& c : data) {
    // A linear congruential step; the top 8 bits of the state become each byte, so the seed 12345
    // fixes the data on every run.
    state = state * 1664525u + 1013904223u;
    c = static_cast<char>(state >> 24);
  }
  // Around one read, and past the few buffers that are read ahead, so they are filled again.
  for (const std::uint64_t size : {std::uint64_t{0}, std::uint64_t{1}, read - 1, read, read + 1,
                                   3 * MiB + 17, 3 * read, 3 * read + 1, 8 * read, 8 * read + 1}) {
    const std::string_view contents(data.data(), size);
    const fs::path path = dir.path() / ("take-" + std::to_string(size) + ".mp4");
    std::ofstream(path, std::ios::binary) << contents;
    auto result = digest_file(path);
    ASSERT_TRUE(result) << size;
    EXPECT_EQ(result->bytes, size);
    EXPECT_EQ(tavrin::seal::hex_digest(result->digest), sha256_hex(contents)) << size;
  }

  // An empty file must give the digest of no input at all, written out as the expected hex.
  std::ofstream(dir.path() / "empty").close();
  EXPECT_EQ(tavrin::seal::hex_digest(digest_file(dir.path() / "empty")->digest),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(FileDigest, AReportThatThrowsLeavesNoReadingBehind) {
  TempFolder dir;
  const fs::path path = sparse_file(dir.path(), 64 * MiB);
  int reports = 0;
  EXPECT_THROW(digest_file(path,
                           [&](std::uint64_t, std::uint64_t) {
                             // The second report throws; digest_file must let it out, and the
                             // count staying at 2 shows no report followed, though 64 MiB would
                             // give many more.
                             if (++reports == 2) throw std::runtime_error("cancelled");
                           }),
               std::runtime_error);
  EXPECT_EQ(reports, 2);
}

TEST(FileDigest, FailuresEndTheReportsAndComeBackToTheCaller) {
  TempFolder dir;
  Events events;
  auto record = [&](std::uint64_t done, std::uint64_t total) { events.emplace_back(done, total); };

  auto missing = digest_file(dir.path() / "missing.mp4", record);
  ASSERT_FALSE(missing);
  // A file that cannot be opened fails before the start report, so no event is recorded.
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
  EXPECT_TRUE(events.empty());

  // A folder opens but cannot be read: the start was reported, nothing after the failure.
  auto folder = digest_file(dir.path(), record);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), std::errc::is_a_directory);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, 0u);
}
