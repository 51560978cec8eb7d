// The application's commands: the readers of structured arguments, and what the registered
// bodies answer over their domain modules (fakes of the capture library and of the desktop).
#include "shell/commands.h"

#include <gtest/gtest.h>

#include <mutex>
#include <tuple>

#include "permissions/tests/permissions_fakes.h"
#include "recording/stopped_clips.h"
#include "recording/tests/recording_fakes.h"
#include "shell/dispatch/tests/dispatch_harness.h"
#include "tavrin/test_support/temp_folder.h"

namespace tavrin::shell {
namespace {

using namespace tavrin::shell::testing;
using Takes = std::vector<sync::ProcessTake>;

// Runs a registered command's body here, whatever its mode, and gives what it came to.
Outcome run(const CommandRegistry& registry, const std::string& name,
            std::string_view args = "{}") {
  // Finds the registration by name; a name that was never registered comes back as a refusal
  // reading "no command <name>", so a misspelt command fails its expectation instead of crashing
  // the test.
  const Registration* command = registry.find(name);
  if (!command) return std::unexpected("no command " + name);
  // The call carries the parsed arguments, the window label "main" and a default resolver. prepare
  // reads the arguments, so a reading error returns at the next check before any body runs; the
  // body is then called right here, on this thread, whatever Mode it was registered with.
  const desktop::Invoke call{name, payload(args), "main", desktop::Resolver()};
  auto body = command->prepare(call);
  if (!body) return std::unexpected(body.error());
  return (*body)();
}

// An answer is an optional Json, so answered(nullptr) is a present JSON null, the shape the
// commands use for "done, nothing to say".
Outcome answered(Json value) {
  return std::optional<Json>(std::move(value));
}

// Builds the refusal from its text alone, with no kind given; the two-argument form also names a
// kind such as "window_gone", and the comparisons include it.
Outcome refused(std::string_view text) {
  return std::unexpected(std::string(text));
}

Outcome refused(std::string_view text, std::string_view kind) {
  return std::unexpected(CommandError(std::string(text), std::string(kind)));
}

// ---- The status-item menu model ----

const std::string kArtworkA = "0c8f2a4e-6b1d-4f7a-9e3c-5d2b8a1f0e47";
// Upper-case hex, unlike kArtworkA; the expected model at 172 shows the reader keeps ids exactly
// as written.
const std::string kArtworkB = "9A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D";

// Unknown members at every level ("extra" in recording, "future" in the model) are skipped. The
// artwork id "x" shows that ids are not checked to be UUIDs.
TEST(CompositeArguments, TrayModelReadsEveryMemberAndIgnoresUnknownOnes) {
  const auto body = payload(R"({"model":{
      "recording":{"title":"Harbour","detail":"Clip 2 · Krita","paused":true,"extra":1},
      "resume":{"id":")" + kArtworkA +
                            R"(","title":"Harbour"},
      "selectedId":")" + kArtworkB +
                            R"(",
      "artworks":[{"id":")" +
                            kArtworkA + R"(","title":"Harbour"},{"id":"x","title":"Odd"}],
      "notes":["Uploading Harbour","Waiting to upload Dunes"],
      "retry":[{"id":")" + kArtworkB +
                            R"(","title":"Dunes"}],
      "future":{"anything":[1,2]}}})");
  // The reader is named after its command so that failure messages can name it; composite reads
  // the key "model" with read_tray_model and records the first failure in the reader rather than
  // throwing.
  ArgReader in("set_tray_menu", body);
  const TrayModel model = in.composite<TrayModel>("model", read_tray_model);
  // ASSERT rather than EXPECT, so the failure text is printed and the comparison is skipped when
  // reading failed.
  ASSERT_FALSE(in.failed()) << in.failure();
  const TrayModel expected{
      .recording = TrayRecording{"Harbour", "Clip 2 · Krita", true},
      .resume = TrayArtwork{kArtworkA, "Harbour"},
      .selected_id = kArtworkB,
      .artworks = {{kArtworkA, "Harbour"}, {"x", "Odd"}},
      .notes = {"Uploading Harbour", "Waiting to upload Dunes"},
      .retry = {{kArtworkB, "Dunes"}},
  };
  EXPECT_EQ(model, expected);
}

TEST(CompositeArguments, TrayModelAbsentMembersAreNoneOrEmpty) {
  // An empty model and one whose optional members are explicit nulls both give the default model.
  // Arrays differ: a null for artworks is an error (see the cases below), so absence and null are
  // the same only for the optional members.
  for (const char* text :
       {R"({"model":{}})", R"({"model":{"recording":null,"resume":null,"selectedId":null}})"}) {
    const auto body = payload(text);
    ArgReader in("set_tray_menu", body);
    EXPECT_EQ(in.composite<TrayModel>("model", read_tray_model), TrayModel{}) << text;
    EXPECT_FALSE(in.failed()) << in.failure();
  }
}

TEST(CompositeArguments, TrayModelMismatchesNameTheMember) {
  // Errors inside the value carry this prefix. A missing key and a bytes payload use their own
  // wording with no prefix, as the first and last cases show.
  const std::string prefix = "invalid args `model` for command `set_tray_menu`: ";
  // Locations use dotted members and [i] indices, for example model.artworks[1].title. The found
  // part prints numbers as their value (7, 3) and other values by kind ("a string", "null", "an
  // array").
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({})", "command set_tray_menu missing required key model"},
      {R"({"model":null})", prefix + "expected an object, found null"},
      {R"({"model":[]})", prefix + "expected an object, found an array"},
      {R"({"model":{"recording":{"title":"T","paused":false}}})",
       prefix + "missing required member model.recording.detail"},
      {R"({"model":{"recording":{"title":"T","detail":"","paused":"no"}}})",
       prefix + "expected true or false at model.recording.paused, found a string"},
      {R"({"model":{"recording":"T"}})",
       prefix + "expected an object at model.recording, found a string"},
      {R"({"model":{"resume":{"id":null,"title":"T"}}})",
       prefix + "expected a string at model.resume.id, found null"},
      {R"({"model":{"selectedId":7}})", prefix + "expected a string at model.selectedId, found 7"},
      {R"({"model":{"artworks":null}})",
       prefix + "expected an array at model.artworks, found null"},
      {R"({"model":{"artworks":[{"id":"a","title":"A"},{"id":"b"}]}})",
       prefix + "missing required member model.artworks[1].title"},
      {R"({"model":{"notes":["ok",3]}})", prefix + "expected a string at model.notes[1], found 3"},
      {R"({"model":{"retry":{}}})", prefix + "expected an array at model.retry, found an object"},
      {"<bytes>",
       "command set_tray_menu expected a value for key model but the IPC call used a bytes "
       "payload"},
  };
  // Each case gets a fresh reader over its own payload; only the failure text is compared and the
  // value returned at 221 is discarded.
  for (const auto& [text, expected] : cases) {
    const auto body = payload(text);
    ArgReader in("set_tray_menu", body);
    in.composite<TrayModel>("model", read_tray_model);
    EXPECT_EQ(in.failure(), expected) << text;
  }
}

// ---- The takes of an upload ----

TEST(CompositeArguments, ProcessTakesReadInOrder) {
  // Both forms of a take, in one list: an object (other members ignored) and an array of three.
  const auto body = payload(
      R"({"takes":[{"name":"1718000000000.mp4","recordedAt":1718000000000,"seconds":95,"x":0},
                   ["b.mp4",0,18446744073709551615],
                   {"seconds":3,"name":"c.mp4","recordedAt":7}]})");
  // The object form ignores unknown members ("x") and its members may come in any order (c.mp4
  // lists seconds first). The array form is positional, [name, recordedAt, seconds].
  // 18446744073709551615, the top of the range the error messages name, is accepted.
  ArgReader in("upload_process", body);
  const auto takes = in.composite<Takes>("takes", read_process_takes);
  ASSERT_FALSE(in.failed()) << in.failure();
  // Expected takes list name, recordedAt and seconds in that order, so {"c.mp4", 7, 3} is
  // recordedAt 7 and seconds 3.
  const Takes expected = {{"1718000000000.mp4", 1718000000000u, 95},
                          {"b.mp4", 0, 18446744073709551615u},
                          {"c.mp4", 7, 3}};
  EXPECT_EQ(takes, expected);

  // An empty list reads as no takes and is not a failure.
  const auto empty = payload(R"({"takes":[]})");
  ArgReader none("upload_process", empty);
  EXPECT_TRUE(none.composite<Takes>("takes", read_process_takes).empty());
  EXPECT_FALSE(none.failed());
}

// Integers must be whole and non-negative: strings, null, negatives and any fraction or exponent
// are refused, even 1.0. The array form must have exactly three values, and the error counts how
// many it found.
TEST(CompositeArguments, ProcessTakeMismatchesNameTheElement) {
  const std::string prefix = "invalid args `takes` for command `upload_process`: ";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({})", "command upload_process missing required key takes"},
      {R"({"takes":null})", prefix + "expected an array, found null"},
      {R"({"takes":{"name":"a"}})", prefix + "expected an array, found an object"},
      {R"({"takes":[null]})", prefix + "expected an object or an array at takes[0], found null"},
      {R"({"takes":["1.mp4"]})",
       prefix + "expected an object or an array at takes[0], found a string"},
      // The array form: exactly three values, each of its member's type.
      {R"({"takes":[["1.mp4",1]]})",
       prefix + "expected an array of 3 values [name, recordedAt, seconds] at takes[0], found 2 "
                "values"},
      {R"({"takes":[["1.mp4",1,2],["2.mp4",1,2,3]]})",
       prefix + "expected an array of 3 values [name, recordedAt, seconds] at takes[1], found 4 "
                "values"},
      {R"({"takes":[[]]})",
       prefix + "expected an array of 3 values [name, recordedAt, seconds] at takes[0], found 0 "
                "values"},
      {R"({"takes":[[1,"1.mp4",2]]})", prefix + "expected a string at takes[0][0], found 1"},
      {R"({"takes":[["1.mp4","5",2]]})",
       prefix +
           "expected an integer from 0 to 18446744073709551615 at takes[0][1], found a string"},
      {R"({"takes":[["1.mp4",5,2.5]]})",
       prefix + "expected an integer from 0 to 18446744073709551615 at takes[0][2], found a number "
                "with a fraction or exponent"},
      {R"({"takes":[["1.mp4",-1,2]]})",
       prefix + "expected an integer from 0 to 18446744073709551615 at takes[0][1], found -1"},
      {R"({"takes":[["1.mp4",5,null]]})",
       prefix + "expected an integer from 0 to 18446744073709551615 at takes[0][2], found null"},
      {R"({"takes":[{"name":"a","recordedAt":1}]})",
       prefix + "missing required member takes[0].seconds"},
      {R"({"takes":[{"name":"a","recordedAt":1,"seconds":1},{"name":"b","recordedAt":1.0,"seconds":1}]})",
       prefix +
           "expected an integer from 0 to 18446744073709551615 at takes[1].recordedAt, found a "
           "number with a fraction or exponent"},
      {R"({"takes":[{"name":"a","recordedAt":1,"seconds":-5}]})",
       prefix + "expected an integer from 0 to 18446744073709551615 at takes[0].seconds, found -5"},
      {R"({"takes":[{"name":5,"recordedAt":1,"seconds":1}]})",
       prefix + "expected a string at takes[0].name, found 5"},
  };
  // Same pattern as the tray cases: a fresh reader each time, and only the first failure's text is
  // checked.
  for (const auto& [text, expected] : cases) {
    const auto body = payload(text);
    ArgReader in("upload_process", body);
    in.composite<Takes>("takes", read_process_takes);
    EXPECT_EQ(in.failure(), expected) << text;
  }
}

// ---- Commands with several arguments --------------------------------------------------------

// Their readers as the application registers them, with the bodies each test gives.
struct ReadingBodies {
  // Each body starts empty; each test sets only the bodies of the commands it calls, and the
  // bodies record what reached them.
  std::function<Answer(const recording::StartRecordingArgs&)> start_recording;
  std::function<Answer(const recording::SetRecordingPausedArgs&)> set_recording_paused;
  std::function<Answer(const OpenChooserArgs&)> open_chooser;
  std::function<Answer(const sync::UploadProcessArgs&)> upload_process;
};

// Overrides the fixture's registry() with the four commands, each added with the application's own
// argument reader and mode and bound to a member of bodies; answer and invoke then go through the
// fixture.
class CommandReading : public DispatchFixture {
 protected:
  CommandRegistry registry() override {
    CommandRegistry r;
    r.add("start_recording", Mode::sync, read_start_recording_args, bodies.start_recording);
    r.add("set_recording_paused", Mode::sync, read_set_recording_paused_args,
          bodies.set_recording_paused);
    // open_chooser is registered as a task, which is why the test at 411 can see invoke return
    // before its arguments are read.
    r.add("open_chooser", Mode::task, read_open_chooser_args, bodies.open_chooser);
    r.add("upload_process", Mode::blocking, read_upload_process_args, bodies.upload_process);
    return r;
  }
  ReadingBodies bodies;
};

// A full, valid start_recording payload with one member replaced or removed.
std::string start_payload(const std::string& key, const std::string& replacement) {
  // Every key is valid here. startedAt is negative, which the signed field accepts, and
  // unknownExtra shows that extra keys are ignored.
  Json args = Json::parse(R"({"artworkId":"a","windowId":77,"microphone":true,
      "systemAudio":false,"showsCursor":true,"quality":"high","title":"Harbour","source":"Krita",
      "shot":"s","take":3,"startedAt":-12,"unknownExtra":{"ignored":true}})");
  // "<absent>" removes the key; an empty key leaves the payload whole. Any other replacement is
  // parsed as JSON, so a string must be quoted, as in "\"yes\"".
  if (replacement == "<absent>") {
    args.erase(key);
  } else if (!key.empty()) {
    args[key] = Json::parse(replacement);
  }
  return args.dump();
}

TEST_F(CommandReading, StartRecordingReadsEveryArgumentInOrder) {
  std::vector<recording::StartRecordingArgs> started;
  bodies.start_recording = [&](const recording::StartRecordingArgs& args) {
    started.push_back(args);
    return Answer("/takes/1.mp4");
  };
  // The same payload read through the dispatcher: the body's answer comes back as the JSON string
  // of the take's path.
  EXPECT_EQ(answer("start_recording", start_payload("", "")), value(R"("/takes/1.mp4")"));
  ASSERT_EQ(started.size(), 1u);
  const recording::StartRecordingArgs& a = started[0];
  EXPECT_EQ(a.artwork_id, "a");
  EXPECT_EQ(a.window_id, 77u);
  EXPECT_TRUE(a.microphone);
  EXPECT_FALSE(a.system_audio);
  EXPECT_TRUE(a.shows_cursor);
  EXPECT_EQ(a.quality, "high");
  EXPECT_EQ(a.title, "Harbour");
  EXPECT_EQ(a.source, "Krita");
  EXPECT_EQ(a.shot, "s");
  EXPECT_EQ(a.take, 3u);
  // Negative start times pass through unchanged.
  EXPECT_EQ(a.started_at, -12);

  // Without `shot` the start is valid and passes none.
  EXPECT_EQ(answer("start_recording", start_payload("shot", "<absent>")),
            value(R"("/takes/1.mp4")"));
  ASSERT_EQ(started.size(), 2u);
  // shot is the only optional member here: when it is absent the body gets nullopt, while removing
  // take is refused (see the next test).
  EXPECT_EQ(started[1].shot, std::nullopt);
}

TEST_F(CommandReading, StartRecordingArgumentErrorsNeverReachTheBody) {
  int starts = 0;
  bodies.start_recording = [&](const recording::StartRecordingArgs&) {
    ++starts;
    return Answer("/takes/1.mp4");
  };
  // windowId and take share the range 0 to 4294967295. 4294967296 is one past its top, and 3.0 is
  // refused for its decimal point even though its value is whole.
  const std::string window_id =
      "invalid args `windowId` for command `start_recording`: expected an integer from 0 to "
      "4294967295, found ";
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"windowId", "4294967296", window_id + "4294967296"},
      {"windowId", "-1", window_id + "-1"},
      {"windowId", "3.0", window_id + "a number with a fraction or exponent"},
      {"take", "<absent>", "command start_recording missing required key take"},
      {"take", "null",
       "invalid args `take` for command `start_recording`: expected an integer from 0 to "
       "4294967295, found null"},
      {"microphone", "\"yes\"",
       "invalid args `microphone` for command `start_recording`: expected true or false, found a "
       "string"},
  };
  for (const auto& [key, replacement, text] : cases) {
    EXPECT_EQ(answer("start_recording", start_payload(key, replacement)), error(text))
        << key << " = " << replacement;
  }
  // With several bad keys the first in reading order wins.
  EXPECT_EQ(answer("start_recording", R"({"take":null,"windowId":-1})"),
            error("command start_recording missing required key artworkId"));
  // None of the refused payloads above reached the body.
  EXPECT_EQ(starts, 0);
}

TEST_F(CommandReading, SetRecordingPausedTakesAnOptionalPauseTime) {
  std::vector<recording::SetRecordingPausedArgs> calls;
  bodies.set_recording_paused = [&](const recording::SetRecordingPausedArgs& args) {
    calls.push_back(args);
    return Answer(Json(nullptr));
  };
  // pausedAt is optional. pausedMs may be negative (-1 is accepted), and an explicit null pausedAt
  // reads the same as an absent one.
  EXPECT_EQ(answer("set_recording_paused", R"({"paused":true,"pausedMs":1500})"), value("null"));
  EXPECT_EQ(answer("set_recording_paused", R"({"paused":false,"pausedMs":0,"pausedAt":null})"),
            value("null"));
  EXPECT_EQ(answer("set_recording_paused", R"({"paused":true,"pausedMs":-1,"pausedAt":99})"),
            value("null"));
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].paused_at, std::nullopt);
  EXPECT_EQ(calls[0].paused_ms, 1500);
  EXPECT_EQ(calls[1].paused_at, std::nullopt);
  EXPECT_EQ(calls[2].paused_at, 99);
}

TEST_F(CommandReading, AsyncCommandReturnsAtOnceAndAnswersItsArgumentErrorFromItsTask) {
  bool opened = false;
  bodies.open_chooser = [&](const OpenChooserArgs&) {
    opened = true;
    return Answer(Json(nullptr));
  };
  // Holds the dispatcher's only worker, so the task queued by invoke cannot start until open() is
  // called.
  auto worker = occupy_worker();
  Probe probe;
  // The only worker is busy, so nothing about the call can have run when invoke_handler returns.
  ASSERT_TRUE(invoke(probe, "open_chooser", R"({"artworkId":"a","title":7})"));
  // Nothing has answered yet, so the argument error below was not produced inside invoke itself.
  EXPECT_EQ(probe.count(), 0u);
  worker->open();
  // Once the worker is free, the task reads the arguments and answers the error for title. opened
  // stays false because the body never runs.
  EXPECT_EQ(probe.wait(),
            error("invalid args `title` for command `open_chooser`: expected a string, found 7"));
  EXPECT_FALSE(opened);
}

TEST_F(CommandReading, OpenChooserReadsItsOptionalArguments) {
  std::optional<OpenChooserArgs> got;
  bodies.open_chooser = [&](const OpenChooserArgs& args) {
    got = args;
    return Answer(Json(nullptr));
  };
  EXPECT_EQ(answer("open_chooser", R"({"artworkId":"a","title":"T","rememberedApp":null,
                                       "rememberedTitle":"Canvas","select":true})"),
            value("null"));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->artwork_id, "a");
  EXPECT_EQ(got->title, "T");
  // A null rememberedApp reads as none, like an absent one.
  EXPECT_EQ(got->remembered_app, std::nullopt);
  EXPECT_EQ(got->remembered_title, "Canvas");
  EXPECT_EQ(got->select, true);
}

TEST_F(CommandReading, UploadProcessReadsItsTakes) {
  std::optional<sync::UploadProcessArgs> got;
  bodies.upload_process = [&](const sync::UploadProcessArgs& args) {
    got = args;
    return Answer(Json(nullptr));
  };
  // minutes is signed (-2 is accepted), and takes in both forms may be mixed in one list.
  EXPECT_EQ(answer("upload_process", R"({"path":"/p","url":"https://u","token":"t",
      "minutes":-2,"takes":[{"name":"1.mp4","recordedAt":5,"seconds":6},["2.mp4",7,8]]})"),
            value("null"));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->minutes, -2);
  EXPECT_EQ(got->takes, (Takes{{"1.mp4", 5, 6}, {"2.mp4", 7, 8}}));
}

// ---- What the registered bodies answer -------------------------------------------------------

using RecordingCommandsTest = tavrin::recording::testing::CommandsTest;

TEST_F(RecordingCommandsTest, AGoneWindowAnUnsealedTakeAndAnEmptyTakeAnswerTheirKind) {
  CommandRegistry registry;
  // The recording commands run over this fixture's commands(); capture.start_result decides what
  // the next start returns.
  register_recording_commands(registry, commands());
  const std::string start = R"({"artworkId":"0f8fad5b-d9cb-469f-a165-70867728950e","windowId":7,
      "microphone":false,"systemAudio":false,"showsCursor":true,"quality":"normal",
      "title":"T","source":"S","shot":null,"take":1,"startedAt":1})";
  // A gone window is refused with the kind "window_gone", while busy at 472 is refused with text
  // only.
  capture.start_result = TAVRIN_WINDOW_GONE;
  EXPECT_EQ(run(registry, "start_recording", start),
            refused(recording::kWindowGoneText, "window_gone"));
  capture.start_result = TAVRIN_BUSY;
  EXPECT_EQ(run(registry, "start_recording", start), refused(recording::kAlreadyRecordingText));

  capture.start_result = 0;
  ASSERT_TRUE(run(registry, "start_recording", start));
  // With no app-data folder the seal cannot be written, so the stop is refused as "not_sealed".
  // The second stop finds no recording, which shows the failed stop still ended it.
  folders.app_data.reset();  // no seal can be written
  EXPECT_EQ(run(registry, "stop_recording", R"({"seconds":2})"),
            refused(recording::kCouldNotSealText, "not_sealed"));
  EXPECT_EQ(run(registry, "stop_recording", R"({"seconds":2})"),
            refused(recording::kNotRecordingText));

  // A finished movie without a track: the window never changed while it recorded.
  using namespace std::string_literals;
  // The test's own comment describes these bytes; the stop after the next start reads the finished
  // take and refuses it as "empty_take".
  capture.take_bytes =
      "\0\0\0\x10"
      "ftypisom\0\0\x02\0"
      "\0\0\0\x08mdat"
      "\0\0\0\x08moov"s;
  ASSERT_TRUE(run(registry, "start_recording", start));
  EXPECT_EQ(run(registry, "stop_recording", R"({"seconds":2})"),
            refused(recording::kEmptyTakeText, "empty_take"));
}

TEST_F(RecordingCommandsTest, RegisteredCommandsAnswerJson) {
  CommandRegistry registry;
  register_recording_commands(registry, commands());
  const std::string start = R"({"artworkId":"0f8fad5b-d9cb-469f-a165-70867728950e","windowId":7,
      "microphone":true,"systemAudio":false,"showsCursor":true,"quality":"normal",
      "title":"Sunset study","source":"Krita - sunset.kra","shot":"data:image/png;base64,AAAA",
      "take":3,"startedAt":1712345670000})";
  // Before any start, current_recording answers JSON null rather than refusing.
  EXPECT_EQ(run(registry, "current_recording"), answered(nullptr));
  EXPECT_EQ(run(registry, "start_recording", start),
            answered(take_at(tavrin::recording::testing::kClock).string()));
  const Outcome current = run(registry, "current_recording");
  ASSERT_TRUE(current && *current);
  // The current recording reports the take number that the start passed in.
  EXPECT_EQ((*current)->at("take"), Json(3));
  EXPECT_EQ(run(registry, "set_recording_paused", R"({"paused":true,"pausedMs":5,"pausedAt":6})"),
            answered(nullptr));
  EXPECT_EQ(run(registry, "start_recording", start), refused(recording::kAlreadyRecordingText));
  // A stop answers both the path and a warning, with the warning null when there is none. After
  // it, discard_recording finds nothing to discard.
  EXPECT_EQ(run(registry, "stop_recording", R"({"seconds":2})"),
            answered(Json{{"path", take_at(tavrin::recording::testing::kClock).string()},
                          {"warning", nullptr}}));
  EXPECT_EQ(run(registry, "discard_recording"), refused(recording::kNotRecordingText));
  const Outcome listed = run(registry, "list_takes");
  ASSERT_TRUE(listed && *listed);
  EXPECT_EQ((*listed)->size(), 1u);
  // A list for an unknown artwork is refused, not answered with an empty list.
  EXPECT_EQ(run(registry, "list_takes", R"({"artworkId":"nope"})"),
            refused(library::kArtworkNotFoundText));
}

// Paths are bytes: under videos folders whose names are not UTF-8, or hold U+FFFD themselves
// beside the bytes that a lossy reading would turn into it, a take is recorded, listed and
// removed by the path the page is given, and that path names no other take.
TEST_F(RecordingCommandsTest, TakesUnderFoldersWhoseNamesAreNotUtf8AreListedAndRemovedByTheirPath) {
  const std::string names[] = {
      "V\xff\xfe",
      "V\xff",
      "V\xef\xbf\xbd",  // U+FFFD, which "V\xff" read lossily would name
      "V\xef\xbf\xbd"
      "FF",  // U+FFFD and the digits of the byte it escapes
      "V\xef\xbf\xbd\xef\xbf\xbd",
      "Vid\xc3\xa9os \xe2\x98\x80",
      "V\xe2\x82",  // a character cut short
  };
  // Registers both sets of commands, so list_takes and remove_take see the takes the recording
  // commands made.
  CommandRegistry registry;
  register_recording_commands(registry, commands());
  register_library_commands(registry, commands().library(), {}, recording::PreviewApi{});
  const std::string start = R"({"artworkId":"0f8fad5b-d9cb-469f-a165-70867728950e","windowId":7,
      "microphone":false,"systemAudio":false,"showsCursor":true,"quality":"normal",
      "title":"T","source":"S","shot":null,"take":1,"startedAt":1})";
  // A take in each folder, recorded by the commands, each named by the page's text of its path.
  std::vector<std::pair<std::filesystem::path, std::string>> takes;
  for (const std::string& name : names) {
    SCOPED_TRACE(::testing::PrintToString(name));
    // Each take is made under its own videos folder, and only that folder is current while it is
    // made and listed.
    folders.videos = dir.path() / name;
    // The clock gives the file name, so each step makes a distinct file and a distinct seal.
    ++clock;  // a name of its own, and so a seal of its own
    const Outcome started = run(registry, "start_recording", start);
    ASSERT_TRUE(started && *started);
    const std::string text = (*started)->get<std::string>();
    // Takes are laid out as videos folder / "Tavrin" / artwork id / "<clock>.mp4".
    const std::filesystem::path take = dir.path() / name / "Tavrin" / recording::testing::kArtwork /
                                       (std::to_string(clock) + ".mp4");
    // The start answers library::path_text of the take, the text the page receives and later sends
    // back.
    EXPECT_EQ(text, library::path_text(take));
    EXPECT_TRUE(std::filesystem::exists(take));
    EXPECT_EQ(run(registry, "stop_recording", R"({"seconds":2})"),
              answered(Json{{"path", text}, {"warning", nullptr}}));
    const Outcome listed = run(registry, "list_takes");
    ASSERT_TRUE(listed && *listed);
    // Exactly one take is listed because the videos folder changes with each step.
    ASSERT_EQ((*listed)->size(), 1u);
    EXPECT_EQ((**listed)[0]["path"], text);
    takes.emplace_back(take, text);
  }
  for (std::size_t i = 0; i < takes.size(); ++i) {
    const auto& [take, text] = takes[i];
    SCOPED_TRACE(text);
    // Three parent_path calls climb from the file past the artwork folder and "Tavrin" back to
    // that take's videos folder, which is made current for its removal.
    folders.videos = take.parent_path().parent_path().parent_path();
    EXPECT_EQ(run(registry, "remove_take", Json{{"path", text}}.dump()), answered(nullptr));
    EXPECT_FALSE(std::filesystem::exists(take));
    EXPECT_FALSE(std::filesystem::exists(seal_of(take)));
    // Every later take and its seal must survive, so removing one path's text never matches a
    // different folder's take.
    for (std::size_t j = i + 1; j < takes.size(); ++j) {
      EXPECT_TRUE(std::filesystem::exists(takes[j].first)) << takes[j].second;
      EXPECT_TRUE(std::filesystem::exists(seal_of(takes[j].first))) << takes[j].second;
    }
  }
}

TEST(PermissionCommands, RegisteredCommandsAnswerJson) {
  using namespace tavrin::permissions::testing;
  CommandRegistry registry;
  ScriptedLibrary library;
  // The scripted library's screen_request is set to 1 before the commands are registered; the
  // answers below follow from it.
  library.screen_request = 1;
  register_permission_commands(registry, library);
  EXPECT_EQ(run(registry, "screen_access_granted"), answered(true));
  EXPECT_EQ(run(registry, "input_access_granted"), answered(true));
  // This system has no settings pane to send the user to.
  EXPECT_EQ(run(registry, "request_screen_access"), refused(permissions::kScreenSettingsFailed));
  EXPECT_EQ(run(registry, "request_input_access"), answered(true));
  EXPECT_EQ(run(registry, "open_screen_settings"), refused(permissions::kScreenSettingsFailed));
  // No windows are scripted, so the list is an empty JSON array, not null.
  EXPECT_EQ(run(registry, "list_windows"), answered(Json::array()));
}

TEST(LibraryCommands, RegisteredCommandsAnswerNullOrTheirText) {
  constexpr const char* kId = "0f8fad5b-d9cb-469f-a165-70867728950e";
  tavrin::testing::TempFolder dir;
  library::LibraryContext library;
  // Folders are Videos, an empty second member, the temporary folder itself, and data beneath it.
  library.folders = [&dir] {
    return library::UserFolders{dir.path() / "Videos", {}, dir.path(), dir.path() / "data"};
  };
  const auto take = dir.write(std::filesystem::path("Videos/Tavrin") / kId / "1700000000000.mp4");
  std::vector<std::vector<std::string>> runs;
  const recording::SystemOpener opener{
      .run =
          [&runs](const std::vector<std::string>& argv) -> std::expected<ExitStatus, std::string> {
        runs.push_back(argv);
        return ExitStatus{.code = 0};
      },
      .show_item = [](const std::filesystem::path&) { return true; }};
  CommandRegistry registry;
  register_library_commands(registry, library, opener, recording::PreviewApi{});

  const std::string path = Json{{"path", take.string()}}.dump();
  EXPECT_EQ(run(registry, "open_take", path), answered(nullptr));
  // Opening a take runs the opener exactly once.
  EXPECT_EQ(runs.size(), 1u);
  EXPECT_EQ(run(registry, "reveal_recording", path), answered(nullptr));
  EXPECT_EQ(run(registry, "recording_preview"), answered(nullptr));  // no take in progress
  EXPECT_EQ(run(registry, "remove_take", path), answered(nullptr));
  // A second removal of the same path is refused because the take is already gone.
  EXPECT_EQ(run(registry, "remove_take", path), refused(recording::kCouldNotRemoveTake));
  // A path outside the Videos folder is refused rather than opened.
  EXPECT_EQ(run(registry, "open_take", R"({"path":"/elsewhere.mp4"})"),
            refused(recording::kCouldNotOpenTake));
}

// ---- The stopped clips that wait for their decision ----------------------------------------

class StoppedClipsCommands : public ::testing::Test {
 protected:
  StoppedClipsCommands() {
    library_.folders = [this] {
      return library::UserFolders{dir_.path() / "Videos", {}, dir_.path(), dir_.path() / "data"};
    };
    // The data folder must exist beforehand, or every write would be refused (see 698).
    std::filesystem::create_directories(file().parent_path());
    register_library_commands(registry_, library_, recording::SystemOpener{},
                              recording::PreviewApi{});
  }

  // The file both commands read and write.
  std::filesystem::path file() const { return dir_.path() / "data" / "stopped-clips.json"; }
  Outcome read() { return run(registry_, "read_stopped_clips"); }
  Outcome write(const Json& clips) {
    return run(registry_, "write_stopped_clips", Json{{"clips", clips}}.dump());
  }

  tavrin::testing::TempFolder dir_;
  library::LibraryContext library_;
  CommandRegistry registry_;
};

// Keyed by account, each holding a list of clips; acct-2's empty list must also survive the round
// trip.
const Json kClips = Json::parse(R"({"acct-1":[{"artworkId":"a","title":"Fox","take":2,"seconds":3.5,
  "path":"/home/artist/Videos/Tavrin/a/1700000000000.mp4"}],"acct-2":[]})");

TEST_F(StoppedClipsCommands, WhatIsWrittenIsReadBackWholeAndReplacedWhole) {
  // A missing file reads as JSON null, not as an empty map.
  EXPECT_EQ(read(), answered(nullptr));  // nothing written yet
  EXPECT_EQ(write(kClips), answered(nullptr));
  EXPECT_EQ(read(), answered(kClips));
  // A write replaces the whole map: after the empty object, nothing of kClips remains.
  EXPECT_EQ(write(Json::object()), answered(nullptr));
  EXPECT_EQ(read(), answered(Json::object()));
  // The user's alone, and no temporary file left beside it.
  EXPECT_EQ(std::filesystem::status(file()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // Exactly one entry in the data folder, so the write left no temporary file behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file().parent_path()), {}), 1);
}

// A file that is not the map reads as none, and the next write replaces it.
TEST_F(StoppedClipsCommands, ABadFileReadsAsNone) {
  // Truncated JSON, the wrong top-level shape, a non-list, a non-object clip, a duplicated key and
  // a path of 1 MiB are each not read as the map; each reads as null, and the next write replaces
  // the file.
  for (const std::string& bad : {std::string("{\"a\":["), std::string("[]"),
                                 std::string("\"clips\""), std::string(R"({"a":{}})"),
                                 std::string(R"({"a":[1]})"), std::string(R"({"a":[{}],"a":[]})"),
                                 "{\"a\":[{\"path\":\"" + std::string(1 << 20, 'x') + "\"}]}"}) {
    SCOPED_TRACE(bad.substr(0, 40));
    dir_.write("data/stopped-clips.json", bad);
    EXPECT_EQ(read(), answered(nullptr));
    EXPECT_EQ(write(kClips), answered(nullptr));
    EXPECT_EQ(read(), answered(kClips));
  }
  std::filesystem::remove(file());
  // A directory where the file should be reads as null, and writes are refused with
  // kStoppedClipsNotKept.
  std::filesystem::create_directory(file());
  EXPECT_EQ(read(), answered(nullptr));
  EXPECT_EQ(write(kClips), refused(recording::kStoppedClipsNotKept));
}

TEST_F(StoppedClipsCommands, AWriteThatCannotBeKeptLeavesTheFileAsItWas) {
  ASSERT_EQ(write(kClips), answered(nullptr));
  // Not of the map's shape: refused as an argument, before anything is written.
  for (const char* clips : {R"([])", R"({"a":[5]})", R"({"a":{"path":"/x.mp4"}})", "null"}) {
    SCOPED_TRACE(clips);
    const Outcome refusal =
        run(registry_, "write_stopped_clips", std::string(R"({"clips":)") + clips + "}");
    ASSERT_FALSE(refusal);
    EXPECT_TRUE(
        refusal.error().text.starts_with("invalid args `clips` for command `write_stopped_clips`"))
        << refusal.error().text;
  }
  EXPECT_EQ(run(registry_, "write_stopped_clips"),
            refused("command write_stopped_clips missing required key clips"));
  // Larger than its reader reads.
  EXPECT_EQ(write(Json{{"a", Json::array({Json{{"path", std::string(1 << 20, 'x')}}})}}),
            refused(recording::kStoppedClipsNotKept));
  EXPECT_EQ(read(), answered(kClips));
  // No data folder to write in.
  std::filesystem::remove_all(file().parent_path());
  EXPECT_EQ(write(Json::object()), refused(recording::kStoppedClipsNotKept));
}

// ---- relaunch ----------------------------------------------------------------------------

TEST(Relaunch, RestartsWithTheGuardHeldUnlessAnUpdateInstalls) {
  updates::UpdateState updates;
  int restarts = 0;
  auto restart = [&restarts] { ++restarts; };
  // With no update in progress, relaunch calls restart once and succeeds.
  EXPECT_TRUE(relaunch(updates, restart));
  EXPECT_EQ(restarts, 1);

  {
    auto guard = updates::ensure_updater_idle(updates);
    ASSERT_TRUE(guard);
    // Marks an install as running; the flag outlives the guard, which is released at the closing
    // brace.
    guard->mark_install_running();
  }  // the guard is released; the install goes on
  // While the install flag is set, relaunch refuses with this text and restart is not called.
  EXPECT_EQ(relaunch(updates, restart).error(), "Wait for the update to finish.");
  EXPECT_EQ(restarts, 1);

  // Clearing the flag lets the next relaunch restart again.
  updates::clear_installing_flag(updates);
  EXPECT_TRUE(relaunch(updates, restart));
  EXPECT_EQ(restarts, 2);
}

}  // namespace
}  // namespace tavrin::shell
