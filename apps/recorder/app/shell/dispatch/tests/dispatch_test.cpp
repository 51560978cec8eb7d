#include "shell/dispatch/dispatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace tavrin::shell {
namespace {

using namespace std::chrono_literals;

constexpr auto kPatience = 60s;

// A gate that blocked threads wait at until the test opens it.
class Gate {
 public:
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void pass() {
    std::unique_lock lock(mutex_);
    ASSERT_TRUE(changed_.wait_for(lock, kPatience, [&] { return open_; }));
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

struct Reply {
  bool ok;
  std::string json;
  bool operator==(const Reply&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Reply& a) {
  return out << (a.ok ? "ok " : "error ") << a.json;
}
Reply value(std::string json) {
  return {true, std::move(json)};
}
Reply error(const std::string& text) {
  return {false, Json(text).dump()};
}

// Records every answer a call gets; shared with the resolver, which may outlive the test's scope.
class Probe {
 public:
  desktop::Resolver resolver() {
    return desktop::Resolver([state = state_](bool ok, std::string json) {
      std::lock_guard lock(state->mutex);
      state->answers.push_back({ok, std::move(json)});
      state->changed.notify_all();
    });
  }
  // The first answer, waiting for it.
  std::optional<Reply> wait() {
    std::unique_lock lock(state_->mutex);
    if (!state_->changed.wait_for(lock, kPatience, [&] { return !state_->answers.empty(); })) {
      return std::nullopt;
    }
    return state_->answers.front();
  }
  std::size_t count() {
    std::lock_guard lock(state_->mutex);
    return state_->answers.size();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Reply> answers;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

desktop::Payload payload(std::string_view text) {
  if (text == "<bytes>") return desktop::RawBody{"raw"};
  auto json = parse_json(text);
  EXPECT_TRUE(json.has_value()) << text;
  return json.value_or(Json());
}

class DispatchTest : public ::testing::Test {
 protected:
  // One call through a fresh dispatcher over `bodies`; returns whether it was handled.
  bool invoke(Probe& probe, std::string name, std::string_view args = "{}",
              std::string window = "main") {
    Dispatcher dispatcher(bodies, runtime);
    desktop::Invoke call{std::move(name), payload(args), std::move(window), probe.resolver()};
    return invoke_handler(dispatcher, std::move(call));
  }
  // Calls and waits for the one answer.
  Reply answer(std::string name, std::string_view args = "{}", std::string window = "main") {
    Probe probe;
    EXPECT_TRUE(invoke(probe, std::move(name), args, std::move(window)));
    auto got = probe.wait();
    EXPECT_TRUE(got.has_value()) << "no answer";
    return got.value_or(Reply{false, "<none>"});
  }
  // Blocks the runtime's only worker until the returned gate opens.
  std::shared_ptr<Gate> occupy_worker() {
    auto gate = std::make_shared<Gate>();
    auto started = std::make_shared<Gate>();
    runtime.spawn([gate, started] {
      started->open();
      gate->pass();
    });
    started->pass();
    return gate;
  }

  desktop::Runtime runtime{{.workers = 1}};
  CommandBodies bodies;
};

TEST_F(DispatchTest, EveryNameFindsItsCommandWithItsMode) {
  const std::set<std::string_view> tasks = {"open_chooser", "check_recorder_update",
                                            "install_recorder_update"};
  const std::set<std::string_view> blocking = {"list_takes",        "stop_recording",
                                               "upload_process",    "upload_segment",
                                               "prepare_timelapse", "prepare_segment_file"};
  std::set<std::string_view> names;
  for (std::size_t i = 0; i < kCommandCount; ++i) {
    const auto command = static_cast<Command>(i);
    const auto name = command_name(command);
    names.insert(name);
    EXPECT_EQ(find_command(name), command) << name;
    const Mode mode = blocking.contains(name) ? Mode::blocking
                      : tasks.contains(name)  ? Mode::task
                                              : Mode::sync;
    EXPECT_EQ(command_mode(command), mode) << name;
  }
  EXPECT_EQ(names.size(), kCommandCount);
}

TEST_F(DispatchTest, UnknownNamesAreLeftToTheFrameworkUntouched) {
  bool relaunched = false;
  bodies.relaunch = [&] {
    relaunched = true;
    return RestartAnswer(Restarting{});
  };
  const std::vector<std::string> names = {"Relaunch",
                                          "relaunch ",
                                          " relaunch",
                                          "",
                                          "relaunc",
                                          "list_take",
                                          std::string("relaunch\0", 9),
                                          std::string(40, 'a')};
  for (const std::string& name : names) {
    Probe probe;
    Dispatcher dispatcher(bodies, runtime);
    desktop::Invoke call{name, Json::object(), "main", probe.resolver()};
    EXPECT_FALSE(invoke_handler(dispatcher, std::move(call))) << name;
    // The framework still holds the whole call and answers it.
    EXPECT_EQ(call.name, name);
    ASSERT_TRUE(call.resolver);
    call.resolver.reject(command_not_found(call.name));
    EXPECT_EQ(probe.wait(), error("Command " + name + " not found"));
  }
  EXPECT_FALSE(relaunched);
}

TEST_F(DispatchTest, SyncCommandRunsOnTheCallersThreadAndHasAnsweredOnReturn) {
  std::thread::id body_thread;
  bodies.open_window = [&] {
    body_thread = std::this_thread::get_id();
    return Answer(Json(nullptr));
  };
  Probe probe;
  ASSERT_TRUE(invoke(probe, "open_window"));
  ASSERT_EQ(probe.count(), 1u);
  EXPECT_EQ(probe.wait(), value("null"));
  EXPECT_EQ(body_thread, std::this_thread::get_id());
}

TEST_F(DispatchTest, AnswersCarryTheBodysResultOrErrorText) {
  bodies.remove_take = [](const std::string&) -> Answer {
    return std::unexpected("That segment could not be removed.");
  };
  bodies.glass_active = [](const std::string& label) { return Answer(label == "main"); };
  bodies.recording_preview = [] { return Answer(Json{{"a", "ü"}, {"b", {1, 2}}}); };
  EXPECT_EQ(answer("remove_take", R"({"path":"/x"})"), error("That segment could not be removed."));
  EXPECT_EQ(answer("glass_active", R"({"label":"main"})"), value("true"));
  EXPECT_EQ(answer("glass_active", R"({"label":"chooser"})"), value("false"));
  EXPECT_EQ(answer("recording_preview"), value(R"({"a":"ü","b":[1,2]})"));
}

TEST_F(DispatchTest, ResultThatCannotBeWrittenAnswersTheWritersError) {
  const Json bad = "\xff\xfe not text";
  bodies.recorder_public_key = [&] { return Answer(bad); };
  const auto writer_error = write_json(bad);
  ASSERT_FALSE(writer_error.has_value());
  EXPECT_EQ(answer("recorder_public_key"), error(writer_error.error()));
}

TEST_F(DispatchTest, UnwiredBodyAnswersNotAvailableAfterItsArguments) {
  EXPECT_EQ(answer("open_take", R"({"path":"/a.mp4"})"),
            error("open_take is not available in this build yet."));
  EXPECT_EQ(answer("list_takes"), error("list_takes is not available in this build yet."));
  EXPECT_EQ(answer("open_take", R"({})"), error("command open_take missing required key path"));
}

// A full, valid start_recording payload with one member replaced or removed.
std::string start_payload(const std::string& key, const std::string& replacement) {
  Json args = Json::parse(R"({"artworkId":"a","windowId":77,"microphone":true,
      "systemAudio":false,"showsCursor":true,"quality":"high","title":"Harbour","source":"Krita",
      "shot":"s","take":3,"startedAt":-12,"unknownExtra":{"ignored":true}})");
  if (replacement == "<absent>") {
    args.erase(key);
  } else if (!key.empty()) {
    args[key] = Json::parse(replacement);
  }
  return args.dump();
}

TEST_F(DispatchTest, StartRecordingReadsEveryArgumentInOrder) {
  std::vector<StartRecordingArgs> started;
  bodies.start_recording = [&](const StartRecordingArgs& args) {
    started.push_back(args);
    return Answer("/takes/1.mp4");
  };
  EXPECT_EQ(answer("start_recording", start_payload("", "")), value(R"("/takes/1.mp4")"));
  ASSERT_EQ(started.size(), 1u);
  const StartRecordingArgs& a = started[0];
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
  EXPECT_EQ(a.started_at, -12);

  // Without `shot` the start is valid and passes none.
  EXPECT_EQ(answer("start_recording", start_payload("shot", "<absent>")),
            value(R"("/takes/1.mp4")"));
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[1].shot, std::nullopt);
}

TEST_F(DispatchTest, StartRecordingArgumentErrorsNeverReachTheBody) {
  int starts = 0;
  bodies.start_recording = [&](const StartRecordingArgs&) {
    ++starts;
    return Answer("/takes/1.mp4");
  };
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
  EXPECT_EQ(starts, 0);
}

TEST_F(DispatchTest, SetRecordingPausedTakesAnOptionalPauseTime) {
  std::vector<SetRecordingPausedArgs> calls;
  bodies.set_recording_paused = [&](const SetRecordingPausedArgs& args) {
    calls.push_back(args);
    return Answer(Json(nullptr));
  };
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

TEST_F(DispatchTest, GlassActiveWithANumberLabelIsAnArgumentError) {
  bodies.glass_active = [](const std::string&) { return Answer(false); };
  EXPECT_EQ(answer("glass_active", R"({"label":5})"),
            error("invalid args `label` for command `glass_active`: expected a string, found 5"));
}

TEST_F(DispatchTest, BytesPayloadFailsAtTheFirstKeyAndCommandsWithoutKeysStillRun) {
  bodies.sign_message = [](const std::string&) { return Answer("sig"); };
  bodies.hide_window = [] { return Answer(Json(nullptr)); };
  EXPECT_EQ(answer("sign_message", "<bytes>"),
            error("command sign_message expected a value for key message but the IPC call used "
                  "a bytes payload"));
  EXPECT_EQ(answer("hide_window", "<bytes>"), value("null"));
}

TEST_F(DispatchTest, ListTakesRunsOnTheBlockingPoolWithAnOptionalArtwork) {
  std::mutex mutex;
  std::vector<std::optional<std::string>> asked;
  std::vector<bool> on_caller_thread;
  const auto caller = std::this_thread::get_id();
  bodies.list_takes = [&](const std::optional<std::string>& artwork_id) {
    std::lock_guard lock(mutex);
    asked.push_back(artwork_id);
    on_caller_thread.push_back(std::this_thread::get_id() == caller);
    return Answer(Json::array());
  };
  for (const char* args : {"{}", R"({"artworkId":null})", R"([1,2])", R"({"artworkId":"w"})"}) {
    EXPECT_EQ(answer("list_takes", args), value("[]")) << args;
  }
  std::lock_guard lock(mutex);
  const std::vector<std::optional<std::string>> expected = {std::nullopt, std::nullopt,
                                                            std::nullopt, "w"};
  EXPECT_EQ(asked, expected);
  EXPECT_EQ(on_caller_thread, std::vector<bool>(4, false));
}

TEST_F(DispatchTest, StopRecordingWithNegativeSecondsIsAnArgumentError) {
  bool stopped = false;
  bodies.stop_recording = [&](std::uint64_t) {
    stopped = true;
    return Answer("/t.mp4");
  };
  EXPECT_EQ(answer("stop_recording", R"({"seconds":-5})"),
            error("invalid args `seconds` for command `stop_recording`: expected an integer from "
                  "0 to 18446744073709551615, found -5"));
  EXPECT_FALSE(stopped);
}

TEST_F(DispatchTest, AsyncCommandReturnsAtOnceAndAnswersItsArgumentErrorFromItsTask) {
  bool opened = false;
  bodies.open_chooser = [&](const OpenChooserArgs&) {
    opened = true;
    return Answer(Json(nullptr));
  };
  auto worker = occupy_worker();
  Probe probe;
  // The only worker is busy, so nothing about the call can have run when invoke_handler returns.
  ASSERT_TRUE(invoke(probe, "open_chooser", R"({"artworkId":"a","title":7})"));
  EXPECT_EQ(probe.count(), 0u);
  worker->open();
  EXPECT_EQ(probe.wait(),
            error("invalid args `title` for command `open_chooser`: expected a string, found 7"));
  EXPECT_FALSE(opened);
}

TEST_F(DispatchTest, OpenChooserReadsItsOptionalArguments) {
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
  EXPECT_EQ(got->remembered_app, std::nullopt);
  EXPECT_EQ(got->remembered_title, "Canvas");
  EXPECT_EQ(got->select, true);
}

TEST_F(DispatchTest, UploadProcessReadsItsTakes) {
  std::optional<UploadProcessArgs> got;
  bodies.upload_process = [&](const UploadProcessArgs& args) {
    got = args;
    return Answer(Json(nullptr));
  };
  EXPECT_EQ(answer("upload_process", R"({"path":"/p","url":"https://u","token":"t",
      "minutes":-2,"takes":[{"name":"1.mp4","recordedAt":5,"seconds":6}]})"),
            value("null"));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->minutes, -2);
  EXPECT_EQ(got->takes, (std::vector<ProcessTake>{{"1.mp4", 5, 6}}));
}

TEST_F(DispatchTest, UpdateCommandsGetTheCallingWindow) {
  std::mutex mutex;
  std::vector<std::string> windows;
  bodies.check_recorder_update = [&](const std::string& window) -> Answer {
    std::lock_guard lock(mutex);
    windows.push_back(window);
    if (window != "main") return std::unexpected("Open Settings to update Tavrin.");
    return Json{{"currentVersion", "1.0.0"}, {"configured", true}, {"update", nullptr}};
  };
  EXPECT_EQ(answer("check_recorder_update", "{}", "chooser"),
            error("Open Settings to update Tavrin."));
  EXPECT_EQ(answer("check_recorder_update", R"({"ignored":1})", "main"),
            value(R"({"currentVersion":"1.0.0","configured":true,"update":null})"));
  std::lock_guard lock(mutex);
  EXPECT_EQ(windows, (std::vector<std::string>{"chooser", "main"}));
}

TEST_F(DispatchTest, RestartingCommandsStayUnansweredAndTheirFailuresAnswer) {
  bool fail = false;
  bodies.relaunch = [&]() -> RestartAnswer {
    if (fail) return std::unexpected("Wait for the update to finish.");
    return Restarting{};
  };
  Probe restarted;
  ASSERT_TRUE(invoke(restarted, "relaunch"));
  EXPECT_EQ(restarted.count(), 0u);
  fail = true;
  EXPECT_EQ(answer("relaunch"), error("Wait for the update to finish."));

  Gate installing;
  bodies.install_recorder_update = [&](const std::string&) -> RestartAnswer {
    installing.open();
    return Restarting{};
  };
  Probe installed;
  ASSERT_TRUE(invoke(installed, "install_recorder_update"));
  installing.pass();
  runtime.shutdown();  // the task has ended for sure
  EXPECT_EQ(installed.count(), 0u);
  EXPECT_EQ(restarted.count(), 0u);
}

TEST_F(DispatchTest, BlockingBodyHoldsNoWorkerWhileItWaits) {
  // One worker only: the upload below waits on the blocking pool until a later task command has
  // answered, which needs the worker.
  Gate release_upload;
  bodies.upload_segment = [&](const UploadSegmentArgs& args) -> Answer {
    release_upload.pass();
    return args.signature == "sig" ? Answer(Json(nullptr)) : std::unexpected("The upload failed.");
  };
  bodies.check_recorder_update = [](const std::string&) { return Answer(true); };
  Probe upload;
  ASSERT_TRUE(invoke(upload, "upload_segment",
                     R"({"path":"/p","url":"u","token":"t","manifest":"{}","signature":"sig"})"));
  EXPECT_EQ(answer("check_recorder_update"), value("true"));
  EXPECT_EQ(upload.count(), 0u);
  release_upload.open();
  EXPECT_EQ(upload.wait(), value("null"));
}

TEST_F(DispatchTest, EveryCallIsAnsweredOnceEvenWhenTheRuntimeShutsDown) {
  std::atomic<int> listed = 0;
  bodies.list_takes = [&](const std::optional<std::string>&) {
    ++listed;
    return Answer(Json::array());
  };
  bodies.prepare_timelapse = [&](const std::string&) { return Answer(Json::object()); };
  bodies.open_window = [] { return Answer(Json(nullptr)); };

  // Answered normally, once.
  Probe sync_call, async_call;
  ASSERT_TRUE(invoke(sync_call, "open_window"));
  ASSERT_TRUE(invoke(async_call, "prepare_timelapse", R"({"artworkId":"a"})"));
  EXPECT_EQ(async_call.wait(), value("{}"));

  // Queued behind a busy worker when the runtime shuts down: dropped, and answered for it.
  auto worker = occupy_worker();
  Probe queued;
  ASSERT_TRUE(invoke(queued, "list_takes"));
  std::thread stopper([&] { runtime.shutdown(); });
  EXPECT_EQ(queued.wait(), error("Tavrin is shutting down."));
  worker->open();
  stopper.join();

  // After shutdown a call is still taken and answered at once.
  Probe late;
  ASSERT_TRUE(invoke(late, "list_takes"));
  EXPECT_EQ(late.wait(), error("Tavrin is shutting down."));

  EXPECT_EQ(listed, 0);
  for (Probe* probe : {&sync_call, &async_call, &queued, &late}) EXPECT_EQ(probe->count(), 1u);
}

}  // namespace
}  // namespace tavrin::shell
