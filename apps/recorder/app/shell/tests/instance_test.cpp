// One copy per library: the ending mark as written and read, the process start it names, whether
// a lock's holder is ending, and the sentence that ends a launch whose session does not serve.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <limits>

#include "shell/instance.h"
#include "tavrin/base/files.h"
#include "tavrin/base/process.h"
#include "tavrin/test_support/temp_folder.h"

namespace tavrin::shell {
namespace {

namespace fs = std::filesystem;

TEST(EndingMarkTest, ReadsOnlyAWholeMarkOfAPossibleProcess) {
  const std::string too_big = std::to_string(std::numeric_limits<pid_t>::max() + 1LL);
  const struct {
    std::string content;
    std::optional<EndingMark> mark;
  } cases[] = {
      {"ending 4242 98765\n", EndingMark{4242, "98765"}},
      {ending_mark_text(17, "5"), EndingMark{17, "5"}},
      {"ending 4242 98765", std::nullopt},           // cut off before its line feed
      {"ending 4242\n", std::nullopt},               // no start
      {"ending 4242 98765 more\n", std::nullopt},    // more than the mark
      {"ending 0 98765\n", std::nullopt},            // no process has it
      {"ending -5 98765\n", std::nullopt},           //
      {"ending +5 98765\n", std::nullopt},           //
      {"ending 5x 98765\n", std::nullopt},           //
      {"ending " + too_big + " 1\n", std::nullopt},  // beyond any process id
      {"Ending 4242 98765\n", std::nullopt},         // another word
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_ending_mark(c.content), c.mark) << c.content;
  }
}

TEST(EndingMarkTest, TheStartIsTheTwentySecondFieldWhateverTheNameHolds) {
  const std::string after_name = " S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 424242 20 21";
  EXPECT_EQ(start_in_stat("77 (tavrin) " + after_name), "424242");
  // A name may hold spaces and ")": the fields start after the last one.
  EXPECT_EQ(start_in_stat("77 (a) S 1 2 ) (b) " + after_name), "424242");
  EXPECT_EQ(start_in_stat("77 (tavrin) S 1 2 3"), std::nullopt);
  EXPECT_EQ(start_in_stat("no name at all"), std::nullopt);
}

// The lock file as a launch finds it: only the mark of a process that runs, with the start that
// process has, says that its holder is ending.
TEST(EndingMarkTest, OnlyTheMarkOfAProcessThatStillRunsHoldsALaunch) {
  tavrin::testing::TempFolder folder;
  const fs::path lock = folder.path() / kLockFile;
  auto write = [&](const std::string& content) { std::ofstream(lock, std::ios::trunc) << content; };

  // This process marks its own lock file as mark_ending does at a quit.
  {
    UniqueFd fd(::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(fd);
    write("what an earlier holder left there, longer than the mark");
    mark_ending(fd.get());
  }
  EXPECT_TRUE(holder_is_ending(folder.path())) << *read_small_file(lock, 200);

  const auto self = parse_ending_mark(*read_small_file(lock, 200));
  ASSERT_TRUE(self);
  auto gone = spawn_process({"true"}, {});
  ASSERT_TRUE(gone) << gone.error();
  const pid_t gone_pid = gone->pid();
  gone->wait();
  const struct {
    const char* what;
    std::string content;
  } holding_nothing[] = {
      {"a process that has ended", ending_mark_text(gone_pid, self->start)},
      {"this process's id with another start (a reused id)",
       ending_mark_text(self->pid, self->start + "1")},
      {"anything else", "held\n"},
  };
  for (const auto& c : holding_nothing) {
    write(c.content);
    EXPECT_FALSE(holder_is_ending(folder.path())) << c.what;
  }
  fs::remove(lock);
  EXPECT_FALSE(holder_is_ending(folder.path())) << "no lock file";
}

TEST(SessionRefusalTest, SaysWhatDoesNotServeAndWhyAsFarAsTheLaunchKnowsIt) {
  const SessionNames both{":5", "unix:path=/run/bus"};
  const SessionFound fine{};
  const SessionFound no_display{false, true}, no_bus{true, false}, neither{false, false};
  auto says = [](const char* what, const char* name, const char* why) {
    return std::optional<std::string>("Tavrin did not start: the " + std::string(what) +
                                      " it was launched on (" + name + ") " + why +
                                      ". Launch it again from a running session.");
  };
  const struct {
    const char* what;
    SessionNames names;
    SessionFound at_launch;
    std::optional<SessionFound> after_wait;
    std::optional<std::string> refusal;
  } cases[] = {
      {"all answers", both, fine, std::nullopt, std::nullopt},
      {"all answers after a wait", both, fine, fine, std::nullopt},
      {"a display that does not answer", both, no_display, std::nullopt,
       says("display", ":5", "does not answer")},
      {"a bus that does not answer", both, no_bus, std::nullopt,
       says("session bus", "unix:path=/run/bus", "does not answer")},
      // What was gone before the wait did not end with the copy that was ending.
      {"a display gone before a wait", both, no_display, neither,
       says("display", ":5", "does not answer")},
      {"a bus gone before a wait", both, no_bus, neither,
       says("session bus", "unix:path=/run/bus", "does not answer")},
      {"a display gone during a wait", both, fine, no_display,
       says("display", ":5", "ended with the Tavrin that was ending")},
      {"a bus gone during a wait", both, fine, no_bus,
       says("session bus", "unix:path=/run/bus", "ended with the Tavrin that was ending")},
      {"nothing given to look at", SessionNames{}, neither, neither, std::nullopt},
      {"only a display given", SessionNames{":5", ""}, no_bus, no_bus, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(session_refusal(c.names, c.at_launch, c.after_wait), c.refusal) << c.what;
  }
}

}  // namespace
}  // namespace tavrin::shell
