/*
 * Exercises the upload commands against a LoopbackServer on the loopback address, with a recording
 * root built in a fresh folder by the fixture Library. Each test writes takes and time-lapse files
 * into the artwork folder, calls upload_segment_job, upload_process_job or
 * prepare_segment_file_job with parts() and the argument builders, then checks the requests the
 * server recorded, the returned text and whether the files are still on disk. Refusals are
 * expected before any transfer, so the sent() totals at the end of a test count only the calls
 * that succeeded.
 */
#include "sync/upload_commands.h"

#include <gtest/gtest.h>

#include <fstream>

#include "loopback_server.h"
#include "media/upload_size.h"
#include "sync/seal_check.h"
#include "sync_fixtures.h"
#include "tavrin/seal/digest.h"

namespace {

namespace fs = std::filesystem;
using namespace tavrin::sync;
using tavrin::library::ProgressPhase;
using tavrin::library::RecorderProgress;
using tavrin::sync::testing::kArtwork;

// Forty characters, inside the 20 to 16000 range that TokensAreCheckedFirst shows the commands
// accept.
const std::string kToken(40, 't');

class UploadCommandsTest : public ::testing::Test {
 protected:
  // Both files hold real MP4 bytes so they pass the movie check; the take's 3000 bytes reappear in
  // the first progress report expected below, and lapse_ ends in -process.mp4 as the time-lapse
  // command requires.
  UploadCommandsTest() {
    take_ = library_.artwork() / "1712345678901.mp4";
    tavrin::sync::testing::write_bytes(take_, tavrin::sync::testing::mp4_bytes(15, 3000));
    lapse_ = library_.artwork() / "timelapse-process.mp4";
    tavrin::sync::testing::write_bytes(lapse_, tavrin::sync::testing::mp4_bytes(15, 2000));
  }

  // Built anew for each call. The context's callbacks read the fixture's available and recording
  // fields when they run, so a test that changes those fields later still changes what the
  // commands see.
  UploadParts parts() {
    UploadParts p;
    p.library = library_.context;
    // Every report of every call is appended and events_ is never cleared, so front() is the first
    // report of the first call in a test.
    p.progress = [this](const RecorderProgress& progress) { events_.push_back(progress); };
    p.domain = "tavrin.example";
    // curl's temporary files go to temp_; the prepared-segment test also writes the received file
    // part there.
    p.curl.temp_folder = temp_.path();
    return p;
  }

  // The server's address for an artwork and a kind; the default artwork is the folder the
  // fixture's files live in, so another id gives an address that does not match the file's folder.
  std::string url(std::string_view kind, std::string_view artwork = kArtwork) const {
    return server_.url("/api/artworks/" + std::string(artwork) + "/" + std::string(kind));
  }

  // A valid segment upload: the manifest is one JSON line and the 88-character signature is under
  // the 200-character limit tested in ManifestAndSignatureLimits.
  UploadSegmentArgs segment(const fs::path& path) const {
    return {.path = path.native(),
            .url = url("segment"),
            .token = kToken,
            .manifest = "{\"segmentId\":\"s\"}",
            .signature = std::string(88, 'A')};
  }

  // A valid time-lapse upload. The takes are metadata only: 2.mp4 never exists on disk, yet the
  // upload succeeds and both takes appear in the takes field as JSON.
  UploadProcessArgs process(const fs::path& path) const {
    return {.path = path.native(),
            .url = url("process"),
            .token = kToken,
            .minutes = 12,
            .takes = {{"1712345678901.mp4", 1712345678901, 60}, {"2.mp4", 2, 5}}};
  }

  // Counts every request since the fixture was made, including those of earlier successful calls
  // in the same test.
  std::size_t sent() const { return server_.requests().size(); }

  tavrin::sync::testing::Library library_;
  tavrin::testing::TempFolder temp_;
  tavrin::sync::testing::LoopbackServer server_;
  fs::path take_;
  fs::path lapse_;
  std::vector<RecorderProgress> events_;
};

// The general answers for a refused segment and a refused time-lapse; tests compare whole results
// against them.
const auto kSegmentFailure = std::unexpected(std::string(kSegmentUploadFailureText));
const auto kLapseRefusal = std::unexpected(std::string(kLapseRefusalText));

TEST_F(UploadCommandsTest, ASegmentIsSentWithItsManifestAndStaysOnDisk) {
  auto args = segment(take_);
  ASSERT_TRUE(upload_segment_job(parts(), args).has_value());
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + kToken);
  EXPECT_NE(requests[0].body.find("name=\"manifest\"\r\n\r\n{\"segmentId\":\"s\"}\r\n"),
            std::string::npos);
  EXPECT_NE(requests[0].body.find("name=\"signature\"\r\n\r\n" + args.signature + "\r\n"),
            std::string::npos);
  EXPECT_TRUE(fs::exists(take_));
  ASSERT_FALSE(events_.empty());
  // The first report uses the up phase with 0 and the take's 3000 bytes from the constructor,
  // before any byte is sent.
  EXPECT_EQ(events_.front(), (RecorderProgress{ProgressPhase::up, 0, 3000, 3000, 0}));
  EXPECT_EQ(events_.back().phase, ProgressPhase::up);

  // The service's own message reaches the page; an unreachable service is a waiting file.
  server_.respond({.status = 409, .body = R"({"error":{"message":"Segment already closed."}})"});
  // After respond, the server answers 409 with a service message, and that message is returned as
  // the error instead of the general text.
  EXPECT_EQ(upload_segment_job(parts(), args),
            std::unexpected(std::string("Segment already closed.")));
  // Nothing listens on closed_port, so the connection is refused and the answer is the waiting
  // text rather than the failure text.
  args.url = "http://127.0.0.1:" + std::to_string(tavrin::sync::testing::closed_port()) +
             "/api/artworks/" + std::string(kArtwork) + "/segment";
  EXPECT_EQ(upload_segment_job(parts(), args), std::unexpected(std::string(kSegmentWaitingText)));
}

// Tokens must be 20 to 16000 characters with no CR or LF. Every other argument here is invalid
// too, so getting the sign-in text for exactly the bad tokens shows the token is checked before
// anything else; no request is ever sent.
TEST_F(UploadCommandsTest, TokensAreCheckedFirst) {
  const std::pair<std::string, bool> tokens[] = {
      {std::string(19, 't'), false},        {std::string(20, 't'), true},
      {std::string(16000, 't'), true},      {std::string(16001, 't'), false},
      {std::string(30, 't') + "\r", false}, {"a\n" + std::string(30, 't'), false},
  };
  for (const auto& [token, ok] : tokens) {
    // Everything else is wrong too: the token's answer comes first.
    UploadSegmentArgs s{.path = "/nowhere", .url = "x", .token = token};
    UploadProcessArgs p{.path = "/nowhere", .url = "x", .token = token, .minutes = -1};
    const auto sign_in = std::unexpected(std::string(kSignInText));
    // A valid token still fails on the bad path and address, but with a text other than the
    // sign-in one.
    EXPECT_EQ(upload_segment_job(parts(), s) == sign_in, !ok) << token.size();
    EXPECT_EQ(upload_process_job(parts(), p) == sign_in, !ok) << token.size();
  }
  EXPECT_EQ(sent(), 0u);
}

// A manifest may have at most 8192 characters and a signature at most 200; a line feed in either
// is refused, while a carriage return in the manifest and empty values pass. The three passing
// cases are the only requests.
TEST_F(UploadCommandsTest, ManifestAndSignatureLimits) {
  struct Case {
    std::string manifest;
    std::string signature;
    bool ok;
  };
  const Case cases[] = {
      {std::string(8192, 'm'), std::string(200, 's'), true},
      {std::string(8193, 'm'), "s", false},
      {"m", std::string(201, 's'), false},
      {"a\rb", "s", true},
      {"", "", true},
      {"a\nb", "s", false},
      {"m", "s\n", false},
  };
  for (const auto& c : cases) {
    auto args = segment(take_);
    args.manifest = c.manifest;
    args.signature = c.signature;
    EXPECT_EQ(upload_segment_job(parts(), args).has_value(), c.ok) << c.manifest.size();
  }
  EXPECT_EQ(sent(), 3u);
}

// A file is sent only from an artwork folder and only when named by 1 to 16 digits, optionally
// after upload-, with a lower-case .mp4 extension. Four names pass, so four requests.
TEST_F(UploadCommandsTest, OnlyTakesAndUploadCopiesOfAnArtworkFolderAreSent) {
  const std::pair<std::string, bool> names[] = {
      {"1.mp4", true},         {"1234567890123456.mp4", true},
      {"upload-1.mp4", true},  {"upload-1234567890123456.mp4", true},
      {"upload-.mp4", false},  {"12345678901234567.mp4", false},
      {"1.MP4", false},        {"x1.mp4", false},
      {"deeper/1.mp4", false},
  };
  for (const auto& [name, ok] : names) {
    // write_bytes creates missing folders, so deeper/1.mp4 lands in a subfolder of the artwork
    // folder.
    const fs::path file = library_.artwork() / name;
    tavrin::sync::testing::write_bytes(file, tavrin::sync::testing::mp4_bytes(15));
    auto args = segment(file);
    EXPECT_EQ(upload_segment_job(parts(), args).has_value(), ok) << name;
  }
  // Not in an artwork folder directly inside a root; missing; no roots at all.
  tavrin::sync::testing::write_bytes(library_.root() / "1.mp4",
                                     tavrin::sync::testing::mp4_bytes(15));
  // Directly in the root, with no artwork folder between.
  EXPECT_EQ(upload_segment_job(parts(), segment(library_.root() / "1.mp4")), kSegmentFailure);
  // An artwork-named folder in the test folder itself, outside videos/Tavrin.
  const fs::path outside = library_.dir.path() / kArtwork / "1.mp4";
  tavrin::sync::testing::write_bytes(outside, tavrin::sync::testing::mp4_bytes(15));
  EXPECT_EQ(upload_segment_job(parts(), segment(outside)), kSegmentFailure);
  EXPECT_EQ(upload_segment_job(parts(), segment(library_.artwork() / "9.mp4")), kSegmentFailure);
  // With available false the folders callback returns empty folders, so there is no recording root
  // and even the valid take fails.
  library_.available = false;
  EXPECT_EQ(upload_segment_job(parts(), segment(take_)), kSegmentFailure);
  // Still only the four accepted names from the loop.
  EXPECT_EQ(sent(), 4u);
}

TEST_F(UploadCommandsTest, ASegmentRefusesOtherAddressesSizesAndTheTakeBeingRecorded) {
  auto args = segment(take_);
  args.url = "https://localhost:@other.host/api/artworks/" + std::string(kArtwork) + "/segment";
  EXPECT_EQ(upload_segment_job(parts(), args), kSegmentFailure);
  args.url = url("process");
  EXPECT_EQ(upload_segment_job(parts(), args), kSegmentFailure);

  // The take the library reports as being recorded gets its own still-recording text.
  library_.recording = take_.native();
  EXPECT_EQ(upload_segment_job(parts(), segment(take_)),
            std::unexpected(std::string(tavrin::library::kStillRecordingText)));
  library_.recording.reset();

  const fs::path big = library_.artwork() / "2.mp4";
  // A sparse file one byte over the limit costs no disk space but has the size the check reads.
  tavrin::sync::testing::write_sparse_mp4(big, tavrin::media::kUploadSizeLimit + 1);
  EXPECT_EQ(upload_segment_job(parts(), segment(big)), kSegmentFailure);
  const fs::path empty = library_.artwork() / "3.mp4";
  tavrin::sync::testing::write_bytes(empty, {});
  EXPECT_EQ(upload_segment_job(parts(), segment(empty)), kSegmentFailure);
  const fs::path text = library_.artwork() / "4.mp4";
  // Named like a take but not an MP4, so the movie check refuses it.
  std::ofstream(text) << "not a movie, but long enough to be read";
  EXPECT_EQ(upload_segment_job(parts(), segment(text)), kSegmentFailure);
  // All refusals above came before any transfer.
  EXPECT_EQ(sent(), 0u);

  // The same path rewritten at exactly the limit passes; the multipart body adds field headers
  // around the file, so the request body exceeds the limit.
  tavrin::sync::testing::write_sparse_mp4(big, tavrin::media::kUploadSizeLimit);
  EXPECT_TRUE(upload_segment_job(parts(), segment(big)).has_value());
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_GT(requests[0].body.size(), tavrin::media::kUploadSizeLimit);
}

// After a successful time-lapse upload the MP4 and its .json sidecar are both removed.
TEST_F(UploadCommandsTest, ATimeLapseIsSentWithItsTakesAndThenRemoved) {
  const fs::path sidecar = library_.artwork() / "timelapse-process.json";
  std::ofstream(sidecar) << "{}";
  ASSERT_TRUE(upload_process_job(parts(), process(lapse_)).has_value());
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(
      requests[0].head.starts_with("POST /api/artworks/" + std::string(kArtwork) + "/process "));
  // minutes goes as decimal text and the takes as a JSON array of name, recordedAt and seconds, in
  // the given order.
  EXPECT_NE(requests[0].body.find("name=\"minutes\"\r\n\r\n12\r\n"), std::string::npos);
  EXPECT_NE(requests[0].body.find(
                "name=\"takes\"\r\n\r\n[{\"name\":\"1712345678901.mp4\",\"recordedAt\":"
                "1712345678901,\"seconds\":60},{\"name\":\"2.mp4\",\"recordedAt\":2,\"seconds\":5}]"
                "\r\n"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(lapse_));
  EXPECT_FALSE(fs::exists(sidecar));

  // A file whose whole name is "-process.mp4", two folders below a root, without a sidecar.
  const fs::path deep = library_.root() / "a" / kArtwork / "-process.mp4";
  // The bare name -process.mp4 counts, the artwork folder may sit one folder deeper under the
  // root, and a missing sidecar is no error.
  tavrin::sync::testing::write_bytes(deep, tavrin::sync::testing::mp4_bytes(15));
  EXPECT_TRUE(upload_process_job(parts(), process(deep)).has_value());
  EXPECT_FALSE(fs::exists(deep));

  // A failed transfer keeps the file.
  tavrin::sync::testing::write_bytes(lapse_, tavrin::sync::testing::mp4_bytes(15));
  // A 500 with an empty body has no service message, so the answer is the time-lapse failure text
  // and the file stays on disk.
  server_.respond({.status = 500, .body = ""});
  EXPECT_EQ(upload_process_job(parts(), process(lapse_)),
            std::unexpected(std::string(kLapseFailureText)));
  EXPECT_TRUE(fs::exists(lapse_));
}

// Each refused case is answered with kLapseRefusal before any transfer; the three boundary cases
// that pass (minutes 0 and 100000, 500 takes) are the only requests.
TEST_F(UploadCommandsTest, ATimeLapseRefusesWhatIsNotATimeLapseUpload) {
  struct Case {
    std::string name;
    std::function<void(UploadProcessArgs&)> change;
    std::expected<void, std::string> answer;
  };
  const auto name = [](std::string n) {
    return [n](UploadProcessArgs& a) { a.takes[0].name = n; };
  };
  const Case cases[] = {
      {"minutes -1", [](auto& a) { a.minutes = -1; }, kLapseRefusal},
      {"minutes 100001", [](auto& a) { a.minutes = 100001; }, kLapseRefusal},
      {"no takes", [](auto& a) { a.takes.clear(); }, kLapseRefusal},
      {"501 takes",
       [](auto& a) {
         // resize keeps the two takes from process() and adds copies up to 501.
         a.takes.resize(501, {"1.mp4", 1, 1});
       },
       kLapseRefusal},
      {"a letter in a name", name("12a.mp4"), kLapseRefusal},
      {"an upload copy's name", name("upload-1.mp4"), kLapseRefusal},
      {"not a -process name", [&](auto& a) { a.path = take_.native(); }, kLapseRefusal},
      {"another artwork's address",
       [&](auto& a) { a.url = url("process", "1f8fad5b-d9cb-469f-a165-70867728950e"); },
       kLapseRefusal},
      {"missing file", [&](auto& a) { a.path = (library_.artwork() / "x-process.mp4").native(); },
       kLapseRefusal},
      {"minutes 0", [](auto& a) { a.minutes = 0; }, {}},
      {"minutes 100000", [](auto& a) { a.minutes = 100000; }, {}},
      {"500 takes",
       [](auto& a) {
         a.takes.resize(500, {"1.mp4", 1, 1});
       },
       {}},
  };
  for (const auto& c : cases) {
    // Rewritten before every case because each accepted upload removes the file.
    tavrin::sync::testing::write_bytes(lapse_, tavrin::sync::testing::mp4_bytes(15, 2000));
    auto args = process(lapse_);
    c.change(args);
    EXPECT_EQ(upload_process_job(parts(), args), c.answer) << c.name;
  }
  EXPECT_EQ(sent(), 3u);

  // Not below a root, or in a folder that is no artwork id.
  const fs::path outside = library_.dir.path() / kArtwork / "a-process.mp4";
  // Under the test folder but not under videos/Tavrin.
  tavrin::sync::testing::write_bytes(outside, tavrin::sync::testing::mp4_bytes(15));
  EXPECT_EQ(upload_process_job(parts(), process(outside)), kLapseRefusal);
  // Under the root, in a folder whose name is no artwork id.
  const fs::path plain = library_.root() / "folder" / "a-process.mp4";
  tavrin::sync::testing::write_bytes(plain, tavrin::sync::testing::mp4_bytes(15));
  EXPECT_EQ(upload_process_job(parts(), process(plain)), kLapseRefusal);

  // Sizes: empty and over the limit have their own text.
  tavrin::sync::testing::write_bytes(lapse_, {});
  // Empty and over-limit files get the size text instead of the general refusal.
  EXPECT_EQ(upload_process_job(parts(), process(lapse_)),
            std::unexpected(std::string(kLapseSizeText)));
  tavrin::sync::testing::write_sparse_mp4(lapse_, tavrin::media::kUploadSizeLimit + 1);
  EXPECT_EQ(upload_process_job(parts(), process(lapse_)),
            std::unexpected(std::string(kLapseSizeText)));

  // Without roots: a missing file is still the refusal, an existing one the folder text.
  library_.available = false;
  // Existence is checked before the roots are looked up: the missing file is refused as before,
  // while the existing one then fails on the missing roots.
  EXPECT_EQ(upload_process_job(parts(), process(library_.artwork() / "gone-process.mp4")),
            kLapseRefusal);
  EXPECT_EQ(upload_process_job(parts(), process(lapse_)),
            std::unexpected(std::string(tavrin::library::kFolderErrorText)));
  // No request came from these later checks, and the over-limit lapse_ is kept.
  EXPECT_EQ(sent(), 3u);
  EXPECT_TRUE(fs::exists(lapse_));
}

TEST_F(UploadCommandsTest, APreparedSegmentIsSentAsDigested) {
  // A sealed take, prepared (its upload copy a byte copy here), signed and sent: the file part
  // that arrives is the file whose digest the manifest carries.
  tavrin::sync::testing::FakeKey key;
  // Seals the take with FakeKey under the app-data folder before it is prepared.
  ASSERT_TRUE(seal_take(library_.app_data(), take_, 60, {}, key));
  SegmentPrepParts prep;
  prep.library = library_.context;
  prep.key = &key;
  // The copy step is a plain byte copy of the take.
  prep.copy.prepare = [](const fs::path& take, const fs::path& copy,
                         const auto&) -> std::expected<std::uint64_t, std::string> {
    fs::copy_file(take, copy);
    return 1;
  };
  const auto prepared = prepare_segment_file_job(prep, take_.native());
  ASSERT_TRUE(prepared.has_value()) << prepared.error();
  const std::string manifest = "{\"uploadHash\":\"" + prepared->upload_hash + "\"}";
  const auto signature = sign_message(manifest, key);
  ASSERT_TRUE(signature.has_value());

  auto args = segment(fs::path(prepared->upload_path));
  args.manifest = manifest;
  args.signature = *signature;
  ASSERT_TRUE(upload_segment_job(parts(), args).has_value());
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string& body = requests[0].body;
  const std::string marker = "Content-Type: video/mp4\r\n\r\n";
  // The file part's bytes run from after its video/mp4 header and blank line up to the next
  // boundary line, which starts with CR LF and two dashes.
  const auto start = body.find(marker) + marker.size();
  const auto end = body.find("\r\n--", start);
  const fs::path received = temp_.path() / "received.mp4";
  std::ofstream(received, std::ios::binary) << body.substr(start, end - start);
  // Digesting those bytes gives upload_hash, so the file sent is exactly the prepared copy.
  EXPECT_EQ(tavrin::seal::hex_digest(tavrin::seal::digest_file(received)->digest),
            prepared->upload_hash);
  EXPECT_NE(body.find("name=\"signature\"\r\n\r\n" + *signature + "\r\n"), std::string::npos);
}

TEST_F(UploadCommandsTest, TheCommandBodiesAnswerOrGiveTheirGeneralText) {
  SegmentPrepParts prep;
  prep.library = library_.context;
  tavrin::sync::testing::FakeKey key;
  prep.key = &key;
  prep.copy.prepare = [](const fs::path&, const fs::path&,
                         const auto&) -> std::expected<std::uint64_t, std::string> {
    // The copy step throws, so the job ends with an exception rather than a result.
    throw std::runtime_error("broken");
  };

  // The command bodies wrap the jobs: valid arguments give a true answer, and a job that throws
  // gives the command's general text as the error.
  EXPECT_TRUE(upload_segment(parts(), segment(take_)));
  EXPECT_TRUE(upload_process(parts(), process(lapse_)));
  // A body that throws has no result: the command's general text.
  EXPECT_EQ(prepare_segment_file(prep, take_.native()).error(), kSegmentFailureText);
}

}  // namespace
