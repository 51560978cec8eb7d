// The status item's menu from the page's model, the click handler with its quit path, and the
// shortcut handler, without a display.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "shell/tray.h"

namespace tavrin::shell {
namespace {

using desktop::Menu;
using desktop::MenuItem;
using desktop::Shortcut;
using desktop::ShortcutState;

// A well-formed id: 36 hex characters in 8-4-4-4-12 groups; kB has the same form in uppercase, and
// the rows below accept it.
constexpr const char* kA = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kB = "7C9E6679-7425-40DE-944B-E07FC1F90AE7";
// Each of these differs from that form once, by length or by the letter g, and the model entries
// that carry one are left out of the menu.
constexpr const char* kShort = "0f8fad5b-d9cb-469f-a165-70867728950";    // 35
constexpr const char* kLong = "0f8fad5b-d9cb-469f-a165-70867728950ee";   // 37
constexpr const char* kNotHex = "0f8fad5b-d9cb-469f-a165-70867728950g";  // beyond f

// One line per entry: `id "text"`, then "off" when disabled and the accelerator in <>; check
// items start with [x] or [ ]; a submenu's entries follow it indented; "-" is a separator.
void describe(const Menu& menu, const std::string& indent, std::vector<std::string>& out) {
  // Writes the entries in order and recurses into a submenu with two more spaces of indent, so the
  // nested new item comes out as "  new ...".
  for (const MenuItem& m : menu) {
    if (m.kind == MenuItem::Kind::Separator) {
      out.push_back(indent + "-");
      continue;
    }
    std::string line = indent;
    if (m.kind == MenuItem::Kind::Check) line += m.checked ? "[x] " : "[ ] ";
    line += m.id + " \"" + m.text + "\"";
    if (!m.enabled) line += " off";
    if (!m.accelerator.empty()) line += " <" + m.accelerator + ">";
    out.push_back(line);
    if (m.kind == MenuItem::Kind::Submenu) describe(m.items, indent + "  ", out);
  }
}
// Uses EXPECT_TRUE because gtest's ASSERT macros need a void function; a missing menu then gives
// an empty list, which fails the row's comparison.
std::vector<std::string> describe(const TrayModel& model) {
  auto menu = build_tray_menu(model);
  EXPECT_TRUE(menu);
  std::vector<std::string> out;
  if (menu) describe(*menu, "", out);
  return out;
}

using Lines = std::vector<std::string>;
// Every menu ends with these four lines, whatever the model.
const Lines kTail = {"-", "web \"Manage library\"", "-", "quit \"Quit Tavrin\""};
// Takes the left list by value and appends the right, so each row can write its own lines + kTail.
Lines operator+(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// While recording, the menu opens with disabled info lines: "Recording · title" or "Paused ·
// title", then the detail only when it is non-empty, and a paused take labels the pause item
// Resume. When idle, a resume entry with a valid id adds resume:<id> on Ctrl+Alt+R. Artworks with
// valid ids fill the Record submenu after a separator, checked where the id equals selected_id,
// and Change screen follows them.
TEST(TrayMenu, FromTheModel) {
  // Only kA and kB among the five artworks have well-formed ids; the last title keeps its
  // underscore, ampersand and angle brackets as they are.
  const TrayRecording recording{"Harbour at dusk", "12 min \u00b7 take 3", false};
  const std::vector<TrayArtwork> artworks = {
      {kA, "Harbour"}, {kShort, "Short"}, {kLong, "Long"}, {kNotHex, "Hex"}, {kB, "B_old & <b>"}};
  // Notes show disabled as note:<index>, the empty one too, while retries keep only valid ids, so
  // kLong drops out; a retry list with no valid id still adds its separator.
  struct Row {
    const char* name;
    TrayModel model;
    Lines menu;
  } rows[] = {
      {"empty",
       {},
       Lines{"open \"Open Tavrin\"", "-", "record \"Record\"", "  new \"New artwork\u2026\""} +
           kTail},
      {"recording hides resume, record and screen",
       {.recording = recording,
        .resume = TrayArtwork{kA, "Harbour"},
        .selected_id = kA,
        .artworks = artworks},
       Lines{"info \"Recording \u00b7 Harbour at dusk\" off",
             "info-detail \"12 min \u00b7 take 3\" off", "-", "open \"Open Tavrin\"", "-",
             "pause \"Pause\" <Ctrl+Alt+P>", "stop \"Stop\" <Ctrl+Alt+R>",
             "discard \"Discard segment\u2026\""} +
           kTail},
      {"paused without detail",
       {.recording = TrayRecording{"T", "", true}},
       Lines{"info \"Paused \u00b7 T\" off", "-", "open \"Open Tavrin\"", "-",
             "pause \"Resume\" <Ctrl+Alt+P>", "stop \"Stop\" <Ctrl+Alt+R>",
             "discard \"Discard segment\u2026\""} +
           kTail},
      {"idle with resume, artworks and a selection",
       {.resume = TrayArtwork{kB, "Sketch"}, .selected_id = kB, .artworks = artworks},
       Lines{"open \"Open Tavrin\"", "-",
             std::string("resume:") + kB + " \"Resume Sketch\" <Ctrl+Alt+R>", "record \"Record\"",
             "  new \"New artwork\u2026\"", "  -",
             std::string("  [ ] record:") + kA + " \"Harbour\"",
             std::string("  [x] record:") + kB + " \"B_old & <b>\"", "screen \"Change screen\""} +
           kTail},
      {"no valid id anywhere",
       {.resume = TrayArtwork{kShort, "R"},
        .selected_id = kLong,
        .artworks = {{kShort, "S"}, {kNotHex, "H"}, {"", "E"}}},
       Lines{"open \"Open Tavrin\"", "-", "record \"Record\"", "  new \"New artwork\u2026\""} +
           kTail},
      {"a selection that matches no artwork checks nothing",
       {.selected_id = kB, .artworks = {{kA, "A"}}},
       Lines{"open \"Open Tavrin\"", "-", "record \"Record\"", "  new \"New artwork\u2026\"", "  -",
             std::string("  [ ] record:") + kA + " \"A\"", "screen \"Change screen\""} +
           kTail},
      {"one invalid retry and no notes",
       {.retry = {{kNotHex, "X"}}},
       Lines{"open \"Open Tavrin\"", "-", "record \"Record\"", "  new \"New artwork\u2026\"", "-"} +
           kTail},
      {"notes and retries while recording",
       {.recording = TrayRecording{"T", "d", false},
        .notes = {"Upload failed", "", "Disk full"},
        .retry = {{kA, "Harbour"}, {kLong, "L"}, {kB, "B"}}},
       Lines{"info \"Recording \u00b7 T\" off", "info-detail \"d\" off", "-",
             "open \"Open Tavrin\"", "-", "pause \"Pause\" <Ctrl+Alt+P>",
             "stop \"Stop\" <Ctrl+Alt+R>", "discard \"Discard segment\u2026\"", "-",
             "note:0 \"Upload failed\" off", "note:1 \"\" off", "note:2 \"Disk full\" off",
             std::string("retry:") + kA + " \"Retry Harbour\"",
             std::string("retry:") + kB + " \"Retry B\""} +
           kTail},
  };
  // SCOPED_TRACE adds the row's name to any failure inside the loop body.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(describe(row.model), row.menu);
  }
}

// ---- clicks ----

class TrayClickTest : public ::testing::Test {
 protected:
  // Each action appends a line to the log except hide_all, which only sets a flag;
  // stop_and_seal_take also records its thread and, when hold_stop_ is set, blocks until that
  // future is ready.
  TrayMenuActions actions() {
    return TrayMenuActions{
        .show_main_window = [this] { note("show"); },
        .emit = [this](const std::string& event,
                       Json payload) { note(event + " " + payload.dump()); },
        .hide_all =
            [this] {
              std::lock_guard lock(mutex_);
              hidden_ = true;
            },
        .stop_and_seal_take =
            [this] {
              note("stop");
              stop_thread_ = std::this_thread::get_id();
              if (hold_stop_) hold_stop_->wait();
            },
        .exit = [this](int code) { note("exit " + std::to_string(code)); },
    };
  }

  // The quit runs on a helper thread, so the log is guarded by mutex_, and each note wakes
  // wait_for_quit.
  void note(std::string line) {
    std::lock_guard lock(mutex_);
    log_.push_back(std::move(line));
    changed_.notify_all();
  }
  std::vector<std::string> log() {
    std::lock_guard lock(mutex_);
    return log_;
  }
  // Also clears the hidden flag, so each row starts with nothing hidden.
  void clear_log() {
    std::lock_guard lock(mutex_);
    log_.clear();
    hidden_ = false;
  }
  bool hidden() {
    std::lock_guard lock(mutex_);
    return hidden_;
  }
  // Waits until the quit's helper thread has asked for the exit and let the update guard go.
  void wait_for_quit() {
    {
      std::unique_lock lock(mutex_);
      // Waits up to 10 s for the line "exit 0"; the predicate is checked again after every note,
      // so a spurious wake does not end the wait.
      ASSERT_TRUE(changed_.wait_for(lock, std::chrono::seconds(10), [this] {
        return std::find(log_.begin(), log_.end(), "exit 0") != log_.end();
      }));
    }
    // The returned guard is a temporary, released at the end of this statement, so a later row can
    // take it again.
    ASSERT_TRUE(updates::ensure_updater_idle(updates_));
  }

  updates::UpdateState updates_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> log_;
  bool hidden_ = false;
  std::thread::id stop_thread_;
  // When set, stop_and_seal_take waits on it, so a test can keep the take's stop open.
  std::optional<std::shared_future<void>> hold_stop_;
};

// Open, new and discard first show the main window; new, discard, web, pause, record:<id> and
// note:<n> send tray-action with the id as a JSON string. opened is not open, since ids match only
// in full. Only quit hides everything, stops the take and exits with 0.
TEST_F(TrayClickTest, EachItemDoesItsPart) {
  const std::string record_a = std::string("record:") + kA;
  struct Row {
    std::string id;
    std::vector<std::string> log;
  } rows[] = {
      {"open", {"show"}},
      {"new", {"show", "tray-action \"new\""}},
      {"discard", {"show", "tray-action \"discard\""}},
      {"web", {"tray-action \"web\""}},
      {"pause", {"tray-action \"pause\""}},
      {record_a, {"tray-action \"" + record_a + "\""}},
      {"note:0", {"tray-action \"note:0\""}},
      {"opened", {"tray-action \"opened\""}},  // ids compare in full
      {"quit", {"stop", "exit 0"}},
  };
  for (const Row& row : rows) {
    clear_log();
    handle_tray_menu_event(actions(), updates_, row.id);
    // The quit's stop and exit run on a helper thread, so the log is compared only after exit 0
    // appears.
    if (row.id == "quit") wait_for_quit();
    EXPECT_EQ(log(), row.log) << row.id;
    EXPECT_EQ(hidden(), row.id == "quit") << row.id;
  }
  // The take is stopped, its facts written and sealed on a helper thread.
  EXPECT_NE(stop_thread_, std::thread::id());
  EXPECT_NE(stop_thread_, std::this_thread::get_id());
}

TEST_F(TrayClickTest, TheQuitGoesBackToTheLoopWhileTheTakeIsKept) {
  std::promise<void> release;
  hold_stop_ = release.get_future().share();
  // The click is made on a thread of its own so that a click that waited for the take would fail
  // here rather than hang.
  auto click = std::async(std::launch::async,
                          [this] { handle_tray_menu_event(actions(), updates_, "quit"); });
  // The snapshots below are taken while the stop is still blocked on the promise, so exit 0 cannot
  // be in them yet.
  const bool returned = click.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
  const bool hidden_at_once = hidden();
  const std::vector<std::string> meanwhile = log();
  // Releasing the promise lets the held stop finish, so the helper can ask for the exit.
  release.set_value();
  click.get();
  EXPECT_TRUE(returned);
  EXPECT_TRUE(hidden_at_once);  // the windows and the status item go away as the quit begins
  EXPECT_EQ(meanwhile, std::vector<std::string>{"stop"});  // no exit before the take is kept
  wait_for_quit();
  EXPECT_EQ(log(), (std::vector<std::string>{"stop", "exit 0"}));
}

// Times print truncated to one decimal, and a trailing .0 is dropped: 12'380 ms gives 12.3 s, 753
// ms gives 0.7 s, and 10'049 ms and 10'000 ms both give 10 s. A missing AI check prints as none
// and a present one in quotes. A kept take that lost its facts adds that its seal keeps its
// length.
TEST(QuitStopNotes, SayWhatTheTakeLost) {
  using namespace std::chrono_literals;
  using recording::QuitStop;
  using recording::QuitStopKind;
  const std::string take = "tavrin-recorder: the take /v/a/1.mp4";
  struct Row {
    const char* name;
    QuitStop stop;
    std::vector<std::string> lines;
  } rows[] = {
      {"kept whole", {QuitStopKind::kept, "/v/a/1.mp4"}, {}},
      {"kept without its facts",
       {QuitStopKind::kept, "/v/a/1.mp4", library::TakeFacts{7, "clear", false}},
       {take + " lost its facts (7 s recorded, AI check \"clear\"): they could not be written "
               "beside it; its seal keeps its length."}},
      {"neither facts nor seal",
       {QuitStopKind::unsealed, "/v/a/1.mp4", library::TakeFacts{12, std::nullopt, false}},
       {take + " lost its facts (12 s recorded, AI check none): they could not be written "
               "beside it.",
        take + " is kept but could not be sealed."}},
      {"a seal too long",
       {QuitStopKind::unsealed_late, "/v/a/1.mp4"},
       {take + " is kept with its facts but not sealed: sealing it would take longer than 10 s."}},
      {"a stop under way past the bound",
       {QuitStopKind::stop_late, "/v/a/1.mp4", std::nullopt, 10'049ms},
       {take + " was still being sealed by its Stop after 10 s; Tavrin ends without waiting "
               "longer, and the take stays as it is (perhaps unsealed)."}},
      {"a Stop past the bound that lost the facts",
       {QuitStopKind::stop_late, "/v/a/1.mp4", library::TakeFacts{3, "clear", false}, 12'380ms},
       {take + " lost its facts (3 s recorded, AI check \"clear\"): they could not be written "
               "beside it.",
        take + " was still being sealed by its Stop after 12.3 s; Tavrin ends without waiting "
               "longer, and the take stays as it is (perhaps unsealed)."}},
      {"a capture that does not end",
       {QuitStopKind::capture_late, "/v/a/1.mp4", std::nullopt, 10'000ms},
       {take + " was still being finished by the recorder after 10 s; Tavrin ends without "
               "waiting longer, and the take stays as it is, without its facts and seal (it may "
               "not play)."}},
      // The time it waited, not its bound: a quit whose capture stop began over after a page's
      // Stop failed waited longer than the bound.
      {"a capture that does not end, after a shorter wait",
       {QuitStopKind::capture_late, "/v/a/1.mp4", std::nullopt, 753ms},
       {take + " was still being finished by the recorder after 0.7 s; Tavrin ends without "
               "waiting longer, and the take stays as it is, without its facts and seal (it may "
               "not play)."}},
      {"no take", {}, {}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(quit_stop_notes(row.stop), row.lines) << row.name;
  }
}

// Each note ends with a newline and names the stage reached; with no take left (gone, with an
// empty path) the note is empty.
TEST(QuitStopNotes, ASecondInterruptSaysHowTheTakeIsLeft) {
  using recording::StopStage;
  const std::string take = "tavrin-recorder: the take /v/a/1.mp4 was not finished: ";
  EXPECT_EQ(second_signal_note("/v/a/1.mp4", StopStage::capturing),
            take +
                "a second interrupt ended Tavrin while the recorder was still finishing it, "
                "and the take stays as it is, without its facts and seal (it may not play).\n");
  EXPECT_EQ(second_signal_note("/v/a/1.mp4", StopStage::keeping),
            take +
                "a second interrupt ended Tavrin while its facts and seal were being written, "
                "and the take stays as it is (perhaps without its facts, unsealed).\n");
  EXPECT_EQ(second_signal_note("", StopStage::gone), "");
}

TEST_F(TrayClickTest, QuitIsRefusedWhileAnUpdateInstalls) {
  {
    // The install mark outlives the guard that set it: the guard goes at the end of this block,
    // yet quit stays refused until clear_installing_flag.
    auto guard = updates::ensure_updater_idle(updates_);
    ASSERT_TRUE(guard);
    guard->mark_install_running();
  }
  // A refused quit shows the main window and passes quit on to the page as a tray-action, so the
  // panel can explain.
  handle_tray_menu_event(actions(), updates_, "quit");
  // Nothing stops or ends; the panel comes forward to say why.
  EXPECT_EQ(log(), (std::vector<std::string>{"show", "tray-action \"quit\""}));
  EXPECT_FALSE(hidden());
  // Other items go on working.
  clear_log();
  handle_tray_menu_event(actions(), updates_, "web");
  EXPECT_EQ(log(), std::vector<std::string>{"tray-action \"web\""});

  // Once the flag is cleared, the same click takes the full quit path.
  updates::clear_installing_flag(updates_);
  clear_log();
  handle_tray_menu_event(actions(), updates_, "quit");
  // The guard is released after the exit request.
  wait_for_quit();
  EXPECT_EQ(log(), (std::vector<std::string>{"stop", "exit 0"}));
}

TEST_F(TrayClickTest, AQuitSignalIsTheMenusQuitAndIsRefusedOnStandardErrorWhileAnUpdateInstalls) {
  // Returns true when the quit goes ahead, taking the menu quit's path of a stop on another thread
  // and then an exit.
  EXPECT_TRUE(on_quit_signal(actions(), updates_));
  wait_for_quit();
  EXPECT_EQ(log(), (std::vector<std::string>{"stop", "exit 0"}));
  EXPECT_NE(stop_thread_, std::this_thread::get_id());

  {
    auto guard = updates::ensure_updater_idle(updates_);
    ASSERT_TRUE(guard);
    guard->mark_install_running();
  }
  clear_log();
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(on_quit_signal(actions(), updates_));
  const std::string said = ::testing::internal::GetCapturedStderr();
  // Nothing stops or ends, and no panel comes forward where the signal came from a terminal or a
  // service manager: the line says why.
  EXPECT_EQ(log(), std::vector<std::string>{});
  EXPECT_FALSE(hidden());
  EXPECT_EQ(said, std::string(kQuitSignalRefused) + "\n");
}

TEST_F(TrayClickTest, ClicksForThePageWaitUntilItListensAndThenGoInOrder) {
  TrayClicks clicks;
  // held wraps the emit: until page_listens runs, each tray-action is queued in clicks instead of
  // sent, while show_main_window still runs at once.
  TrayMenuActions held = actions();
  held.emit = hold_until_page_listens(clicks, held.emit);
  // web only emits, open only shows and new does both, so the queue ends up holding web then new,
  // and the log holds two shows.
  for (const char* id : {"web", "open", "new"}) handle_tray_menu_event(held, updates_, id);
  // What the executable does itself happens at once; the page's part waits.
  EXPECT_EQ(log_, (std::vector<std::string>{"show", "show"}));

  const EmitFn to_log = [this](const std::string& event, Json payload) {
    log_.push_back(event + " " + payload.dump());
  };
  log_.clear();
  // Hands the queued clicks to to_log in click order.
  page_listens(clicks, to_log);
  EXPECT_EQ(log_, (std::vector<std::string>{"tray-action \"web\"", "tray-action \"new\""}));
  // Once only, and later clicks go straight on.
  log_.clear();
  // A second call finds nothing queued, and pause then passes through held's emit straight to the
  // original note.
  page_listens(clicks, to_log);
  handle_tray_menu_event(held, updates_, "pause");
  EXPECT_EQ(log_, std::vector<std::string>{"tray-action \"pause\""});
}

// ---- shortcuts ----

TEST(TrayShortcuts, PressesOfTheTwoCombinationsReachThePage) {
  // Only a press of one of the two given combinations sends the shortcut event, with record or
  // pause as payload. Releases send nothing, and so do Ctrl+Shift+R and Ctrl+Alt+Q, which differ
  // from both in modifiers or key.
  const Shortcut record = record_shortcut(), pause = pause_shortcut();
  EXPECT_EQ(record.accelerator(), "<Control><Alt>R");
  EXPECT_EQ(pause.accelerator(), "<Control><Alt>P");
  struct Row {
    Shortcut fired;
    ShortcutState state;
    std::vector<std::string> sent;
  } rows[] = {
      {record, ShortcutState::Pressed, {"shortcut \"record\""}},
      {pause, ShortcutState::Pressed, {"shortcut \"pause\""}},
      {record, ShortcutState::Released, {}},
      {pause, ShortcutState::Released, {}},
      {{Shortcut::Control | Shortcut::Shift, "R"}, ShortcutState::Pressed, {}},
      {{Shortcut::Control | Shortcut::Alt, "Q"}, ShortcutState::Pressed, {}},
  };
  for (const Row& row : rows) {
    // Each row gets a fresh list, so one row's events never count for the next.
    std::vector<std::string> sent;
    on_global_shortcut([&sent](const std::string& event,
                               Json payload) { sent.push_back(event + " " + payload.dump()); },
                       row.fired, row.state, record, pause);
    EXPECT_EQ(sent, row.sent) << row.fired.accelerator();
  }
}

}  // namespace
}  // namespace tavrin::shell
