// The recording commands against a fake capture library and device key: argument checks and
// texts, one take at a time, pause bookkeeping, starts that fail, and the stop and seal of a take.
#include "recording/recording_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "library/take_facts.h"
#include "recording_fakes.h"
#include "shell/json/page_json.h"
#include "tavrin/seal/digest.h"
#include "tavrin/seal/seal.h"

namespace {

using namespace tavrin::library;
using namespace tavrin::recording;
using namespace tavrin::recording::testing;
using tavrin::Json;

using RecordingStart = CommandsTest;
using RecordingPause = CommandsTest;
using RecordingDiscard = CommandsTest;
using RecordingStop = CommandsTest;
using RecordingQuit = CommandsTest;

std::vector<fs::path> files_under(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_directory()) files.push_back(it->path());
  }
  return files;
}

// ---- start ------------------------------------------------------------------------------------

TEST_F(RecordingStart, StoresTheTakeAndStartsCaptureThenWatch) {
  const auto path = commands().start_recording(start_args());
  ASSERT_TRUE(path) << path.error().text;
  EXPECT_EQ(*path, take_at(kClock).string());
  EXPECT_EQ(capture.recorded(),
            (std::vector<std::string>{"quality 0", "start 7 " + *path + " 1 0 1", "watch-start"}));

  const auto recording = commands().current_recording();
  ASSERT_TRUE(recording);
  EXPECT_EQ(recording->path, *path);
  EXPECT_EQ(tavrin::shell::current_recording_json(*recording).dump(),
            R"({"artworkId":"0f8fad5b-d9cb-469f-a165-70867728950e","title":"Sunset study",)"
            R"("source":"Krita - sunset.kra","shot":"data:image/png;base64,AAAA","take":3,)"
            R"("startedAt":1712345670000,"pausedMs":0,"pausedAt":null})");
  EXPECT_EQ(state.current_path(), *path);
}

TEST_F(RecordingStart, RefusalsComeInTheirOrder) {
  struct Row {
    const char* name;
    std::string artwork;
    std::uint32_t window;
    bool installing;
    std::string_view text;
  } rows[] = {
      {"guard first", "not an id", 0, true, tavrin::updates::kWaitForUpdate},
      {"window before id", "not an id", 0, false, kChooseWindowText},
      {"bad id", "0f8fad5b-d9cb-469f-a165-70867728950g", 7, false, kArtworkNotFoundText},
      {"short id", "0f8fad5b-d9cb-469f-a165-70867728950", 7, false, kArtworkNotFoundText},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    tavrin::updates::clear_installing_flag(updates);
    if (row.installing) ensure_updater_idle(updates)->mark_install_running();
    auto args = start_args(row.window);
    args.artwork_id = row.artwork;
    EXPECT_EQ(commands().start_recording(args).error().text, row.text);
    EXPECT_TRUE(capture.recorded().empty());
    EXPECT_FALSE(commands().current_recording());
    EXPECT_FALSE(fs::exists(dir.path() / "Videos"));  // nothing made for a refused start
  }
}

TEST_F(RecordingStart, CaptureResultCodesAndWhatRemains) {
  struct Row {
    std::int32_t code;
    std::string_view text;
  } rows[] = {
      {1, kScreenPermissionText}, {2, kWindowGoneText},      {3, kAlreadyRecordingText},
      {4, kCouldNotStartText},    {5, kMicrophoneText},      {6, kCouldNotStartText},
      {-1, kCouldNotStartText},   {999, kCouldNotStartText},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    EXPECT_EQ(start_failure_message(row.code), row.text);
    capture.calls.clear();
    capture.start_result = row.code;
    const RecordingError failed = commands().start_recording(start_args()).error();
    EXPECT_EQ(failed.text, row.text);
    // Of these, only a window that is gone is a failure the page tells apart.
    EXPECT_EQ(failed.kind, row.code == 2 ? RecordingFailure::window_gone : RecordingFailure::other);
    EXPECT_FALSE(commands().current_recording());
    EXPECT_FALSE(fs::exists(take_at(kClock)));                   // the library's file is removed
    EXPECT_TRUE(fs::is_directory(artwork_folder()));             // the artwork folder stays
    EXPECT_EQ(capture.recorded().back().substr(0, 5), "start");  // no input watch
  }
}

TEST_F(RecordingStart, QualityPresetIsSaverOnlyForTheExactWord) {
  for (const auto& [quality, flag] :
       std::vector<std::pair<std::string, std::string>>{{"saver", "quality 1"},
                                                        {"Saver", "quality 0"},
                                                        {" saver", "quality 0"},
                                                        {"saver ", "quality 0"},
                                                        {"", "quality 0"}}) {
    SCOPED_TRACE(quality);
    capture.calls.clear();
    auto args = start_args();
    args.quality = quality;
    ASSERT_TRUE(commands().start_recording(args));
    EXPECT_EQ(capture.recorded().front(), flag);  // chosen before the capture starts
    ASSERT_TRUE(commands().discard_recording());
    ++clock;
  }
}

TEST_F(RecordingStart, TitleSourceAndShotLimits) {
  const std::string two_byte = "\xC3\xA9";  // é
  struct Row {
    const char* name;
    std::string title, source;
    std::optional<std::string> shot;
    std::string want_title, want_source;
    std::optional<std::string> want_shot;
  } rows[] = {
      {"whole at the limit", std::string(200, 't'), std::string(300, 's'), std::string(1, 'x'),
       std::string(200, 't'), std::string(300, 's'), std::string(1, 'x')},
      {"cut before a split character", std::string(199, 't') + two_byte,
       std::string(299, 's') + two_byte + "tail", std::string(1'500'000, 'x'),
       std::string(199, 't'), std::string(299, 's'), std::string(1'500'000, 'x')},
      {"cut after a whole character", two_byte + std::string(250, 't'), std::string(301, 's'),
       std::string(), two_byte + std::string(198, 't'), std::string(300, 's'), std::nullopt},
      {"empty and too large", "", "", std::string(1'500'001, 'x'), "", "", std::nullopt},
      {"no shot", "t", "s", std::nullopt, "t", "s", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto args = start_args();
    args.title = row.title;
    args.source = row.source;
    args.shot = row.shot;
    ASSERT_TRUE(commands().start_recording(args));
    const auto recording = commands().current_recording();
    ASSERT_TRUE(recording);
    EXPECT_EQ(recording->title, row.want_title);
    EXPECT_EQ(recording->source, row.want_source);
    EXPECT_EQ(recording->shot, row.want_shot);
    ASSERT_TRUE(commands().discard_recording());
    ++clock;
  }
}

TEST_F(RecordingStart, OneTakeAtATime) {
  const fs::path first = start();
  ++clock;
  capture.calls.clear();
  auto second = start_args(9);
  second.title = "other";
  EXPECT_EQ(commands().start_recording(second).error().text, kAlreadyRecordingText);
  EXPECT_TRUE(capture.recorded().empty());  // the capture is not touched
  const auto recording = commands().current_recording();
  ASSERT_TRUE(recording);
  EXPECT_EQ(recording->path, first.string());
  EXPECT_EQ(recording->title, "Sunset study");
  EXPECT_TRUE(fs::exists(first));
}

TEST_F(RecordingStart, TheTakeIsVisibleAndTheUpdateGuardHeldDuringTheStart) {
  std::optional<CurrentRecording> seen;
  std::atomic<bool> guard_taken = false;
  std::jthread updater;
  capture.during_start = [&] {
    seen = commands().current_recording();
    updater = std::jthread([&] {
      auto guard = ensure_updater_idle(updates);
      guard_taken = true;
    });
    // An update install must wait for the start to answer.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(guard_taken);
  };
  const auto path = commands().start_recording(start_args());
  ASSERT_TRUE(path);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->path, *path);
  updater.join();
  EXPECT_TRUE(guard_taken);
}

TEST_F(RecordingStart, TakeNamesAreExclusive) {
  // A take (or the facts of one) already named by the clock's millisecond keeps its name and its
  // bytes; the new take takes the next free one.
  write_text(take_at(kClock), "an older take");
  write_text(artwork_folder() / (std::to_string(kClock + 1) + ".json"), "{\"seconds\":1}");
  EXPECT_EQ(start(), take_at(kClock + 2));
  EXPECT_EQ(read_text(take_at(kClock)), "an older take");
}

TEST_F(RecordingStart, AFailedStartRemovesOnlyItsOwnFile) {
  write_text(take_at(kClock), "an older take");
  capture.start_result = 2;
  EXPECT_EQ(commands().start_recording(start_args()).error(),
            (RecordingError{RecordingFailure::window_gone, std::string(kWindowGoneText)}));
  EXPECT_EQ(read_text(take_at(kClock)), "an older take");
  EXPECT_FALSE(fs::exists(take_at(kClock + 1)));
  EXPECT_EQ(capture.started_path, take_at(kClock + 1).string());
}

TEST_F(RecordingStart, AStopDuringTheStartLeavesNoInputWatchRunning) {
  capture.during_start = [&] { ASSERT_TRUE(commands().stop_capture()); };
  ASSERT_TRUE(commands().start_recording(start_args()));
  EXPECT_FALSE(commands().current_recording());
  const auto calls = capture.recorded();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "watch-start"), 0);
}

// ---- pause ------------------------------------------------------------------------------------

TEST_F(RecordingPause, FiguresAreClampedAndThePauseStartKeptOnlyWhilePaused) {
  start();
  struct Row {
    bool paused;
    std::int64_t paused_ms;
    std::optional<std::int64_t> paused_at;
    std::int64_t want_ms;
    std::optional<std::int64_t> want_at;
  } rows[] = {
      {true, 1500, 1712345679000, 1500, 1712345679000},
      {false, 2500, std::nullopt, 2500, std::nullopt},
      {false, 2500, 123, 2500, std::nullopt},
      {true, -5, std::nullopt, 0, std::nullopt},
      {true, 7'000'000'000, 1, 6'000'000'000, 1},
      {false, 6'000'000'000, std::nullopt, 6'000'000'000, std::nullopt},
      {false, INT64_MIN, std::nullopt, 0, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.paused_ms);
    capture.calls.clear();
    ASSERT_TRUE(commands().set_recording_paused({row.paused, row.paused_ms, row.paused_at}));
    const std::string flag = row.paused ? "1" : "0";
    EXPECT_EQ(capture.recorded(),
              (std::vector<std::string>{"pause " + flag, "watch-pause " + flag}));
    const auto recording = commands().current_recording();
    EXPECT_EQ(recording->paused_ms, row.want_ms);
    EXPECT_EQ(recording->paused_at, row.want_at);
  }
}

TEST_F(RecordingPause, RefusedPausesChangeNothing) {
  EXPECT_EQ(commands().set_recording_paused({true, 10, 20}).error(), kNotRecordingText);
  EXPECT_TRUE(capture.recorded().empty());

  start();
  capture.calls.clear();
  capture.pause_result = 4;
  EXPECT_EQ(commands().set_recording_paused({true, 10, 20}).error(), kCouldNotChangeText);
  EXPECT_EQ(capture.recorded(), std::vector<std::string>{"pause 1"});  // the watch untouched
  EXPECT_EQ(commands().current_recording()->paused_ms, 0);
  EXPECT_EQ(commands().current_recording()->paused_at, std::nullopt);
}

TEST_F(RecordingPause, ATakeStoppedMeanwhileIsNotRecording) {
  start();
  capture.during_pause = [&] { ASSERT_TRUE(commands().stop_capture()); };
  EXPECT_EQ(commands().set_recording_paused({true, 10, 20}).error(), kNotRecordingText);
  EXPECT_FALSE(commands().current_recording());

  // Stopped and replaced by a new take meanwhile: the new take keeps its own figures.
  start();
  capture.during_pause = [&] {
    capture.during_pause = nullptr;
    ASSERT_TRUE(commands().stop_capture());
    ++clock;
    start();
  };
  EXPECT_EQ(commands().set_recording_paused({true, 10, 20}).error(), kNotRecordingText);
  EXPECT_EQ(commands().current_recording()->paused_at, std::nullopt);
}

// ---- discard and the capture stop ---------------------------------------------------------------

TEST_F(RecordingDiscard, LeavesNothingOfTheTake) {
  EXPECT_EQ(commands().discard_recording().error(), kNotRecordingText);
  const fs::path take = start();
  ASSERT_TRUE(fs::exists(take));
  ASSERT_TRUE(commands().discard_recording());
  EXPECT_FALSE(commands().current_recording());
  EXPECT_TRUE(files_under(dir.path()).empty());
  EXPECT_TRUE(progress.reports().empty());
  EXPECT_EQ(capture.verdicts_given, capture.verdicts_freed);
  EXPECT_EQ(commands().discard_recording().error(), kNotRecordingText);
}

TEST_F(RecordingDiscard, AFailedCaptureStopKeepsTheTakeRecorded) {
  const fs::path take = start();
  capture.stop_result = 4;
  EXPECT_EQ(commands().discard_recording().error(), kCouldNotStopText);
  EXPECT_TRUE(fs::exists(take));
  EXPECT_TRUE(commands().current_recording());
  const auto calls = capture.recorded();
  EXPECT_EQ(calls.back(), "stop");  // the input watch keeps running
  capture.stop_result = 0;
  EXPECT_TRUE(commands().discard_recording());  // and the stop may be repeated
}

TEST_F(RecordingDiscard, OnlyAcceptableVerdictsAreKept) {
  struct Row {
    std::optional<std::string> verdict;
    std::optional<std::string> kept;
  } rows[] = {
      {"clear", "clear"},
      {"input:synthetic,path:linear", "input:synthetic,path:linear"},
      {"app:some-agent_2", "app:some-agent_2"},
      {std::string(500, 'a'), std::string(500, 'a')},
      {std::string(501, 'a'), std::nullopt},
      {"", std::nullopt},
      {"Clear", std::nullopt},
      {"input synthetic", std::nullopt},
      {"path.linear", std::nullopt},
      {"caf\xC3\xA9", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.verdict.value_or("(null)"));
    capture.verdict = row.verdict;
    const fs::path take = start();
    const auto outcome = commands().stop_capture();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, (StopOutcome{take.string(), row.kept}));
    EXPECT_FALSE(commands().current_recording());
    EXPECT_EQ(capture.verdicts_given, capture.verdicts_freed);
    ++clock;
  }
}

// ---- stop and seal ------------------------------------------------------------------------------

TEST_F(RecordingStop, WritesFactsAndSealAndAnswersThePath) {
  const fs::path take = start();
  const auto answer = commands().stop_recording(12);
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(*answer, (StoppedTake{take.string()}));
  EXPECT_FALSE(commands().current_recording());

  EXPECT_EQ(read_text(take), capture.take_bytes);
  EXPECT_EQ(read_text(take_facts_path(take)),
            R"({"seconds":12,"aiUse":"clear","timelapse":false})");

  const auto seal = tavrin::seal::read_seal(seal_of(take));
  ASSERT_TRUE(seal);
  const auto digest = tavrin::seal::digest_file(take);
  EXPECT_EQ(seal->captureHash, tavrin::seal::hex_digest(digest->digest));
  EXPECT_EQ(seal->signature, tavrin::seal::encode_signature(key.signature_of(digest->digest)));
  EXPECT_EQ(seal->publicKey, "device-key");
  EXPECT_EQ(seal->bytes, capture.take_bytes.size());
  EXPECT_EQ(seal->seconds, 12u);
  EXPECT_FALSE(seal->segmentId || seal->nonce || seal->previousHash);
  EXPECT_EQ(tavrin::seal::seal_text(*seal).value(), read_text(seal_of(take)));

  // Every report is "save"; the first knows only the size, the last has everything done.
  const auto reports = progress.reports();
  ASSERT_GE(reports.size(), 4u);
  const std::uint64_t size = capture.take_bytes.size();
  for (const auto& report : reports) {
    EXPECT_EQ(report.phase, ProgressPhase::save);
    EXPECT_EQ(report.output_seconds, 0u);
  }
  EXPECT_EQ(reports.front(), (RecorderProgress{ProgressPhase::save, 0, 0, 0, 0}));  // still empty
  EXPECT_EQ(reports.back(), (RecorderProgress{ProgressPhase::save, size, size, size, 0}));
  EXPECT_NE(std::find(reports.begin(), reports.end(),
                      RecorderProgress{ProgressPhase::save, 0, size, size, 0}),
            reports.end());
}

TEST_F(RecordingStop, SecondsAreCappedAndAMissingVerdictLeftOut) {
  struct Row {
    std::uint64_t seconds;
    std::optional<std::string> verdict;
    std::string facts;
    std::uint64_t sealed_seconds;
  } rows[] = {
      {10'000'000, "clear", R"({"seconds":6000000,"aiUse":"clear","timelapse":false})", 6'000'000},
      {6'000'000, std::nullopt, R"({"seconds":6000000,"timelapse":false})", 6'000'000},
      {0, "UPPER", R"({"seconds":0,"timelapse":false})", 0},
      {UINT64_MAX, std::nullopt, R"({"seconds":6000000,"timelapse":false})", 6'000'000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.seconds);
    capture.verdict = row.verdict;
    const fs::path take = start();
    ASSERT_TRUE(commands().stop_recording(row.seconds));
    EXPECT_EQ(read_text(take_facts_path(take)), row.facts);
    EXPECT_EQ(tavrin::seal::read_seal(seal_of(take))->seconds, row.sealed_seconds);
    ++clock;
  }
}

TEST_F(RecordingStop, AnEmptyTakeIsSealedAsEmpty) {
  capture.take_bytes.clear();
  const fs::path take = start();
  ASSERT_TRUE(commands().stop_recording(1));
  const auto seal = tavrin::seal::read_seal(seal_of(take));
  ASSERT_TRUE(seal);
  EXPECT_EQ(seal->bytes, 0u);
  EXPECT_EQ(seal->captureHash, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  for (const auto& report : progress.reports()) {
    EXPECT_EQ(report, (RecorderProgress{ProgressPhase::save, 0, 0, 0, 0}));
  }
}

TEST_F(RecordingStop, IdleAnswersWithoutAReport) {
  EXPECT_EQ(commands().stop_recording(5).error().text, kNotRecordingText);
  EXPECT_TRUE(progress.reports().empty());
  EXPECT_TRUE(capture.recorded().empty());
}

TEST_F(RecordingStop, ReportsWhileTheCaptureStops) {
  const fs::path take = start();
  write_text(take, "partial");
  // The capture stop lasts until three reports have come: they come every 200 ms meanwhile.
  capture.during_stop = [&] { ASSERT_TRUE(progress.wait_for(3)); };
  ASSERT_TRUE(commands().stop_recording(3));
  const auto reports = progress.reports();
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(reports[i], (RecorderProgress{ProgressPhase::save, 0, 0, 7, 0})) << i;
  }
}

TEST_F(RecordingStop, ThePageIsToldWhileTheTakesStopIsUnderWay) {
  const fs::path take = start();
  const auto page_answer = [this] {
    const auto now = commands().current_take();
    return now ? tavrin::shell::current_recording_json(*now) : Json(nullptr);
  };
  EXPECT_FALSE(page_answer().contains("stopping"));
  Json during;
  capture.during_stop = [&] { during = page_answer(); };
  capture.stop_result = 4;
  ASSERT_FALSE(commands().stop_recording(3));
  // A stop that failed gives the take back: it records on, and says so.
  EXPECT_EQ(during["stopping"], Json(true));
  EXPECT_EQ(during["path"], Json(take.string()));
  EXPECT_FALSE(page_answer().contains("stopping"));
  capture.stop_result = 0;
  ASSERT_TRUE(commands().stop_recording(3));
  EXPECT_EQ(during["stopping"], Json(true));
  EXPECT_EQ(page_answer(), Json(nullptr));
}

TEST_F(RecordingStop, AFailedCaptureStopKeepsRecordingAndMayBeRepeated) {
  const fs::path take = start();
  capture.stop_result = 4;
  EXPECT_EQ(commands().stop_recording(3).error(),
            (RecordingError{RecordingFailure::other, std::string(kCouldNotStopText)}));
  EXPECT_TRUE(commands().current_recording());
  EXPECT_FALSE(fs::exists(take_facts_path(take)));
  EXPECT_FALSE(fs::exists(seal_of(take)));
  capture.stop_result = 0;
  EXPECT_EQ(commands().stop_recording(3), (StoppedTake{take.string()}));
  EXPECT_TRUE(fs::exists(seal_of(take)));
}

TEST_F(RecordingStop, SealingFailuresLeaveTheTakeAndItsFacts) {
  struct Row {
    const char* name;
    std::function<void()> arrange;
  } rows[] = {
      {"take removed before the digest",
       [this] { capture.during_stop = [this] { fs::remove(capture.started_path); }; }},
      {"no application-data folder", [this] { folders.app_data.reset(); }},
      {"signing fails", [this] { key.sign_fails = true; }},
      {"seal folder cannot be made", [this] { write_text(*folders.app_data / "seals", "a file"); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path take = start();
    row.arrange();
    EXPECT_EQ(commands().stop_recording(4).error(),
              (RecordingError{RecordingFailure::not_sealed, std::string(kCouldNotSealText)}));
    EXPECT_FALSE(commands().current_recording());  // idle: the take is finished
    EXPECT_TRUE(fs::exists(take_facts_path(take)));
    EXPECT_FALSE(fs::exists(seal_of(take)));
    capture.during_stop = nullptr;
    key.sign_fails = false;
    folders.app_data = dir.path() / "data" / "art.tavrin.recorder";
    fs::remove_all(*folders.app_data);
    ++clock;
  }
}

TEST_F(RecordingStop, ATakeThatCouldNeitherBeSealedNorGetItsFactsSaysBoth) {
  const fs::path take = start();
  fs::create_directories(take_facts_path(take));
  key.sign_fails = true;
  EXPECT_EQ(commands().stop_recording(4).error(),
            (RecordingError{RecordingFailure::not_sealed,
                            "The recording could not be sealed. Its length and AI check could not "
                            "be saved with it either."}));
  EXPECT_FALSE(commands().current_recording());
  EXPECT_TRUE(fs::exists(take));
  EXPECT_FALSE(fs::exists(seal_of(take)));
}

TEST_F(RecordingStop, OnlyTheFirstOfTwoStopsSealsTheTake) {
  const fs::path take = start();
  std::optional<std::expected<StoppedTake, RecordingError>> second;
  std::optional<std::expected<void, std::string>> discard;
  // While the first stop is inside the capture stop, a second stop and a discard come.
  capture.during_stop = [&] {
    capture.during_stop = nullptr;
    std::jthread other([&] { second = commands().stop_recording(9); });
    other.join();
    discard = commands().discard_recording();
  };
  EXPECT_EQ(commands().stop_recording(4), (StoppedTake{take.string()}));
  ASSERT_TRUE(second && discard);
  EXPECT_EQ(second->error().text, kNotRecordingText);
  EXPECT_EQ(discard->error(), kNotRecordingText);
  EXPECT_TRUE(fs::exists(take));  // the discard did not remove the take being sealed
  EXPECT_EQ(tavrin::seal::read_seal(seal_of(take))->seconds, 4u);
  const auto calls = capture.recorded();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "stop"), 1);
}

TEST_F(RecordingStop, FactsThatCannotBeWrittenAreSaidWhileTheTakeIsKeptAndSealed) {
  const fs::path take = start();
  fs::create_directories(take_facts_path(take));  // a folder where the facts go
  const auto answer = commands().stop_recording(7);
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(*answer, (StoppedTake{take.string(), true}));
  EXPECT_EQ(tavrin::shell::stopped_take_json(*answer),
            (Json{{"path", take.string()}, {"warning", std::string(kFactsNotWrittenText)}}));
  EXPECT_EQ(tavrin::shell::stopped_take_json(StoppedTake{take.string()})["warning"], Json(nullptr));
  EXPECT_EQ(tavrin::seal::read_seal(seal_of(take))->seconds, 7u);
  // Nothing was written elsewhere in the take's folder.
  EXPECT_EQ(files_under(artwork_folder()), std::vector<fs::path>{take});
  EXPECT_TRUE(fs::is_empty(take_facts_path(take)));

  // The listing takes the take's length from its seal.
  const auto listed = commands().list_takes(std::nullopt);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().seconds, 7u);
  EXPECT_TRUE(listed->front().sealed);
  EXPECT_EQ(listed->front().integrity, TakeIntegrity::ok);
  EXPECT_EQ(listed->front().ai_use, std::nullopt);
}

TEST_F(RecordingStop, TheTakeIsListedOnceItsFactsAndSealAreWritten) {
  const fs::path take = start();
  std::optional<std::vector<TakeEntry>> listed_while_sealing;
  std::optional<TakeNow> reported_while_sealing;
  key.during_sign = [&] {
    listed_while_sealing = commands().list_takes(std::nullopt).value();
    reported_while_sealing = commands().current_take();
  };
  ASSERT_TRUE(commands().stop_recording(5));
  // While its stop keeps it, the take is still the one being stopped, not a listed take.
  ASSERT_TRUE(listed_while_sealing && reported_while_sealing);
  EXPECT_TRUE(listed_while_sealing->empty());
  EXPECT_TRUE(reported_while_sealing->stopping);
  EXPECT_EQ(reported_while_sealing->recording.path, take.string());
  // A start meanwhile would have been refused; now the recorder is idle and the take listed whole.
  EXPECT_FALSE(commands().current_take());
  const auto listed = commands().list_takes(std::nullopt).value();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_TRUE(listed.front().sealed);
  EXPECT_EQ(listed.front().seconds, 5u);
}

// ---- the quit path's stop -----------------------------------------------------------------------

// What the quit did with the take, leaving out how long it waited.
QuitStop waitless(QuitStop quit) {
  quit.waited = {};
  return quit;
}

// The page's Stop of the take (4 s) on a thread of its own, held as it signs the take's seal until
// this ends.
class PageStopHeldAtSignature {
 public:
  PageStopHeldAtSignature(FakeKey& key, RecordingCommands& commands) {
    std::promise<void> signing;
    auto signed_now = signing.get_future();
    key.during_sign = [released = released_,
                       signing = std::make_shared<std::promise<void>>(std::move(signing))] {
      signing->set_value();
      released.wait();
    };
    page_ = std::jthread([&commands] { (void)commands.stop_recording(4); });
    signed_now.wait();
  }
  ~PageStopHeldAtSignature() { release_.set_value(); }

 private:
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
  std::jthread page_;
};

TEST_F(RecordingQuit, KeepsTheTakeWithTheTimeItRecordedPausesLeftOut) {
  using namespace std::chrono_literals;
  // Steps: a positive number moves the clock by that many ms; kPause and kResume are the page's
  // pause and resume (a repeated one changes nothing).
  constexpr int kPause = -1;
  constexpr int kResume = -2;
  struct Row {
    const char* name;
    std::vector<int> steps;
    std::string facts;
  } rows[] = {
      {"no pause", {5'400}, R"({"seconds":5,"aiUse":"clear","timelapse":false})"},
      {"half a second rounds up", {5'500}, R"({"seconds":6,"aiUse":"clear","timelapse":false})"},
      {"a pause in the middle",
       {3'000, kPause, 100'000, kResume, 3'000},
       R"({"seconds":6,"aiUse":"clear","timelapse":false})"},
      {"ended while paused",
       {4'000, kPause, 60'000},
       R"({"seconds":4,"aiUse":"clear","timelapse":false})"},
      {"pauses and resumes given twice",
       {2'000, kPause, 1'000, kPause, 1'000, kResume, 2'000, kResume, 2'000},
       R"({"seconds":6,"aiUse":"clear","timelapse":false})"},
      {"at once", {}, R"({"seconds":0,"aiUse":"clear","timelapse":false})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path take = start();
    for (const int step : row.steps) {
      if (step >= 0) {
        steady += std::chrono::milliseconds(step);
      } else {
        ASSERT_TRUE(commands().set_recording_paused({step == kPause, 0, std::nullopt}));
      }
    }
    EXPECT_EQ(commands().stop_for_quit(), (QuitStop{QuitStopKind::kept, take.string()}));
    EXPECT_FALSE(commands().current_recording());
    EXPECT_EQ(read_text(take_facts_path(take)), row.facts);
    const auto seal = tavrin::seal::read_seal(seal_of(take));
    ASSERT_TRUE(seal);
    EXPECT_EQ(seal->seconds, parse_take_facts(row.facts)->seconds);
    EXPECT_EQ(seal->bytes, capture.take_bytes.size());
    ++clock;
  }
  // The page may be gone: nothing is reported to it.
  EXPECT_TRUE(progress.reports().empty());
  EXPECT_EQ(capture.verdicts_given, capture.verdicts_freed);
}

TEST_F(RecordingQuit, ASealThatDoesNotFitTheBoundIsLeftOut) {
  quit_seal_bound = {};
  const fs::path take = start();
  steady += std::chrono::seconds(3);
  EXPECT_EQ(commands().stop_for_quit(), (QuitStop{QuitStopKind::unsealed_late, take.string()}));
  EXPECT_EQ(read_take_facts(take), (TakeFacts{3, "clear", false}));
  EXPECT_FALSE(fs::exists(seal_of(take)));
}

TEST_F(RecordingQuit, WhatItLeavesWhenTheTakeCannotBeKeptWhole) {
  struct Row {
    const char* name;
    std::function<void()> arrange;
    QuitStopKind kind;
    bool facts;
  } rows[] = {
      {"signing fails", [this] { key.sign_fails = true; }, QuitStopKind::unsealed, true},
      {"the capture stop fails", [this] { capture.stop_result = 4; }, QuitStopKind::not_stopped,
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    row.arrange();
    const fs::path take = start();
    steady += std::chrono::seconds(3);
    EXPECT_EQ(commands().stop_for_quit(), (QuitStop{row.kind, take.string()}));
    EXPECT_TRUE(fs::exists(take));
    EXPECT_EQ(fs::exists(take_facts_path(take)), row.facts);
    if (row.facts) {
      EXPECT_EQ(read_take_facts(take), (TakeFacts{3, "clear", false}));
    }
    EXPECT_FALSE(fs::exists(seal_of(take)));
    // The application ends next, whatever the stop left in the state.
    if (const auto held = state.held()) state.clear(held->ticket);
    key.sign_fails = false;
    capture.stop_result = 0;
    ++clock;
  }
}

TEST_F(RecordingQuit, FactsThatCannotBeWrittenAreNamedWithWhatTheyHeld) {
  const fs::path take = start();
  fs::create_directories(take_facts_path(take));
  steady += std::chrono::seconds(7);
  EXPECT_EQ(commands().stop_for_quit(),
            (QuitStop{QuitStopKind::kept, take.string(), TakeFacts{7, "clear", false}}));
  EXPECT_EQ(tavrin::seal::read_seal(seal_of(take))->seconds, 7u);
  EXPECT_EQ(commands().list_takes(std::nullopt).value().front().seconds, 7u);
}

TEST_F(RecordingQuit, WaitsForTheStopUnderWayAndStopsTheLibraryWhenIdle) {
  // Idle: the library is told to stop all the same, and nothing is written.
  EXPECT_EQ(commands().stop_for_quit(), QuitStop{});
  EXPECT_EQ(capture.recorded(), std::vector<std::string>{"stop"});

  // A quit during the page's stop stops nothing itself: it waits until that stop has kept the
  // take with the page's seconds.
  const fs::path take = start();
  steady += std::chrono::seconds(30);
  capture.calls.clear();
  std::optional<QuitStop> quit;
  bool sealed_when_quit_ended = false;
  std::jthread quitting;
  capture.during_stop = [&] {
    capture.during_stop = nullptr;
    quitting = std::jthread([&] {
      quit = commands().stop_for_quit();
      sealed_when_quit_ended = fs::exists(seal_of(take));
    });
  };
  EXPECT_EQ(commands().stop_recording(4), (StoppedTake{take.string()}));
  quitting.join();
  EXPECT_EQ(quit, (QuitStop{QuitStopKind::kept, take.string()}));
  EXPECT_TRUE(sealed_when_quit_ended);
  const auto calls = capture.recorded();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "stop"), 1);
  EXPECT_EQ(read_take_facts(take)->seconds, 4u);
  EXPECT_EQ(tavrin::seal::read_seal(seal_of(take))->seconds, 4u);
}

TEST_F(RecordingQuit, AStopUnderWayIsWaitedForOnlyUpToTheBound) {
  quit_seal_bound = std::chrono::milliseconds(300);
  const fs::path take = start();
  // The page's stop seals for as long as the test holds its signature.
  PageStopHeldAtSignature page(key, commands());
  const auto began = std::chrono::steady_clock::now();
  const QuitStop quit = commands().stop_for_quit();
  const auto waited = std::chrono::steady_clock::now() - began;
  EXPECT_EQ(waitless(quit), (QuitStop{QuitStopKind::stop_late, take.string()}));
  EXPECT_GE(waited, quit_seal_bound);
  EXPECT_GE(quit.waited, quit_seal_bound);
  EXPECT_LE(quit.waited, waited);
  EXPECT_LT(waited, std::chrono::seconds(5));
  // The take stays as the stop has got it so far: its facts are written, its seal not yet.
  EXPECT_EQ(read_take_facts(take)->seconds, 4u);
  EXPECT_FALSE(fs::exists(seal_of(take)));
}

// The page's window is gone once the quit has begun: the quit says what the page's Stop, which it
// waited for, did with the take, as it says what its own stop does.
TEST_F(RecordingQuit, SaysWhatThePageStopItWaitedForKept) {
  struct Row {
    const char* name;
    std::function<void(const fs::path&)> arrange;
    QuitStopKind kind;
    bool facts_lost;
  } rows[] = {
      {"facts that cannot be written",
       [](const fs::path& take) { fs::create_directories(take_facts_path(take)); },
       QuitStopKind::kept, true},
      {"a seal that cannot be made", [this](const fs::path&) { key.sign_fails = true; },
       QuitStopKind::unsealed, false},
      {"neither",
       [this](const fs::path& take) {
         fs::create_directories(take_facts_path(take));
         key.sign_fails = true;
       },
       QuitStopKind::unsealed, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path take = start();
    row.arrange(take);
    std::optional<QuitStop> quit;
    std::jthread quitting;
    capture.during_stop = [&] {
      capture.during_stop = nullptr;
      quitting = std::jthread([&] { quit = commands().stop_for_quit(); });
    };
    (void)commands().stop_recording(4);
    quitting.join();
    const std::optional<TakeFacts> lost =
        row.facts_lost ? std::optional(TakeFacts{4, "clear", false}) : std::nullopt;
    EXPECT_EQ(quit, (QuitStop{row.kind, take.string(), lost}));
    key.sign_fails = false;
    ++clock;
  }
}

// A quit right after the page's Stop ended hides the page before its warning could be read.
TEST_F(RecordingQuit, SpeaksForAPageStopThatHasJustEnded) {
  const fs::path take = start();
  fs::create_directories(take_facts_path(take));
  ASSERT_TRUE(commands().stop_recording(4));
  steady += kQuitSpeaksForStopWithin;
  EXPECT_EQ(commands().stop_for_quit(),
            (QuitStop{QuitStopKind::kept, take.string(), TakeFacts{4, "clear", false}}));
  // Longer ago, its page had the time to say it.
  steady += std::chrono::seconds(1);
  EXPECT_EQ(commands().stop_for_quit(), QuitStop{});
}

TEST_F(RecordingQuit, APageStopPastTheBoundStillNamesTheFactsItLost) {
  quit_seal_bound = std::chrono::milliseconds(300);
  const fs::path take = start();
  fs::create_directories(take_facts_path(take));
  PageStopHeldAtSignature page(key, commands());
  EXPECT_EQ(waitless(commands().stop_for_quit()),
            (QuitStop{QuitStopKind::stop_late, take.string(), TakeFacts{4, "clear", false}}));
}

// A capture library that never returns from its stop (a display that no longer answers) holds
// neither the quit's own stop nor its wait for a page's Stop past the capture bound.
TEST_F(RecordingQuit, ACaptureStopThatNeverReturnsHoldsTheQuitOnlyUpToItsBound) {
  quit_capture_bound = std::chrono::milliseconds(300);
  for (const bool page_stops : {false, true}) {
    SCOPED_TRACE(page_stops ? "the page's Stop" : "the quit's own stop");
    const fs::path take = start();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> stopping;
    capture.during_stop = [&] {
      capture.during_stop = nullptr;
      stopping.set_value();
      released.wait();
    };
    std::jthread page;
    if (page_stops) {
      page = std::jthread([&] { (void)commands().stop_recording(4); });
      stopping.get_future().wait();
    }
    const auto began = std::chrono::steady_clock::now();
    const QuitStop quit = commands().stop_for_quit();
    const auto waited = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(waitless(quit), (QuitStop{QuitStopKind::capture_late, take.string()}));
    EXPECT_GE(waited, quit_capture_bound);
    EXPECT_GE(quit.waited, quit_capture_bound);
    EXPECT_LE(quit.waited, waited);
    EXPECT_LT(waited, std::chrono::seconds(5));
    // The take stays as the capture left it: no facts, no seal.
    EXPECT_FALSE(fs::exists(take_facts_path(take)));
    EXPECT_FALSE(fs::exists(seal_of(take)));
    // The capture library returns after all; whichever stop called it keeps the take on.
    release.set_value();
    page = {};
    if (!page_stops) {
      ASSERT_TRUE(state.held());
      while (state.stop_stage(state.held()->ticket) != StopStage::keeping) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      state.clear(state.held()->ticket);
    }
    ++clock;
  }
}

// A page's Stop whose capture stop fails late leaves the quit only what is left of its one bound
// for its own capture stop, also when that one never returns.
TEST_F(RecordingQuit, APageStopThatFailsLeavesTheQuitOnlyTheRestOfItsBound) {
  using Clock = std::chrono::steady_clock;
  quit_capture_bound = std::chrono::milliseconds(1000);
  const fs::path take = start();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> page_stopping;
  std::optional<Clock::time_point> own_stop_began;
  // The page's capture stop fails after most of the bound; the quit's own never returns.
  capture.during_stop = [&] {
    capture.during_stop = [&] {
      capture.during_stop = nullptr;
      own_stop_began = Clock::now();
      released.wait();
    };
    page_stopping.set_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    capture.stop_result = 4;
  };
  std::jthread page([&] { EXPECT_FALSE(commands().stop_recording(4)); });
  page_stopping.get_future().wait();

  const auto began = Clock::now();
  const QuitStop quit = commands().stop_for_quit();
  const auto ended = Clock::now();
  release.set_value();
  page = {};

  EXPECT_EQ(waitless(quit), (QuitStop{QuitStopKind::capture_late, take.string()}));
  ASSERT_TRUE(own_stop_began);
  // The quit's own stop began after the page's failed, and was given only the rest of the bound,
  // not a bound of its own.
  EXPECT_LT(ended - *own_stop_began, quit_capture_bound / 2);
  EXPECT_LT(ended - began, quit_capture_bound * 3 / 2);
  // It says how long it waited, from its start.
  EXPECT_GE(quit.waited, quit_capture_bound);
  EXPECT_LE(quit.waited, ended - began);
}

// What the quit waits on is told as it goes (a second interrupt says how it leaves the take), for
// its own stop and for a page's Stop it waits for.
TEST_F(RecordingQuit, TellsWhatItWaitsOnAsItGoes) {
  using Told = std::vector<std::pair<std::string, StopStage>>;
  for (const bool page_stops : {false, true}) {
    SCOPED_TRACE(page_stops ? "the page's Stop" : "the quit's own stop");
    const std::string take = start().string();
    std::mutex lock;
    Told told;
    const QuitWatch watch = [&](const std::string& path, StopStage stage) {
      const std::lock_guard guard(lock);
      told.emplace_back(path, stage);
    };
    std::jthread quitting;
    if (page_stops) {
      // The quit begins while the page's capture stop runs, and sees it finish and keep the take.
      capture.during_stop = [&] {
        capture.during_stop = nullptr;
        quitting = std::jthread([&] { (void)commands().stop_for_quit(watch); });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
      };
      key.during_sign = [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); };
      ASSERT_TRUE(commands().stop_recording(4));
      quitting = {};
    } else {
      (void)commands().stop_for_quit(watch);
    }
    EXPECT_EQ(
        told,
        (Told{{take, StopStage::capturing}, {take, StopStage::keeping}, {"", StopStage::gone}}));
    key.during_sign = nullptr;
    ++clock;
  }
}

// With no take stored (no command has run) the quit still tells the capture library to stop, and
// waits for it only up to its bound.
std::promise<void>* g_library_release = nullptr;
std::atomic<int> g_library_stops_returned{0};

std::int32_t held_library_stop() {
  if (g_library_release) g_library_release->get_future().wait();
  ++g_library_stops_returned;
  return 0;
}

TEST(RecordingQuitWithoutCommands, TheCaptureLibrarysStopIsBounded) {
  CaptureApi api;
  api.capture_stop = &held_library_stop;
  EXPECT_TRUE(stop_capture_library_within(api, std::chrono::seconds(60)));
  EXPECT_EQ(g_library_stops_returned, 1);

  std::promise<void> release;
  g_library_release = &release;
  const auto began = std::chrono::steady_clock::now();
  EXPECT_FALSE(stop_capture_library_within(api, std::chrono::milliseconds(200)));
  EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(200));
  // The call is still under way when the quit goes on.
  EXPECT_EQ(g_library_stops_returned, 1);
  release.set_value();
  while (g_library_stops_returned < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  g_library_release = nullptr;
}

}  // namespace
