// The C interface as the executable sees it: the built shared library, loaded by its path.
#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <set>
#include <sstream>
#include <string>

#include "support.h"
#include "tavrin_capture.h"

namespace {

// Runs nm over the built library and keeps each line's last field, the symbol name. The set must
// match exactly, so exporting or dropping a function means updating this list.
TEST(CaptureLibrary, ExportsExactlyTheCInterface) {
  const auto listing =
      tavrin::capture::testing::run_for_output({"nm", "-D", "--defined-only", CAPTURE_LIBRARY});
  ASSERT_TRUE(listing);
  std::set<std::string> exported;
  std::istringstream lines(*listing);
  std::string line;
  while (std::getline(lines, line)) {
    // Splitting at the last space drops nm's address and type columns.
    const auto space = line.rfind(' ');
    if (space != std::string::npos) exported.insert(line.substr(space + 1));
  }
  const std::set<std::string> expected = {
      "tavrin_screen_access_granted", "tavrin_request_screen_access",
      "tavrin_input_access_granted",  "tavrin_request_input_access",
      "tavrin_list_windows",          "tavrin_capture_start",
      "tavrin_capture_set_paused",    "tavrin_capture_stop",
      "tavrin_capture_active",        "tavrin_capture_set_quality",
      "tavrin_capture_preview",       "tavrin_make_timelapse",
      "tavrin_remux_at_times",        "tavrin_encode_at_times",
      "tavrin_lapse_progress",        "tavrin_ai_watch_start",
      "tavrin_ai_watch_set_paused",   "tavrin_ai_watch_finish",
      "tavrin_seal_public_key",       "tavrin_seal_sign",
      "tavrin_seal_verify",           "tavrin_string_free",
  };
  EXPECT_EQ(exported, expected);
}

TEST(CaptureLibrary, ProgressReadsZerosBeforeAnyJobAndSkipsNullPointers) {
  // Every output starts non-zero so that each write of 0 is seen; a null pointer is skipped
  // without stopping the other writes.
  uint64_t done = 7, total = 7, written = 7;
  tavrin_lapse_progress(&done, &total, &written);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(total, 0u);
  EXPECT_EQ(written, 0u);
  done = written = 9;
  tavrin_lapse_progress(&done, nullptr, &written);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(written, 0u);
  tavrin_lapse_progress(nullptr, nullptr, nullptr);
}

TEST(CaptureLibrary, IdleRecorder) {
  // With nothing recording, pausing fails, stopping succeeds even twice, and there is no preview;
  // quality changes are accepted with no recording.
  EXPECT_EQ(tavrin_capture_active(), 0);
  EXPECT_EQ(tavrin_capture_set_paused(1), TAVRIN_FAILED);
  EXPECT_EQ(tavrin_capture_stop(), TAVRIN_OK);
  EXPECT_EQ(tavrin_capture_stop(), TAVRIN_OK);
  EXPECT_EQ(tavrin_capture_preview(), nullptr);
  tavrin_capture_set_quality(1);
  tavrin_capture_set_quality(0);
}

TEST(CaptureLibrary, NullPathFailsWithoutLeavingTheRecorderBusy) {
  // A null path is refused, and the recorder must be left inactive, so the next start is not
  // refused as busy.
  EXPECT_EQ(tavrin_capture_start(1, nullptr, 0, 0, 0), TAVRIN_FAILED);
  EXPECT_EQ(tavrin_capture_active(), 0);
  // A start that gets past the arguments fails for its own reason, never as busy.
  const int32_t next = tavrin_capture_start(0, "/nonexistent-folder/take.mp4", 0, 0, 0);
  EXPECT_NE(next, TAVRIN_BUSY);
  // Only these two outcomes are accepted.
  EXPECT_TRUE(next == TAVRIN_PERMISSION_MISSING || next == TAVRIN_WINDOW_GONE) << next;
}

TEST(CaptureLibrary, MediaJobsRefuseNullArgumentsAndAreNotAvailableYet) {
  EXPECT_EQ(tavrin_make_timelapse(nullptr, "lapse.mp4"), TAVRIN_FAILED);
  EXPECT_EQ(tavrin_make_timelapse("a.mp4", nullptr), TAVRIN_FAILED);
  EXPECT_EQ(tavrin_remux_at_times("a.mp4", nullptr, "b.mp4"), TAVRIN_FAILED);
  EXPECT_EQ(tavrin_encode_at_times("a.mp4", "0", nullptr), TAVRIN_FAILED);
  // These arguments are well-formed, yet the job still fails.
  EXPECT_EQ(tavrin_remux_at_times("a.mp4", "0.000", "b.mp4"), TAVRIN_FAILED);
}

TEST(CaptureLibrary, StringsAreTheCallersToFree) {
  tavrin_string_free(nullptr);
  // The verdict is a string the caller frees with tavrin_string_free; without input checks it
  // reads input:unchecked, also after a start and a pause.
  char* verdict = tavrin_ai_watch_finish();
  ASSERT_NE(verdict, nullptr);
  EXPECT_STREQ(verdict, "input:unchecked");
  tavrin_string_free(verdict);
  tavrin_ai_watch_start();
  tavrin_ai_watch_set_paused(1);
  verdict = tavrin_ai_watch_finish();
  EXPECT_STREQ(verdict, "input:unchecked");
  tavrin_string_free(verdict);

  char* windows = tavrin_list_windows();
  ASSERT_NE(windows, nullptr);
  // Only the first character is checked: it must open an array or an object.
  EXPECT_TRUE(windows[0] == '[' || windows[0] == '{') << windows;
  tavrin_string_free(windows);
}

TEST(CaptureLibrary, WithoutADisplayThereIsNoScreenAccess) {
  const char* display = getenv("DISPLAY");
  // DISPLAY is copied before it is unset, since the pointer from getenv may not survive the
  // change. It is restored at the end only if it had been set.
  const std::string saved = display ? display : "";
  unsetenv("DISPLAY");
  EXPECT_EQ(tavrin_screen_access_granted(), 0);
  EXPECT_EQ(tavrin_request_screen_access(), 1);
  EXPECT_EQ(tavrin_input_access_granted(), 0);
  EXPECT_EQ(tavrin_request_input_access(), 1);
  // Without a display, a start with a path ends as a missing permission rather than a plain
  // failure.
  EXPECT_EQ(tavrin_capture_start(1, "/nonexistent-folder/take.mp4", 0, 0, 0),
            TAVRIN_PERMISSION_MISSING);
  if (display) setenv("DISPLAY", saved.c_str(), 1);
}

TEST(CaptureLibrary, BlockingCallOnTheMainThreadKeepsTheMainLoopTurning) {
  // A pending idle source of the default context runs only if the context turns while the call
  // waits for its work.
  bool ran = false;
  // The flag is set only if the default main context is iterated while the call is waiting.
  const guint idle = g_idle_add(
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &ran);
  // The work may, rarely, end before the wait begins; that call then had no need to turn the
  // loop, so a few calls give it its chance.
  for (int i = 0; i < 20 && !ran; ++i) tavrin_request_screen_access();
  // A source that never ran is removed so that it cannot later write to the flag after the test
  // returns.
  if (!ran) g_source_remove(idle);
  EXPECT_TRUE(ran);
}

}  // namespace
