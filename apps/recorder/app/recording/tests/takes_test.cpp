// The take listing over a private library, with the fake device key judging the seals.
#include "recording/takes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "library/take_facts.h"
#include "media/tests/box_builder.h"
#include "recording_fakes.h"
#include "shell/json/page_json.h"
#include "tavrin/seal/digest.h"
#include "tavrin/seal/seal.h"

namespace {

using namespace tavrin::library;
using namespace tavrin::recording;
using namespace tavrin::recording::testing;
using tavrin::Json;

using TakeListing = CommandsTest;

constexpr const char* kOther = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// Sets both access and modification time to five seconds past the current modification time, with
// nanoseconds dropped (for example 1000.3 s becomes 1005.0 s), so an edited copy reads as written
// well after its seal rather than within the seal's own clock tick.
void push_mtime_forward(const fs::path& path) {
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  const struct timespec later[2] = {{info.st_mtim.tv_sec + 5, 0}, {info.st_mtim.tv_sec + 5, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), later, 0), 0);
}

// A seal of `take` as `key` would make it.
void seal_with(FakeKey& key, const fs::path& take, const fs::path& seal_file) {
  // Digests `take`, signs that digest with `key`, and writes a seal carrying the key's text, the
  // digest's byte count and a length of 1 second, so its signature is valid but under whatever key
  // the caller chose.
  const auto digest = tavrin::seal::digest_file(take);
  ASSERT_TRUE(digest);
  tavrin::seal::Signature signature{};
  // The key reports how many signature bytes it wrote; anything but a full 64-byte signature fails
  // the test before a seal is written.
  ASSERT_EQ(key.sign(digest->digest, signature), 64);
  ASSERT_TRUE(tavrin::seal::write_seal(
      seal_file, {tavrin::seal::hex_digest(digest->digest),
                  tavrin::seal::encode_signature(signature), key.text(), digest->bytes, 1}));
}

// Keeps only the paths, so tests can compare which takes were listed and in what order.
std::vector<std::string> paths_of(const std::vector<TakeEntry>& entries) {
  std::vector<std::string> paths;
  for (const auto& entry : entries) paths.push_back(entry.path);
  return paths;
}

// Both a library with its folders but no takes and a library with no root at all give an empty
// list, not an error.
TEST_F(TakeListing, EmptyLibraries) {
  EXPECT_EQ(commands().list_takes(std::nullopt).value(), std::vector<TakeEntry>{});
  folders = {};  // no folder can be named: no root at all
  EXPECT_EQ(commands().list_takes(std::nullopt).value(), std::vector<TakeEntry>{});
}

TEST_F(TakeListing, FilterMustBeAnArtworkIdAndMatchesExactly) {
  write_text(dir.path() / "Videos" / "Tavrin" / "7C9E6679-7425-40DE-944B-E07FC1F90AE7" / "5.mp4",
             "x");
  // `want` holds either the expected count of takes or the exact error text the listing must
  // return.
  struct Row {
    std::optional<std::string> filter;
    std::expected<std::size_t, std::string_view> want;
  } rows[] = {
      {std::nullopt, 1},
      {"7C9E6679-7425-40DE-944B-E07FC1F90AE7", 1},
      {kOther, 0},  // the same letters in lowercase name another folder
      {kArtwork, 0},
      {"7c9e6679-7425-40de-944b-e07fc1f90ae", std::unexpected(kArtworkNotFoundText)},
      {"7c9e6679-7425-40de-944b-e07fc1f90aeg", std::unexpected(kArtworkNotFoundText)},
      {"gc9e6679-7425-40de-944b-e07fc1f90ae7", std::unexpected(kArtworkNotFoundText)},
  };
  // Only well-formed ids are accepted: the rows one character short (35 characters), one too long
  // and one holding a non-hex `g` are refused, while a well-formed id with no folder, such as
  // kArtwork here, lists nothing without error.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.filter.value_or("(none)"));
    // Calls the free list_takes with the fixture's key, since the commands' own listing is not
    // what the filter rows check.
    const auto listed = list_takes(commands().library(), row.filter, key);
    if (!row.want) {
      EXPECT_EQ(listed.error(), row.want.error());
      continue;
    }
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->size(), *row.want);
  }
}

// 2.mp4 is a plain file, 11 links to it and 12 links into the app-data root, so all three are
// kept; the folder, the FIFO, the link to /dev/zero, the link outside every root and the dangling
// link are all dropped.
TEST_F(TakeListing, OnlyFilesAndLinksToFilesInsideTheLibraryAreListed) {
  const fs::path folder = dir.path() / "Videos" / "Tavrin" / kArtwork;
  const fs::path legacy_take = *folders.app_data / "recordings" / kOther / "1.mp4";
  write_text(folder / "2.mp4", "take");
  write_text(legacy_take, "old");
  write_text(dir.path() / "elsewhere.mp4", "not a take");
  fs::create_symlink(folder / "2.mp4", folder / "11.mp4");
  fs::create_symlink(legacy_take, folder / "12.mp4");  // another root is the library too
  fs::create_directory(folder / "8.mp4");
  ASSERT_EQ(::mkfifo((folder / "9.mp4").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", folder / "13.mp4");
  fs::create_symlink(dir.path() / "elsewhere.mp4", folder / "14.mp4");
  fs::create_symlink(folder / "gone.mp4", folder / "15.mp4");

  const auto listed = list_takes(commands().library(), kArtwork, key);
  ASSERT_TRUE(listed);
  // 11 and 12 follow 2, so names are ordered by their number rather than as text.
  EXPECT_EQ(paths_of(*listed),
            (std::vector<std::string>{(folder / "2.mp4").string(), (folder / "11.mp4").string(),
                                      (folder / "12.mp4").string()}));
}

// Entries come root by root, the Videos root before the app-data `recordings` root, and within a
// root in numeric order of the file name: 5, 20, 100.
TEST_F(TakeListing, EntriesInRootFolderAndTimeOrder) {
  const fs::path root = dir.path() / "Videos" / "Tavrin";
  const fs::path legacy = *folders.app_data / "recordings";
  write_text(root / kArtwork / "100.mp4", "c");
  write_text(root / kArtwork / "20.mp4", "b");
  write_text(root / kArtwork / "5.mp4", "a");
  write_text(root / kArtwork / "5.json", R"({"seconds":61,"aiUse":"clear"})");
  // An aiUse of 501 characters is dropped to null while the same file's seconds of 7 are still
  // used.
  write_text(root / kArtwork / "20.json",
             R"({"seconds":7,"aiUse":")" + std::string(501, 'a') + "\"}");
  write_text(root / kArtwork / "100.json", R"({"seconds":-1})");
  // Neither `upload-5.mp4` nor `5-process.mp4` has a plain number for a name, and `not-an-artwork`
  // is not an id, so none of the three is listed.
  write_text(root / kArtwork / "upload-5.mp4", "u");
  write_text(root / kArtwork / "5-process.mp4", "p");
  write_text(root / "not-an-artwork" / "1.mp4", "n");
  write_text(legacy / kOther / "1.mp4", "old");

  const auto listed = list_takes(commands().library(), std::nullopt, key);
  ASSERT_TRUE(listed);
  EXPECT_EQ(paths_of(*listed),
            (std::vector<std::string>{
                (root / kArtwork / "5.mp4").string(), (root / kArtwork / "20.mp4").string(),
                (root / kArtwork / "100.mp4").string(), (legacy / kOther / "1.mp4").string()}));
  // recordedAt is the number in the file name. Take 100 has facts with negative seconds, no seal
  // and contents that are not a finished MP4, so it gets null seconds and is `unfinished`; take 20
  // stays `ok` because its facts were read.
  EXPECT_EQ(
      tavrin::shell::take_entries_json(*listed).dump(),
      "["
      R"({"artworkId":"0f8fad5b-d9cb-469f-a165-70867728950e","path":")" +
          (root / kArtwork / "5.mp4").string() +
          R"(","recordedAt":5,"seconds":61,"sealed":false,"integrity":"ok","aiUse":"clear"},)"
          R"({"artworkId":"0f8fad5b-d9cb-469f-a165-70867728950e","path":")" +
          (root / kArtwork / "20.mp4").string() +
          R"(","recordedAt":20,"seconds":7,"sealed":false,"integrity":"ok","aiUse":null},)"
          R"({"artworkId":"0f8fad5b-d9cb-469f-a165-70867728950e","path":")" +
          (root / kArtwork / "100.mp4").string() +
          R"(","recordedAt":100,"seconds":null,"sealed":false,"integrity":"unfinished","aiUse":null},)"
          R"({"artworkId":"7c9e6679-7425-40de-944b-e07fc1f90ae7","path":")" +
          (legacy / kOther / "1.mp4").string() +
          R"(","recordedAt":1,"seconds":null,"sealed":false,"integrity":"unfinished","aiUse":null}])");
}

// The earlier take is dated 1000 before kClock so it sorts ahead of the one start() opens; until
// the stop the open take is hidden, and afterwards both are listed.
TEST_F(TakeListing, TheTakeBeingRecordedIsLeftOut) {
  write_text(take_at(kClock - 1000), "earlier take");
  const fs::path recording = start();
  const auto listed = list_takes(commands().library(), std::string(kArtwork), key);
  ASSERT_TRUE(listed);
  EXPECT_EQ(paths_of(*listed), std::vector<std::string>{take_at(kClock - 1000).string()});
  ASSERT_TRUE(commands().stop_recording(1));
  EXPECT_EQ(list_takes(commands().library(), std::nullopt, key)->size(), 2u);
}

// Seconds come from readable facts first, then from a seal, and only then from the MP4's frames;
// failing all three they are null.
TEST_F(TakeListing, SecondsComeFromTheFactsElseFromTheTakeFile) {
  using namespace mp4test;
  // A take as the recorder leaves it, of `frames` frames at 15 a second, and one whose writing
  // never ended (no movie box).
  const auto take = [](std::uint32_t frames) {
    // A finished take has ftyp, mdat and a movie box holding one track of `frames` frames;
    // `unfinished` stops after mdat.
    const Bytes bytes = cat({ftyp(), mdat(), moov({take_trak(frames)})});
    return std::string(bytes.begin(), bytes.end());
  };
  const Bytes cut_bytes = cat({ftyp(), mdat()});
  const std::string unfinished(cut_bytes.begin(), cut_bytes.end());
  const std::string facts = R"({"seconds":61,"timelapse":false})";
  const std::optional<std::string> none;
  // Rows are written under successive times 1, 2, 3 and so on, so the listing's order matches the
  // rows' order.
  const struct Row {
    const char* name;
    std::optional<std::string> facts;  // none: no facts file
    std::string take;
    std::optional<std::uint64_t> seconds;
    // The seal written for a row has a made-up digest and signature, yet its seconds are still
    // used when there are no usable facts: 7, not the 60 the frames give.
    std::optional<std::uint64_t> sealed_seconds = std::nullopt;  // none: no seal
  } rows[] = {
      {"facts win over the file", facts, take(90), 61},
      {"facts win over the seal", facts, take(90), 61, 7},
      // A take whose facts could not be written keeps its recorded seconds in its seal.
      {"no facts, sealed", none, take(90), 7, 7},
      {"facts that are not facts, sealed", R"({"seconds":-1})", take(90), 7, 7},
      {"facts of a take that cannot be read", facts, "not an mp4", 61},
      {"no facts: 90 frames", none, take(90), 60},
      {"no facts: 20 frames", none, take(20), 13},
      {"no facts: one second of frames", none, take(15), 1},
      {"no facts: 7 frames", none, take(7), 1},
      {"facts that are not facts", R"({"seconds":-1})", take(90), 60},
      {"facts that are not JSON", "{\"seconds\":", take(90), 60},
      {"no facts, a take whose writing never ended", none, unfinished, std::nullopt},
      {"no facts, not an mp4", none, "not an mp4", std::nullopt},
      {"no facts, an empty file", none, "", std::nullopt},
      {"facts that are not facts, a take that cannot be read", "[]", "x", std::nullopt},
  };
  std::int64_t ms = 1;
  for (const Row& row : rows) {
    write_text(take_at(ms), row.take);
    if (row.facts) write_text(take_facts_path(take_at(ms)), *row.facts);
    if (row.sealed_seconds) {
      const tavrin::seal::CaptureSeal seal{
          std::string(64, 'a'), std::string(86, 'A') + "==", "device-key", 1, *row.sealed_seconds};
      ASSERT_TRUE(tavrin::seal::write_seal(seal_of(take_at(ms)), seal));
    }
    ++ms;
  }
  // Facts that are a folder cannot be read either.
  write_text(take_at(ms), take(30));
  fs::create_directories(take_facts_path(take_at(ms)));

  const auto listed = list_takes(commands().library(), std::nullopt, key);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), std::size(rows) + 1);
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ((*listed)[i].seconds, rows[i].seconds);
    // None of these facts names an aiUse, so every row must list none.
    EXPECT_EQ((*listed)[i].ai_use, std::nullopt);
  }
  EXPECT_EQ(listed->back().seconds, 20u);
}

TEST_F(TakeListing, SealStatuses) {
  // A sealed take, then copies of it: one byte flipped under its seal, sealed by another device,
  // and with a seal file cut short.
  const fs::path take = start();
  ASSERT_TRUE(commands().stop_recording(30));
  const fs::path flipped = take_at(kClock + 1), foreign = take_at(kClock + 2),
                 truncated = take_at(kClock + 3), unsealed = take_at(kClock + 4);
  for (const auto& copy : {flipped, foreign, truncated, unsealed}) fs::copy_file(take, copy);

  fs::copy_file(seal_of(take), seal_of(flipped));
  std::string bytes = read_text(flipped);
  bytes[3] ^= 0x01;
  write_text(flipped, bytes);
  // Without the later modification time the flipped copy could not be told apart from its sealed
  // original.
  push_mtime_forward(flipped);

  FakeKey other("another-device", 0x33);
  // A seal made with a key other than the fixture's: the signature is sound, but the listing can
  // only call it `unconfirmed`.
  seal_with(other, foreign, seal_of(foreign));

  const std::string seal_text = read_text(seal_of(take));
  // Cutting the seal text in half leaves an unreadable seal, which counts as `changed` rather than
  // unsealed.
  write_text(seal_of(truncated), seal_text.substr(0, seal_text.size() / 2));

  const auto listed = list_takes(commands().library(), std::nullopt, key);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 5u);
  using enum tavrin::recording::TakeIntegrity;
  // The unsealed copy has neither facts nor a seal nor a finished file: it is unfinished.
  const std::pair<bool, tavrin::recording::TakeIntegrity> want[] = {
      {true, ok}, {true, changed}, {true, unconfirmed}, {true, changed}, {false, unfinished}};
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE((*listed)[i].path);
    EXPECT_EQ((*listed)[i].sealed, want[i].first);
    EXPECT_EQ((*listed)[i].integrity, want[i].second);
  }
  // Only the original kept its facts, so only it carries an aiUse verdict.
  EXPECT_EQ((*listed)[0].seconds, 30u);
  EXPECT_EQ((*listed)[0].ai_use, "clear");
  // Copies have no facts: one with a seal shows the length its seal keeps.
  EXPECT_EQ((*listed)[1].seconds, 30u);
  // The unsealed copy has neither facts nor a seal, and its frames do not give a length either, so
  // its seconds are null.
  EXPECT_EQ((*listed)[4].seconds, std::nullopt);
}

}  // namespace
