/*
 * Tests prepare_segment_file_job, which turns a finished take in an artwork folder into a
 * PreparedSegment: the take's capture digest, an upload copy with its digest, size and seconds,
 * and the take's AI-use fact. The fixture writes a 4 MiB take and passes the job a
 * SegmentPrepParts whose copy callbacks are steered by fields: is_current decides reuse, prepare
 * counts builds and writes a small or sparse MP4 copy or returns build_error_. Progress events
 * collect in events_, which prepare clears before each call. The tests cover the seal check's
 * refusals, unfinished takes, the upload size limit, and that concurrent preparations of one take
 * build one at a time.
 */
#include "sync/segment_prep.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "library/take_facts.h"
#include "media/upload_size.h"
#include "shell/json/page_json.h"
#include "sync/seal_check.h"
#include "sync_fixtures.h"
#include "tavrin/seal/digest.h"

namespace {

namespace fs = std::filesystem;
using namespace tavrin::sync;
using tavrin::library::ProgressPhase;
using tavrin::library::RecorderProgress;
using tavrin::sync::testing::FakeKey;

// Makes the take exactly 4 MiB, so its read events end at kFourMiB.
constexpr std::uint64_t kFourMiB = 4 * 1024 * 1024;

// The hex form the prepared segment carries; the file must exist, as the result is dereferenced
// unchecked.
std::string digest_of(const fs::path& path) {
  return tavrin::seal::hex_digest(tavrin::seal::digest_file(path)->digest);
}

class SegmentPrepTest : public ::testing::Test {
 protected:
  SegmentPrepTest() {
    // The copy's name is the take's with upload- in front, in the same artwork folder.
    take_ = library_.artwork() / "1712345678901.mp4";
    copy_ = library_.artwork() / "upload-1712345678901.mp4";
    tavrin::sync::testing::write_bytes(take_, tavrin::sync::testing::mp4_bytes(150, kFourMiB));
  }

  SegmentPrepParts parts() {
    SegmentPrepParts p;
    p.library = library_.context;
    p.key = &key_;
    // Reuse only while copy_current_ holds and the file exists, so deleting the copy forces a
    // build even when reuse is allowed.
    p.copy.is_current = [this](const fs::path&, const fs::path& copy) {
      return copy_current_ && fs::exists(copy);
    };
    p.copy.prepare =
        [this](const fs::path& take, const fs::path& copy,
               const tavrin::library::ProgressSink&) -> std::expected<std::uint64_t, std::string> {
      // Counts real builds so reuse can be told from a rebuild.
      ++builds_;
      EXPECT_EQ(take, take_);
      // The build's own text, returned unchanged so the test can check prepare passes it on.
      if (build_error_) return std::unexpected(*build_error_);
      // Copies above 100,000 bytes are written sparse, so the size-limit test writes few real
      // bytes.
      if (copy_size_ > 100000) {
        tavrin::sync::testing::write_sparse_mp4(copy, copy_size_);
      } else {
        tavrin::sync::testing::write_bytes(copy, tavrin::sync::testing::mp4_bytes(15, copy_size_));
      }
      return 1;
    };
    p.progress = [this](const RecorderProgress& progress) { events_.push_back(progress); };
    return p;
  }

  void seal(FakeKey& key) {
    ASSERT_TRUE(seal_take(library_.app_data(), take_, 60, {}, key).has_value());
  }
  // Dereferenced unchecked; take_ sits in an artwork folder, so a seal path exists.
  fs::path seal_file() const { return *tavrin::seal::seal_path(library_.app_data(), take_); }

  std::expected<PreparedSegment, std::string> prepare(const fs::path& path) {
    events_.clear();
    // Passes the path's native string, the form the job takes.
    return prepare_segment_file_job(parts(), path.native());
  }

  tavrin::sync::testing::Library library_;
  FakeKey key_;
  fs::path take_;
  fs::path copy_;
  bool copy_current_ = true;
  std::uint64_t copy_size_ = 2000;
  std::optional<std::string> build_error_;
  int builds_ = 0;
  std::vector<RecorderProgress> events_;
};

RecorderProgress read_event(std::uint64_t done, std::uint64_t total) {
  // A read-phase event; the total appears twice and the last field is 0, as in every expected
  // event here.
  return {ProgressPhase::read, done, total, total, 0};
}

TEST_F(SegmentPrepTest, ASealedTakeGetsBothDigestsAndItsUploadCopy) {
  seal(key_);
  const auto segment = prepare(take_);
  ASSERT_TRUE(segment.has_value()) << segment.error();
  EXPECT_EQ(segment->capture_hash, digest_of(take_));
  EXPECT_EQ(segment->upload_path, copy_.native());
  EXPECT_EQ(segment->upload_hash, digest_of(copy_));
  EXPECT_EQ(segment->ai_use, std::nullopt);
  // Seconds 1 and bytes 2000 come from the copy, not the 60 seconds the seal recorded.
  EXPECT_EQ(segment->seconds, 1u);
  EXPECT_EQ(segment->bytes, 2000u);
  EXPECT_EQ(builds_, 1);
  // The take of exactly 4 MiB: its size twice, the mark and the end, then the copy's.
  EXPECT_EQ(events_, (std::vector<RecorderProgress>{
                         read_event(0, kFourMiB), read_event(0, kFourMiB),
                         read_event(kFourMiB, kFourMiB), read_event(kFourMiB, kFourMiB),
                         read_event(0, 2000), read_event(0, 2000), read_event(2000, 2000)}));

  // The answer as the page reads it: keys in order, aiUse present even when null.
  const auto text = tavrin::write_json(tavrin::shell::prepared_segment_json(*segment));
  EXPECT_EQ(*text, "{\"captureHash\":\"" + segment->capture_hash + "\",\"uploadPath\":\"" +
                       copy_.native() + "\",\"uploadHash\":\"" + segment->upload_hash +
                       "\",\"aiUse\":null,\"seconds\":1,\"bytes\":2000}");

  // Again: the current copy is reused, not rebuilt; seconds come from the copy itself.
  ASSERT_TRUE(tavrin::library::write_take_facts(take_, {.seconds = 60, .ai_use = "clear"}));
  const auto again = prepare(take_);
  ASSERT_TRUE(again.has_value());
  // The copy exists and copy_current_ is still true, so no second build.
  EXPECT_EQ(builds_, 1);
  EXPECT_EQ(again->upload_hash, segment->upload_hash);
  EXPECT_EQ(again->bytes, segment->bytes);
  EXPECT_EQ(again->seconds, 1u);
  EXPECT_EQ(again->ai_use, "clear");
}

TEST_F(SegmentPrepTest, SealsThatNoLongerHoldAreRefused) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::optional<std::string> error;  // nullopt: prepared
  };
  // Its text differs from key_'s, so seals it makes name another device.
  FakeKey other("another-device-key");
  // A key with no text to give.
  FakeKey keyless(std::nullopt);
  const Case cases[] = {
      {"no seal", [] {}, std::nullopt},
      {"sealed here", [&] { seal(key_); }, std::nullopt},
      {"seal path is a folder", [&] { fs::create_directories(seal_file()); }, std::nullopt},
      {"unparseable seal",
       [&] {
         seal(key_);
         // A seal file that exists but is not JSON.
         std::ofstream(seal_file()) << "{not json";
       },
       std::string(kSealChangedText)},
      {"take one byte longer",
       [&] {
         seal(key_);
         std::ofstream(take_, std::ios::app) << 'x';
       },
       std::string(kSealChangedText)},
      {"signature altered under this device's key",
       [&] {
         seal(key_);
         auto s = *tavrin::seal::read_seal(seal_file());
         // A zeroed signature under this device's key text: changed.
         s.signature = tavrin::seal::encode_signature(tavrin::seal::Signature{});
         ASSERT_TRUE(tavrin::seal::write_seal(seal_file(), s));
       },
       std::string(kSealChangedText)},
      {"signature not 64 bytes",
       [&] {
         seal(key_);
         auto s = *tavrin::seal::read_seal(seal_file());
         // Text too short to hold 64 bytes.
         s.signature = "AAAA";
         ASSERT_TRUE(tavrin::seal::write_seal(seal_file(), s));
       },
       std::string(kSealChangedText)},
      {"sealed by another device",
       [&] {
         seal(other);
         auto s = *tavrin::seal::read_seal(seal_file());
         // Signature{1} sets only the first byte, so verification fails; the seal names the other
         // key, giving unconfirmed.
         s.signature = tavrin::seal::encode_signature(tavrin::seal::Signature{1});
         ASSERT_TRUE(tavrin::seal::write_seal(seal_file(), s));
       },
       std::string(kSealUnconfirmedText)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from no seals, a fresh 5000-byte take and no copy.
    fs::remove_all(library_.app_data());
    tavrin::sync::testing::write_bytes(take_, tavrin::sync::testing::mp4_bytes(150, 5000));
    fs::remove(copy_);
    c.arrange();
    const auto segment = prepare(take_);
    if (c.error) {
      EXPECT_EQ(segment, std::unexpected(*c.error));
      // A refused preparation never builds the copy.
      EXPECT_FALSE(fs::exists(copy_));
    } else {
      EXPECT_TRUE(segment.has_value());
    }
  }

  // Without a device key text a failing signature cannot be judged: unconfirmed.
  fs::remove_all(library_.app_data());
  seal(key_);
  auto s = *tavrin::seal::read_seal(seal_file());
  s.signature = tavrin::seal::encode_signature(tavrin::seal::Signature{});
  ASSERT_TRUE(tavrin::seal::write_seal(seal_file(), s));
  auto p = parts();
  p.key = &keyless;
  EXPECT_EQ(prepare_segment_file_job(p, take_.native()),
            std::unexpected(std::string(kSealUnconfirmedText)));
}

TEST_F(SegmentPrepTest, OnlyFinishedTakesOfTheLibrary) {
  // The take being recorded, before anything is read.
  library_.recording = take_.native();
  // Refused before anything is read, so no events.
  EXPECT_EQ(prepare(take_), std::unexpected(std::string(tavrin::library::kStillRecordingText)));
  EXPECT_TRUE(events_.empty());
  library_.recording.reset();

  // An upload copy, a file outside an artwork folder, a missing file.
  tavrin::sync::testing::write_bytes(copy_, tavrin::sync::testing::mp4_bytes(15));
  tavrin::sync::testing::write_bytes(library_.root() / "1.mp4",
                                     tavrin::sync::testing::mp4_bytes(15));
  // An upload copy, a file directly under the library root and a missing file all give the general
  // failure text.
  for (const fs::path& path : {copy_, library_.root() / "1.mp4", library_.artwork() / "2.mp4"}) {
    EXPECT_EQ(prepare(path), std::unexpected(std::string(kSegmentFailureText))) << path;
  }

  // A take whose saving never finished has no movie box: no events at all.
  tavrin::sync::testing::write_bytes(take_, mp4test::cat({mp4test::ftyp(), mp4test::mdat(5000)}));
  EXPECT_EQ(prepare(take_), std::unexpected(std::string(kNotFinishedText)));
  EXPECT_TRUE(events_.empty());
}

TEST_F(SegmentPrepTest, UploadCopiesOverEightyMegabytesAreRemoved) {
  // Forces a build on every call.
  copy_current_ = false;
  copy_size_ = tavrin::media::kUploadSizeLimit + 1;
  // One byte over: refused and the copy deleted.
  EXPECT_EQ(prepare(take_), std::unexpected(std::string(tavrin::media::kLapseTooLargeForTake)));
  EXPECT_FALSE(fs::exists(copy_));

  copy_size_ = tavrin::media::kUploadSizeLimit;
  const auto segment = prepare(take_);
  ASSERT_TRUE(segment.has_value());
  EXPECT_EQ(segment->bytes, tavrin::media::kUploadSizeLimit);
  EXPECT_TRUE(fs::exists(copy_));

  // A copy that is not an MP4 is removed too; a build's own text is passed on.
  fs::remove(copy_);
  auto p = parts();
  p.copy.prepare = [](const fs::path&, const fs::path& copy,
                      const auto&) -> std::expected<std::uint64_t, std::string> {
    // Writes text that is not MP4, which is refused and removed.
    std::ofstream(copy) << "not a movie at all";
    return 2;
  };
  EXPECT_EQ(prepare_segment_file_job(p, take_.native()),
            std::unexpected(std::string(kSegmentFailureText)));
  EXPECT_FALSE(fs::exists(copy_));
  build_error_ = "The time-lapse could not be built. The full recordings stay on this computer.";
  // The build's text is passed on as is.
  EXPECT_EQ(prepare(take_), std::unexpected(*build_error_));
}

TEST_F(SegmentPrepTest, PreparationsOfOneTakeTakeTurns) {
  copy_current_ = false;
  std::atomic<int> inside = 0;
  std::atomic<int> most = 0;
  auto p = parts();
  // No sink, so the threads never write events_ together.
  p.progress = {};
  p.copy.prepare = [&](const fs::path&, const fs::path& copy,
                       const auto&) -> std::expected<std::uint64_t, std::string> {
    // most keeps the highest number of builds inside at once.
    most = std::max(most.load(), ++inside);
    tavrin::sync::testing::write_bytes(copy, tavrin::sync::testing::mp4_bytes(15, 3000));
    // Keeps a build open long enough for another thread to enter, unless held back.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    --inside;
    return 1;
  };
  std::vector<std::thread> threads;
  std::atomic<int> prepared = 0;
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&] { prepared += prepare_segment_file_job(p, take_.native()) ? 1 : 0; });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(prepared, 3);
  // All three succeed and no two builds ran at the same time.
  EXPECT_EQ(most, 1);
}

}  // namespace
