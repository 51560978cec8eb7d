// The page's JSON as the page reads it, and the `--list-windows` line.
#include "shell/json/page_json.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <string>
#include <utility>

#include "permissions/tests/permissions_fakes.h"

namespace tavrin::shell {
namespace {

using library::ProgressPhase;
using tavrin::permissions::testing::ScriptedLibrary;

// Every field is written under its key in the header's order, and a zero is written as 0 rather
// than left out, so each payload has the same shape.
TEST(RecorderProgress, Payload) {
  const auto text = [](const library::RecorderProgress& progress) {
    return write_json(recorder_progress_json(progress)).value();
  };
  EXPECT_EQ(text({ProgressPhase::save, 0, 0, 1234, 0}),
            R"({"phase":"save","done":0,"total":0,"bytes":1234,"outputSeconds":0})");
  EXPECT_EQ(text({ProgressPhase::lapse, 3, 7, 0, 12}),
            R"({"phase":"lapse","done":3,"total":7,"bytes":0,"outputSeconds":12})");
  // At the largest 64-bit value every count comes out as its exact decimal digits, so large byte
  // counts reach the page unchanged.
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(text({ProgressPhase::up, max, max, max, max}),
            R"({"phase":"up","done":18446744073709551615,"total":18446744073709551615,)"
            R"("bytes":18446744073709551615,"outputSeconds":18446744073709551615})");
  // Every phase reads back as strict JSON with its name.
  for (auto phase :
       {ProgressPhase::save, ProgressPhase::read, ProgressPhase::lapse, ProgressPhase::up}) {
    // Parsing the written text back proves it is strict JSON, and comparing "phase" with
    // library::phase_name proves that the writer uses the same name for each phase.
    const auto json = parse_json(text({phase, 1, 2, 3, 4}));
    ASSERT_TRUE(json);
    EXPECT_EQ((*json)["phase"], library::phase_name(phase));
  }
}

// An absent optional (no update offered, no notes, an unknown total) is written as null under its
// key, never dropped.
TEST(UpdateAnswers, CheckAndProgressKeepTheirShape) {
  EXPECT_EQ(write_json(update_check_json({"0.1.0", false, std::nullopt})).value(),
            R"({"currentVersion":"0.1.0","configured":false,"update":null})");
  EXPECT_EQ(
      write_json(update_check_json({"0.1.0", true, updates::OfferedUpdate{"0.2.0", {}}})).value(),
      R"({"currentVersion":"0.1.0","configured":true,)"
      R"("update":{"version":"0.2.0","notes":null}})");
  EXPECT_EQ(write_json(update_progress_json({"downloading", 5, std::nullopt})).value(),
            R"({"phase":"downloading","downloaded":5,"total":null})");
}

TEST(TakeEntries, IntegrityIsWrittenAsItsWord) {
  recording::TakeEntry entry;
  entry.artwork_id = "a";
  entry.path = "/v/a/1000.mp4";
  entry.recorded_at = 1000;
  entry.sealed = true;
  using enum recording::TakeIntegrity;
  for (const auto& [status, word] :
       {std::pair{ok, "ok"}, std::pair{changed, "changed"}, std::pair{unconfirmed, "unconfirmed"},
        std::pair{unfinished, "unfinished"}}) {
    entry.integrity = status;
    EXPECT_EQ(write_json(take_entry_json(entry)).value(),
              std::string(R"({"artworkId":"a","path":"/v/a/1000.mp4","recordedAt":1000,)") +
                  R"("seconds":null,"sealed":true,"integrity":")" + word + R"(","aiUse":null})");
  }
}

TEST(ArtworkTimelapse, Answer) {
  // The takes are written as a JSON array of file names, in the order given.
  EXPECT_EQ(write_json(artwork_timelapse_json(
                           {"/v/a/timelapse-process.mp4", {"1000.mp4", "2000.mp4"}, 2048, 3}))
                .value(),
            R"({"path":"/v/a/timelapse-process.mp4","takes":["1000.mp4","2000.mp4"],)"
            R"("bytes":2048,"seconds":3})");
}

// Runs the command line over a scripted library; gives the status and what went to each stream.
struct CliRun {
  int status;
  std::string out;
  std::string err;
};
// Both streams go to temporary files; when `out` is given, standard output goes there instead, and
// the unused temporary file then reads back empty.
CliRun run_cli(ScriptedLibrary& library, std::FILE* out = nullptr) {
  std::FILE* captured_out = std::tmpfile();
  std::FILE* captured_err = std::tmpfile();
  const int status = list_windows_cli(library, out ? out : captured_out, captured_err);
  auto read = [](std::FILE* file) {
    std::string text;
    // The writer left the position at the end, so each file is rewound before reading; closing it
    // afterwards also removes the temporary file.
    std::rewind(file);
    for (int ch; (ch = std::fgetc(file)) != EOF;) text += static_cast<char>(ch);
    std::fclose(file);
    return text;
  };
  return {status, read(captured_out), read(captured_err)};
}

TEST(ListWindowsCommandLine, PrintsOneLineOrTheErrorText) {
  ScriptedLibrary library;
  // The scripted library answers with raw JSON text; a window without a thumbnail comes back with
  // "thumbnail":null added and a line feed after the list.
  library.windows = R"([{"id":9,"app":"A","title":"T","width":300,"height":200}])";
  CliRun listed = run_cli(library);
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(listed.out,
            R"([{"id":9,"app":"A","title":"T","width":300,"height":200,"thumbnail":null}])"
            "\n");
  EXPECT_EQ(listed.err, "");

  library.windows = "[]";
  EXPECT_EQ(run_cli(library).out, "[]\n");

  // An error object in place of a list gives status 1, nothing on standard output and the
  // permission sentence on standard error.
  library.windows = R"({"error":"permission"})";
  CliRun refused = run_cli(library);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "Allow screen recording for Tavrin in System Settings, then try again.\n");

  library.windows.reset();
  EXPECT_EQ(run_cli(library).err, "The recording could not start.\n");
}

TEST(ListWindowsCommandLine, AListThatCannotBeWrittenIsAFailure) {
  // Every write to /dev/full fails for lack of space, so the list cannot be written; where the
  // device does not exist the test is skipped.
  std::FILE* full = std::fopen("/dev/full", "w");
  if (!full) GTEST_SKIP() << "no /dev/full";
  ScriptedLibrary library;
  CliRun run = run_cli(library, full);
  std::fclose(full);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "The windows could not be listed.\n");
}

}  // namespace
}  // namespace tavrin::shell
