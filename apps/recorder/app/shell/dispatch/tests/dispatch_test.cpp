/*
 * Tests the command registry and the dispatcher that routes a desktop call to a registered body by
 * its mode (sync, blocking or task). Each DispatchTest fills in only the Bodies it needs, and the
 * fixture builds a new Dispatcher over registry_of(bodies) for every call on a runtime with one
 * worker, so a body assigned before a call is the one that call reaches. Answers are caught by a
 * Probe and compared as Reply values. The tests cover which thread runs a body, argument errors,
 * empty bodies, restarting commands that are never answered, and the answers calls get while the
 * runtime shuts down.
 */
#include "shell/dispatch/dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "shell/dispatch/tests/dispatch_harness.h"

namespace tavrin::shell {
namespace {

using namespace dispatchtest;

// Stand-ins for the application's commands: their names, modes and argument readers as the
// application registers them, with the bodies each test gives.
struct Bodies {
  // An empty field still registers its command. The call answers "<name> is not available in this
  // build yet." once its arguments have been read. The two RestartAnswer bodies leave the call
  // unanswered when they return Restarting{}, and answer with the error text otherwise.
  std::function<RestartAnswer()> relaunch;
  std::function<Answer(const std::string& path)> open_take;
  std::function<Answer(const std::optional<std::string>& artwork_id)> list_takes;
  std::function<Answer(const std::string& path)> remove_take;
  std::function<Answer()> open_window;
  std::function<Answer()> hide_window;
  std::function<Answer(const std::string& message)> sign_message;
  std::function<Answer(const std::string& label)> glass_active;
  std::function<Answer(std::uint64_t seconds)> stop_recording;
  std::function<Answer(const std::string& signature)> upload_segment;
  std::function<Answer()> recording_preview;
  std::function<Answer(const std::string& artwork_id)> prepare_timelapse;
  std::function<Answer()> recorder_public_key;
  std::function<Answer(const std::string& window)> check_recorder_update;
  std::function<RestartAnswer(const std::string& window)> install_recorder_update;
};

// Shared by open_take and remove_take. A missing key answers "command open_take missing required
// key path", and the body does not run.
std::string read_path(ArgReader& in) {
  return in.string("path");
}
// Gives the body the name of the window that made the call, not anything from its arguments, so an
// "ignored" key in the payload changes nothing.
std::string read_window(ArgReader& in) {
  return in.window();
}

// Each add takes a name, a mode, an optional argument reader and the body. Commands registered
// without a reader read no keys, which is why hide_window still runs on a bytes payload while
// sign_message fails at its first key.
CommandRegistry registry_of(const Bodies& b) {
  CommandRegistry r;
  r.add("relaunch", Mode::sync, b.relaunch);
  r.add("open_take", Mode::sync, read_path, b.open_take);
  // optional_string gives nullopt for a missing key, a null value and a payload that is not an
  // object, such as [1,2]; ListTakesRunsOnTheBlockingPoolWithAnOptionalArtwork checks all three.
  r.add(
      "list_takes", Mode::blocking, [](ArgReader& in) { return in.optional_string("artworkId"); },
      b.list_takes);
  r.add("remove_take", Mode::sync, read_path, b.remove_take);
  r.add("open_window", Mode::sync, b.open_window);
  r.add("hide_window", Mode::sync, b.hide_window);
  r.add(
      "sign_message", Mode::sync, [](ArgReader& in) { return in.string("message"); },
      b.sign_message);
  r.add(
      "glass_active", Mode::sync, [](ArgReader& in) { return in.string("label"); }, b.glass_active);
  r.add(
      "stop_recording", Mode::blocking, [](ArgReader& in) { return in.u64("seconds"); },
      b.stop_recording);
  // The upload's one argument that matters here; the others are read and dropped.
  r.add(
      "upload_segment", Mode::blocking,
      [](ArgReader& in) {
        std::string kept;
        // Each key is read as a required string in this order, so a missing or mistyped key fails
        // the call before the body runs. Only the last read, the signature, survives in kept.
        for (const char* key : {"path", "url", "token", "manifest", "signature"}) {
          kept = in.string(key);
        }
        return kept;
      },
      b.upload_segment);
  r.add("recording_preview", Mode::sync, b.recording_preview);
  r.add(
      "prepare_timelapse", Mode::blocking, [](ArgReader& in) { return in.string("artworkId"); },
      b.prepare_timelapse);
  r.add("recorder_public_key", Mode::sync, b.recorder_public_key);
  // Task commands run on the runtime's single worker; that is the worker
  // BlockingBodyHoldsNoWorkerWhileItWaits needs free.
  r.add("check_recorder_update", Mode::task, read_window, b.check_recorder_update);
  r.add("install_recorder_update", Mode::task, read_window, b.install_recorder_update);
  return r;
}

class DispatchTest : public dispatchtest::DispatchFixture {
 protected:
  // Called once per invoke, so each call sees the bodies as they stand at that moment.
  CommandRegistry registry() override { return registry_of(bodies); }
  Bodies bodies;
};

TEST(CommandRegistry, FindsExactlyTheRegisteredNames) {
  CommandRegistry registry;
  registry.add("list_takes", Mode::blocking, [] { return Answer(Json::array()); });
  registry.add("open_chooser", Mode::task, [] { return Answer(Json(nullptr)); });
  registry.add("relaunch", Mode::sync, [] { return RestartAnswer(Restarting{}); });
  EXPECT_EQ(registry.names(), (std::vector<std::string>{"list_takes", "open_chooser", "relaunch"}));
  for (const auto& [name, mode] :
       {std::pair{"list_takes", Mode::blocking}, std::pair{"open_chooser", Mode::task},
        std::pair{"relaunch", Mode::sync}}) {
    const Registration* found = registry.find(name);
    ASSERT_NE(found, nullptr) << name;
    EXPECT_EQ(found->name, name);
    EXPECT_EQ(found->mode, mode) << name;
  }
  // find matches exactly: a one-letter-short name and a different case both miss.
  EXPECT_EQ(registry.find("open_choose"), nullptr);
  EXPECT_EQ(registry.find("Relaunch"), nullptr);
  // The table the build writes for the page: names in byte order, each with its mode's name.
  EXPECT_EQ(write_json(registry.table()).value_or(""),
            R"([{"name":"list_takes","mode":"blocking"},{"name":"open_chooser","mode":"task"},)"
            R"({"name":"relaunch","mode":"sync"}])");
}

// A second registration of a name ends the process, even when its mode and body differ from the
// first.
TEST(CommandRegistryDeathTest, ANameRegisteredTwiceEndsTheProcess) {
  CommandRegistry registry;
  registry.add("relaunch", Mode::sync, [] { return RestartAnswer(Restarting{}); });
  EXPECT_DEATH(registry.add("relaunch", Mode::task, [] { return Answer(true); }),
               "command relaunch registered twice");
}

TEST_F(DispatchTest, UnknownNamesAreLeftToTheFrameworkUntouched) {
  bool relaunched = false;
  bodies.relaunch = [&] {
    relaunched = true;
    return RestartAnswer(Restarting{});
  };
  // Near misses of registered names: case, a leading or trailing space, empty, prefixes,
  // "relaunch" followed by a NUL (9 bytes) and a 40-byte name. All must be declined.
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
    Dispatcher dispatcher(registry_of(bodies), runtime);
    desktop::Invoke call{name, Json::object(), "main", probe.resolver()};
    EXPECT_FALSE(invoke_handler(dispatcher, std::move(call))) << name;
    // The framework still holds the whole call and answers it.
    EXPECT_EQ(call.name, name);
    // A declined call must leave the call whole, resolver included, even after std::move. The test
    // then rejects it the way the framework does, and the probe gets that one answer.
    ASSERT_TRUE(call.resolver);
    call.resolver.reject(command_not_found(call.name));
    EXPECT_EQ(probe.wait(), error("Command " + name + " not found"));
  }
  EXPECT_FALSE(relaunched);
}

// A sync body has already answered when invoke returns, so count is 1 before any wait.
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

// An Answer holding Json is sent as its compact dump, for example {"a":"ü","b":[1,2]}. An
// unexpected text is sent as an error whose json is that text as a JSON string.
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
  // Makes sure the writer really fails on this value; otherwise the comparison below would check
  // nothing.
  ASSERT_FALSE(writer_error.has_value());
  EXPECT_EQ(answer("recorder_public_key"), error(writer_error.error()));
}

// Arguments are read before the empty-body check, so open_take with {} answers the missing-key
// error rather than "not available".
TEST_F(DispatchTest, UnwiredBodyAnswersNotAvailableAfterItsArguments) {
  EXPECT_EQ(answer("open_take", R"({"path":"/a.mp4"})"),
            error("open_take is not available in this build yet."));
  EXPECT_EQ(answer("list_takes"), error("list_takes is not available in this build yet."));
  EXPECT_EQ(answer("open_take", R"({})"), error("command open_take missing required key path"));
}

TEST_F(DispatchTest, GlassActiveWithANumberLabelIsAnArgumentError) {
  bodies.glass_active = [](const std::string&) { return Answer(false); };
  EXPECT_EQ(answer("glass_active", R"({"label":5})"),
            error("invalid args `label` for command `glass_active`: expected a string, found 5"));
}

// payload("<bytes>") makes a RawBody. The first key read on it fails with the message below.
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
  // Four payloads: missing key, null, a non-object, and a real id. Only the last gives the body a
  // value.
  for (const char* args : {"{}", R"({"artworkId":null})", R"([1,2])", R"({"artworkId":"w"})"}) {
    EXPECT_EQ(answer("list_takes", args), value("[]")) << args;
  }
  std::lock_guard lock(mutex);
  const std::vector<std::optional<std::string>> expected = {std::nullopt, std::nullopt,
                                                            std::nullopt, "w"};
  EXPECT_EQ(asked, expected);
  // None of the four calls ran its body on the test's thread.
  EXPECT_EQ(on_caller_thread, std::vector<bool>(4, false));
}

// u64 accepts only 0 through the uint64 maximum. -5 answers an argument error, and the body never
// runs.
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

// relaunch is sync, so a count of 0 right after invoke means Restarting left it unanswered, not
// that an answer is pending.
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
  // The gate shows the task body has run and returned Restarting. After shutdown no answer can
  // still be on its way, so both counts of 0 are final.
  ASSERT_TRUE(installing.pass());
  runtime.shutdown();  // the task has ended for sure
  EXPECT_EQ(installed.count(), 0u);
  EXPECT_EQ(restarted.count(), 0u);
}

TEST_F(DispatchTest, BlockingBodyHoldsNoWorkerWhileItWaits) {
  // One worker only: the upload below waits on the blocking pool until a later task command has
  // answered, which needs the worker.
  Gate release_upload;
  // The body waits on the gate inside the blocking pool. If that kept the only worker busy, the
  // check_recorder_update answer below would never come, and answer() would fail after kPatience.
  bodies.upload_segment = [&](const std::string& signature) -> Answer {
    EXPECT_TRUE(release_upload.pass());
    return signature == "sig" ? Answer(Json(nullptr)) : std::unexpected("The upload failed.");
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
  // Shutdown runs on its own thread because the worker stays held until queued has been answered.
  // The drop answer must arrive while shutdown is still in progress.
  std::thread stopper([&] { runtime.shutdown(); });
  EXPECT_EQ(queued.wait(), error("Tavrin is shutting down."));
  worker->open();
  stopper.join();

  // After shutdown a call is still taken and answered at once.
  Probe late;
  ASSERT_TRUE(invoke(late, "list_takes"));
  EXPECT_EQ(late.wait(), error("Tavrin is shutting down."));

  // No list_takes body ran: one was dropped while queued and the other was refused after shutdown.
  // Each probe still got exactly one answer.
  EXPECT_EQ(listed, 0);
  for (Probe* probe : {&sync_call, &async_call, &queued, &late}) EXPECT_EQ(probe->count(), 1u);
}

}  // namespace
}  // namespace tavrin::shell
