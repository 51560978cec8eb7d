// The signed segment upload end to end against the stand-in web service (tools/standin) on
// loopback, as the page drives it: a take sealed with the capture library's device key, prepared,
// a segment issued, the manifest signed with that key, and the upload copy sent by real curl. The
// stand-in checks the signature against the registered key and the file against `uploadHash`.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <functional>

#include "media/upload_size.h"
#include "sync/seal_check.h"
#include "sync/upload_commands.h"
#include "sync_fixtures.h"
#include "tavrin/base/json.h"
#include "tavrin/base/process.h"
#include "tests/process_test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace tavrin::sync;
using tavrin::sync::testing::kArtwork;
using tavrin::testing::eventually;
using tavrin::testing::read_file;

// Passed to the service through TAVRIN_STANDIN_AUTH_KEY and sent in an apikey header on every
// request.
constexpr std::string_view kAuthKey = "upload-test-project-key";
// The sign-in SetUp uses, and the account the library control call gives the artwork to.
constexpr std::string_view kEmail = "artist@tavrin.test";
constexpr std::string_view kPassword = "tavrin-artist";
// Default upload copy size; the accepted upload must report this many bytes.
constexpr std::uint64_t kCopyBytes = 3000;

struct Reply {
  // Left 0 with a null body when curl could not run or failed.
  int status = 0;
  nlohmann::json body;
};

// What the page keeps of one signed upload (its stored transfer).
struct Transfer {
  std::string segment_id;
  // The exact text signed and sent; any change after signing breaks verification.
  std::string manifest;
  std::string signature;
};

class StandinUpload : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved so TearDown can restore XDG_DATA_HOME, or unset it if it was unset.
    if (const char* old = ::getenv("XDG_DATA_HOME")) saved_home_ = old;
    ::setenv("XDG_DATA_HOME", (library_.dir.path() / "xdg").c_str(), 1);
    start_standin();
    // An ASSERT in start_standin leaves only that helper, so an empty site_ is how SetUp learns
    // the service did not start.
    if (site_.empty()) return;

    take_ = library_.artwork() / "1712345678901.mp4";
    tavrin::sync::testing::write_bytes(take_, tavrin::sync::testing::mp4_bytes(15, 5000));
    // Sealed without a key argument, like recorder_public_key and sign_message below, so all three
    // use the default device key.
    ASSERT_TRUE(seal_take(library_.app_data(), take_, 1, {}).has_value());

    // Password sign-in; the token then goes into every later request's Authorization header.
    const Reply session = http("POST", auth_ + "/auth/v1/token?grant_type=password",
                               {{"email", kEmail}, {"password", kPassword}});
    ASSERT_EQ(session.status, 200) << session.body.dump();
    token_ = session.body["access_token"].get<std::string>();
    // Gives the account the artwork kArtwork so segments can be issued for it.
    ASSERT_EQ(control("library",
                      {{"email", kEmail}, {"artworks", {{{"id", kArtwork}, {"title", "Study"}}}}})
                  .status,
              200);
    const auto key = recorder_public_key();
    ASSERT_TRUE(key.has_value());
    // Registers this device's public key; the id the service assigns is named in every manifest.
    const Reply device = http("POST", site_ + "/api/recorder/devices", {{"publicKey", *key}});
    ASSERT_EQ(device.status, 200) << device.body.dump();
    device_id_ = device.body["data"]["id"].get<std::string>();
  }

  void TearDown() override {
    // Only a started process is killed and reaped.
    if (standin_.pid() > 0) {
      standin_.kill();
      standin_.wait();
    }
    if (saved_home_) {
      ::setenv("XDG_DATA_HOME", saved_home_->c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
  }

  void start_standin() {
    const fs::path log = library_.dir.path() / "standin.err";
    // Port 0 for both lets the service pick free ports; it prints them to stderr, which is parsed
    // below.
    auto child = tavrin::spawn_process(
        {"node", TAVRIN_TEST_STANDIN_SCRIPT, "--site-port", "0", "--auth-port", "0"},
        {.stdout_path = "/dev/null",
         .stderr_path = log,
         .env = {"TAVRIN_STANDIN_AUTH_KEY=" + std::string(kAuthKey)}});
    ASSERT_TRUE(child) << child.error();
    standin_ = std::move(*child);
    // "standin: web service http://127.0.0.1:<port>, sign-in http://127.0.0.1:<port>"
    ASSERT_TRUE(eventually([&] {
      const std::string text = read_file(log);
      const auto site = text.find("web service ");
      const auto auth = text.find(", sign-in ");
      const auto end = auth == std::string::npos ? auth : text.find('\n', auth);
      if (end == std::string::npos) return false;
      site_ = text.substr(site + 12, auth - site - 12);
      auth_ = text.substr(auth + 10, end - auth - 10);
      return true;
    })) << read_file(log);
  }

  // One request by curl (the test's own, not the upload runner), JSON in and out; a null body
  // sends none.
  Reply http(const std::string& method, const std::string& url,
             const nlohmann::json& body = nullptr) {
    // The body and the status code each go to a file; -w writes the code to stdout, which
    // run_process sends to status.txt.
    const fs::path out = library_.dir.path() / "reply.json";
    const fs::path code = library_.dir.path() / "status.txt";
    std::vector<std::string> argv = {
        "curl",       "-sS", "-X",           method, "-o",
        out.native(), "-w",  "%{http_code}", "-H",   "apikey: " + std::string(kAuthKey)};
    // Only after sign-in is there a token to send.
    if (!token_.empty()) argv.insert(argv.end(), {"-H", "Authorization: Bearer " + token_});
    if (!body.is_null()) {
      argv.insert(argv.end(),
                  {"-H", "content-type: application/json", "--data-binary", body.dump()});
    }
    argv.push_back(url);
    auto ran = tavrin::run_process(argv, {.stdout_path = code});
    // A curl that cannot run or exits with failure gives the zero Reply.
    if (!ran || !ran->success()) return {};
    const std::string text = read_file(out);
    // An empty body parses as null; a body that is not JSON gives a discarded value, as parse is
    // told not to throw.
    return {std::stoi(read_file(code)),
            nlohmann::json::parse(text.empty() ? "null" : text, nullptr, false)};
  }

  Reply control(const std::string& call, const nlohmann::json& body) {
    return http("POST", site_ + "/__standin/" + call, body);
  }

  // Every upload the service recorded, in order, with outcome, status and verification flags.
  nlohmann::json received() { return http("GET", site_ + "/__standin/uploads").body; }

  UploadParts upload_parts() const {
    UploadParts parts;
    parts.library = library_.context;
    parts.domain = "tavrin.example";
    parts.curl.temp_folder = library_.dir.path();
    return parts;
  }

  // The take's upload copy is a plain MP4 of `copy_bytes_` (sparse when large).
  std::expected<PreparedSegment, std::string> prepare() {
    SegmentPrepParts parts;
    parts.library = library_.context;
    // Never reuse: each prepare builds the copy afresh, which also undoes a previous case's change
    // to it.
    parts.copy.is_current = [](const fs::path&, const fs::path&) { return false; };
    parts.copy.prepare =
        [this](const fs::path&, const fs::path& copy,
               const tavrin::library::ProgressSink&) -> std::expected<std::uint64_t, std::string> {
      // Above 100,000 bytes the copy is sparse, so the 80 MB case writes few real bytes.
      if (copy_bytes_ > 100'000) {
        tavrin::sync::testing::write_sparse_mp4(copy, copy_bytes_);
      } else {
        tavrin::sync::testing::write_bytes(copy, tavrin::sync::testing::mp4_bytes(15, copy_bytes_));
      }
      return 1;
    };
    return prepare_segment_file_job(parts, take_.native());
  }

  // Issues a segment and signs its canonical manifest with the device key, as the page does.
  Transfer sign_transfer(const PreparedSegment& prepared) {
    // Each call issues a new segment, so each send goes under its own id.
    const Reply issued = http("POST", site_ + "/api/recorder/segments",
                              {{"artworkId", kArtwork}, {"deviceId", device_id_}});
    EXPECT_EQ(issued.status, 200) << issued.body.dump();
    const auto& segment = issued.body["data"];
    // Sorted keys and no spaces: nlohmann's std::map order is the canonical order for these keys.
    nlohmann::json manifest = {{"artworkId", kArtwork},
                               {"captureHash", prepared.capture_hash},
                               {"deviceId", device_id_},
                               {"recordedApp", "macos.tavrin"},
                               {"recordedDuration", prepared.seconds},
                               {"segmentId", segment["segmentId"]},
                               {"uploadHash", prepared.upload_hash}};
    // Added afterwards yet still in sorted place, since the object keeps its keys sorted on every
    // insert.
    if (prepared.ai_use) manifest["aiUse"] = *prepared.ai_use;
    // nonce and previousHash enter only when the service issued them as non-empty strings.
    for (const char* key : {"nonce", "previousHash"}) {
      if (segment[key].is_string() && !segment[key].get<std::string>().empty()) {
        manifest[key] = segment[key];
      }
    }
    Transfer transfer{.segment_id = segment["segmentId"].get<std::string>(),
                      .manifest = manifest.dump()};
    // A failed signing leaves an empty signature for the service to refuse.
    transfer.signature = sign_message(transfer.manifest).value_or("");
    return transfer;
  }

  std::expected<void, std::string> send(const PreparedSegment& prepared, const Transfer& transfer) {
    return upload_segment_job(upload_parts(),
                              {.path = prepared.upload_path,
                               .url = site_ + "/api/artworks/" + std::string(kArtwork) + "/segment",
                               .token = token_,
                               .manifest = transfer.manifest,
                               .signature = transfer.signature});
  }

  tavrin::sync::testing::Library library_;
  std::optional<std::string> saved_home_;
  tavrin::Child standin_;
  std::string site_, auth_, token_, device_id_;
  fs::path take_;
  std::uint64_t copy_bytes_ = kCopyBytes;
};

// Wraps a text in the error form send returns, so whole results can be compared.
std::unexpected<std::string> answered(std::string_view text) {
  return std::unexpected(std::string(text));
}

TEST_F(StandinUpload, ASignedSegmentIsAcceptedOnceAndListedVerified) {
  const auto prepared = prepare();
  ASSERT_TRUE(prepared) << prepared.error();
  const Transfer transfer = sign_transfer(*prepared);
  // 88 characters: base64 of the 64-byte r||s signature.
  ASSERT_EQ(transfer.signature.size(), 88u);

  ASSERT_EQ(send(*prepared, transfer), (std::expected<void, std::string>{}));
  const auto library = http("GET", site_ + "/api/library").body["data"]["artworks"];
  // The accepted file is listed under the artwork as segment-<segment id>.mp4.
  EXPECT_EQ(library[0]["segments"][0]["source"], "segment-" + transfer.segment_id + ".mp4");

  // A second upload under the accepted segment: the service's refusal reaches the page.
  EXPECT_EQ(send(*prepared, transfer), answered("This segment already has its recording."));
  const auto uploads = received();
  // Both attempts are recorded, the refused one too.
  ASSERT_EQ(uploads.size(), 2u) << uploads.dump();
  EXPECT_EQ(uploads[0]["outcome"], "accepted");
  EXPECT_EQ(uploads[0]["sha256"], prepared->upload_hash);
  // Exactly kCopyBytes arrived, and its SHA-256 is the upload digest the preparation computed.
  EXPECT_EQ(uploads[0]["bytes"], kCopyBytes);
  EXPECT_EQ(uploads[1]["status"], 409);
  // Both checks pass on the second attempt as well, so the 409 comes from the segment's state
  // alone.
  for (const auto& upload : uploads) {
    EXPECT_EQ(upload["manifest"], transfer.manifest);
    EXPECT_TRUE(upload["signatureVerified"].get<bool>());
    EXPECT_TRUE(upload["digestVerified"].get<bool>());
  }
}

TEST_F(StandinUpload, ABadSignatureOrChangedBytesAreRefusedWithTheServicesText) {
  struct Case {
    std::string name;
    std::function<void(const PreparedSegment&, Transfer&)> spoil;
    std::string answer;
    bool signature_verified;
    bool digest_verified;
  };
  const Case cases[] = {
      {"a signature over other text",
       [](const PreparedSegment&, Transfer& t) {
         // A valid signature, but over the manifest plus a trailing space.
         t.signature = sign_message(t.manifest + " ").value_or("");
       },
       "The manifest signature does not verify.", false, true},
      {"a manifest changed after signing",
       [](const PreparedSegment&, Transfer& t) {
         // The searched text is 20 characters, so the swap keeps the length and changes only the
         // value; it relies on prepared seconds being 1.
         t.manifest.replace(t.manifest.find("\"recordedDuration\":1"), 20,
                            "\"recordedDuration\":9");
       },
       "The manifest signature does not verify.", false, true},
      {"one byte of the copy changed after its digest",
       [](const PreparedSegment& p, Transfer&) {
         // Overwrites the copy's last byte after its digest went into the manifest.
         std::fstream file(p.upload_path, std::ios::in | std::ios::out | std::ios::binary);
         file.seekp(-1, std::ios::end);
         file.put('\x7f');
       },
       "The file does not match its manifest.", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto prepared = prepare();
    ASSERT_TRUE(prepared) << prepared.error();
    Transfer transfer = sign_transfer(*prepared);
    c.spoil(*prepared, transfer);
    EXPECT_EQ(send(*prepared, transfer), answered(c.answer));
    // The last recorded upload is this case's.
    const auto last = received().back();
    EXPECT_EQ(last["outcome"], "refused");
    EXPECT_EQ(last["signatureVerified"], c.signature_verified);
    EXPECT_EQ(last["digestVerified"], c.digest_verified);
  }
}

TEST_F(StandinUpload, TheSizeLimitHoldsOnBothSides) {
  // Exactly 80 MB goes through and verifies.
  copy_bytes_ = tavrin::media::kUploadSizeLimit;
  auto prepared = prepare();
  ASSERT_TRUE(prepared) << prepared.error();
  ASSERT_EQ(send(*prepared, sign_transfer(*prepared)), (std::expected<void, std::string>{}));
  ASSERT_EQ(received().size(), 1u);

  // One byte more: the executable refuses it before anything is sent...
  const fs::path copy = prepared->upload_path;
  // Grows the copy by one byte after preparing; its stored digest no longer matches, but the size
  // check refuses it first.
  tavrin::sync::testing::write_sparse_mp4(copy, tavrin::media::kUploadSizeLimit + 1);
  EXPECT_EQ(send(*prepared, sign_transfer(*prepared)), answered(kSegmentUploadFailureText));
  EXPECT_EQ(received().size(), 1u);

  // ...and the service refuses it too when it comes anyway.
  const UploadRequest request{.url = site_ + "/api/artworks/" + std::string(kArtwork) + "/segment",
                              .token = token_,
                              .file = copy,
                              .fields = {FormField{"manifest", "{}"}, FormField{"signature", "s"}},
                              .waiting_text = "waiting",
                              .failure_text = "failed"};
  EXPECT_EQ(run_curl_upload(request, {}, upload_parts().curl),
            answered("The file is larger than 80 MB."));
  // 413 is the HTTP status for a body too large.
  EXPECT_EQ(received().back()["status"], 413);
}

TEST_F(StandinUpload, AStoredTransferIsResentAfterAFailedSendUnderItsClosedSegment) {
  const auto prepared = prepare();
  ASSERT_TRUE(prepared) << prepared.error();
  const Transfer transfer = sign_transfer(*prepared);
  // Closes this segment; called after each failed send.
  const std::string close = site_ + "/api/recorder/segments/" + transfer.segment_id + "/close";

  // The connection breaks off halfway: the page gets the general failure and closes the segment.
  ASSERT_EQ(control("uploads/fail", {{"count", 1}}).status, 200);
  EXPECT_EQ(send(*prepared, transfer), answered(kSegmentUploadFailureText));
  ASSERT_EQ(http("POST", close).status, 200);
  // The service fails after reading it all: its text reaches the page.
  ASSERT_EQ(
      control("uploads/fail",
              {{"count", 1}, {"mode", "status"}, {"status", 503}, {"message", "Storage is busy."}})
          .status,
      200);
  EXPECT_EQ(send(*prepared, transfer), answered("Storage is busy."));
  ASSERT_EQ(http("POST", close).status, 200);

  // The next run sends the same stored manifest and signature: accepted.
  EXPECT_EQ(send(*prepared, transfer), (std::expected<void, std::string>{}));
  std::vector<std::string> outcomes;
  for (const auto& upload : received()) outcomes.push_back(upload["outcome"]);
  // One recorded outcome per attempt, in order.
  EXPECT_EQ(outcomes, (std::vector<std::string>{"dropped", "failed", "accepted"}));
}

}  // namespace
