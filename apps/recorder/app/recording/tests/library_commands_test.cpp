// The library's file commands against a library in a fresh folder, with the desktop's opener
// replaced by a recording fake (and once by a stand-in program on PATH), the preview with fake
// capture functions.
#include "recording/library_commands.h"

#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "tavrin/seal/seal.h"
#include "tavrin/test_support/temp_folder.h"

namespace tavrin::recording {
namespace {

namespace fs = std::filesystem;
using library::kStillRecordingText;
using tavrin::testing::TempFolder;

// An artwork folder name of the shape the library takes as an artwork id; the not-an-artwork
// folder below, which lacks that shape, is refused.
constexpr const char* kId = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Records what the commands ask of the desktop and answers as told.
struct FakeOpener {
  // Each argument list handed to run, in call order; empty means no program was started.
  std::vector<std::vector<std::string>> runs;
  // Items the file manager was asked to show, recorded only while file_manager is true.
  std::vector<fs::path> shown;
  // What every run answers; tests set an exit code, a signal or an error to see which of them
  // count as failure.
  std::expected<ExitStatus, std::string> status = ExitStatus{.code = 0};
  // False plays a desktop without a file manager: show_item refuses, and the commands fall back to
  // running the opener.
  bool file_manager = true;

  // The lambdas capture this, so the fake must outlive every opener taken from it; each call gives
  // a fresh SystemOpener over the same records.
  SystemOpener opener() {
    return SystemOpener{
        .run =
            [this](const std::vector<std::string>& argv) {
              runs.push_back(argv);
              return status;
            },
        .show_item =
            [this](const fs::path& item) {
              if (file_manager) shown.push_back(item);
              return file_manager;
            },
    };
  }
};

// Each test gets a fresh temporary folder holding one take under Videos/Tavrin/kId, and recording_
// starts empty, so no take counts as being recorded.
class LibraryCommandsTest : public ::testing::Test {
 protected:
  LibraryCommandsTest() {
    // Seals are looked up under the data folder given here, which is why the seal_path calls below
    // name dir_/data.
    library_.folders = [this] {
      return library::UserFolders{dir_.path() / "Videos", {}, dir_.path(), dir_.path() / "data"};
    };
    // Reads recording_ at each call, so a test that sets it marks that path as being recorded from
    // then on.
    library_.current_recording_path = [this] { return recording_; };
    // Dereferenced unchecked: the folders above always name a Videos folder. The dotted path in
    // the open test shows root_ resolves to Videos/Tavrin, where take_ is written.
    root_ = *library::recordings_folder(library_);
    take_ = dir_.write(fs::path("Videos/Tavrin") / kId / "1700000000000.mp4");
  }

  // symlink_status so that a dangling link, a fifo or a link to a folder still counts as present;
  // fs::exists alone would follow links.
  bool exists(const fs::path& p) const { return fs::exists(fs::symlink_status(p)); }

  TempFolder dir_;
  library::LibraryContext library_;
  std::optional<std::string> recording_;
  fs::path root_;
  fs::path take_;
  FakeOpener fake_;
};

// ---- remove_take ----

TEST_F(LibraryCommandsTest, RemovingATakeRemovesItsFactsUploadCopyAndSealAndKeepsTheFolders) {
  // The facts file shares the take's number with a .json extension; the upload copy carries an
  // upload- prefix.
  const fs::path facts = dir_.write(take_.parent_path() / "1700000000000.json");
  const fs::path copy = dir_.write(take_.parent_path() / "upload-1700000000000.mp4");
  const fs::path seal = *seal::seal_path(dir_.path() / "data", take_);
  dir_.write(seal);
  // A second take of the same folder with its own facts, which the first take's removal must leave
  // alone.
  const fs::path other = dir_.write(take_.parent_path() / "1700000000001.mp4");
  const fs::path other_facts = dir_.write(take_.parent_path() / "1700000000001.json");

  EXPECT_TRUE(remove_take(library_, take_.string()));
  for (const auto& gone : {take_, facts, copy, seal}) EXPECT_FALSE(exists(gone)) << gone;
  EXPECT_TRUE(exists(other));
  EXPECT_TRUE(exists(other_facts));
  EXPECT_TRUE(fs::is_directory(take_.parent_path()));
  EXPECT_TRUE(fs::is_directory(seal.parent_path()));

  // The last take of a folder leaves the artwork folder and the seal folder empty, in place.
  EXPECT_TRUE(remove_take(library_, other.string()));
  // other's facts went with it, so nothing is left in either folder, yet both folders stay.
  EXPECT_TRUE(fs::is_empty(take_.parent_path()));
  EXPECT_TRUE(fs::is_empty(seal.parent_path()));
}

TEST_F(LibraryCommandsTest, ATakeWithoutFactsCopyOrSealIsRemoved) {
  EXPECT_TRUE(remove_take(library_, take_.string()));
  EXPECT_FALSE(exists(take_));
}

// A take that is a link goes by its own name, with the facts, upload copy and seal of that name;
// what it leads to stays whole. An entry of a take's name that is no take's file is refused, and
// stays with everything beside it.
TEST_F(LibraryCommandsTest, RemovesTheNamedEntryAndNothingBeyondATakesFile) {
  const fs::path folder = take_.parent_path();
  // A file of the take's name outside the library, the target of the 14.mp4 link, which must stay
  // whole.
  const fs::path outside = dir_.write("elsewhere/1700000000000.mp4");
  // Each row's entry, then the files of its name beside it.
  const struct {
    std::string name;
    // Builds the row's entry at the given path; each row makes a different kind of file system
    // entry.
    std::function<void(const fs::path& entry)> make;
    // Only the two links that lead to the real take in the same folder, absolute and relative, are
    // accepted; a folder, a fifo, a device, an outside file, a dangling link and a link to the
    // folder are refused.
    bool removed;
  } rows[] = {
      {"11.mp4", [&](const fs::path& e) { fs::create_symlink(take_, e); }, true},
      {"12.mp4", [&](const fs::path& e) { fs::create_symlink(take_.filename(), e); }, true},
      {"8.mp4", [](const fs::path& e) { fs::create_directory(e); }, false},
      {"9.mp4", [](const fs::path& e) { ASSERT_EQ(::mkfifo(e.c_str(), 0600), 0); }, false},
      {"13.mp4", [](const fs::path& e) { fs::create_symlink("/dev/zero", e); }, false},
      {"14.mp4", [&](const fs::path& e) { fs::create_symlink(outside, e); }, false},
      {"15.mp4", [&](const fs::path& e) { fs::create_symlink(folder / "gone.mp4", e); }, false},
      {"16.mp4", [&](const fs::path& e) { fs::create_symlink(folder, e); }, false},
  };
  // The three files that belong to a take by name: facts, upload copy and seal; for a link they
  // are named after the link, not what it leads to.
  const auto files_of = [&](const fs::path& take) {
    fs::path facts = take;
    facts.replace_extension("json");
    return std::vector<fs::path>{facts, library::upload_copy_path(take),
                                 *seal::seal_path(dir_.path() / "data", take)};
  };
  // The real take's own files, which no row may touch whatever it removes.
  const std::vector<fs::path> targets = files_of(take_);
  for (const fs::path& file : targets) dir_.write(file);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path entry = folder / row.name;
    // Rows run in the same folder one after another; each entry has its own name, so earlier rows'
    // leftovers do not collide.
    row.make(entry);
    const std::vector<fs::path> beside = files_of(entry);
    for (const fs::path& file : beside) dir_.write(file);

    const auto removed = remove_take(library_, entry.string());
    // Folds success and failure into one comparable string, so a mismatch shows which way it went.
    EXPECT_EQ(removed ? "removed" : removed.error(), row.removed ? "removed" : kCouldNotRemoveTake);
    EXPECT_EQ(exists(entry), !row.removed);
    // A refused entry keeps the files of its name too: nothing beside it is removed.
    for (const fs::path& file : beside) EXPECT_EQ(exists(file), !row.removed) << file;
    for (const fs::path& kept : targets) EXPECT_TRUE(exists(kept)) << kept;
    EXPECT_TRUE(exists(take_));
    EXPECT_TRUE(exists(outside));
  }
  // The 8.mp4 directory is left whole, neither emptied nor removed.
  EXPECT_TRUE(fs::is_directory(folder / "8.mp4"));
}

TEST_F(LibraryCommandsTest, ALinkOutsideTheLibraryIsNoTakeAndLeavesTheTakeItLeadsTo) {
  const fs::path facts = dir_.write(take_.parent_path() / "1700000000000.json");
  // The link lies in the temporary folder itself, outside the recordings root, though it leads to
  // a real take.
  const fs::path link = dir_.path() / "elsewhere.mp4";
  fs::create_symlink(take_, link);
  EXPECT_EQ(remove_take(library_, link.string()).error(), kCouldNotRemoveTake);
  EXPECT_TRUE(exists(take_));
  EXPECT_TRUE(exists(facts));
  EXPECT_TRUE(exists(link));
}

TEST_F(LibraryCommandsTest, ATakeThatCannotBeRemovedKeepsEverythingThatBelongsToIt) {
  // The superuser ignores folder write permission, so the removal would not fail there.
  if (::geteuid() == 0) GTEST_SKIP() << "folder permissions do not bind the superuser";
  const fs::path facts = dir_.write(take_.parent_path() / "1700000000000.json");
  // Without write permission on its folder no entry in it can be unlinked; the permission is put
  // back before the checks so the temporary folder can be cleaned up.
  fs::permissions(take_.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_EQ(remove_take(library_, take_.string()).error(), kCouldNotRemoveTake);
  fs::permissions(take_.parent_path(), fs::perms::owner_all);
  EXPECT_TRUE(exists(take_));
  // The facts survive too, so a failed removal does not leave a take without its facts.
  EXPECT_TRUE(exists(facts));
}

// Paths that are not takes of the library: refused with the command's own text, nothing removed
// and nothing opened.
TEST_F(LibraryCommandsTest, OpenAndRemoveRefuseEverythingButATakeOfTheLibrary) {
  const fs::path folder = take_.parent_path();
  const fs::path copy = dir_.write(folder / "upload-1700000000000.mp4");
  const fs::path lapse = dir_.write(folder / "timelapse-process.mp4");
  const fs::path facts = dir_.write(folder / "1700000000000.json");
  const fs::path outside = dir_.write("Videos/1700000000002.mp4");
  const fs::path stray = dir_.write("Videos/Tavrin/not-an-artwork/1700000000003.mp4");
  // Files beside takes that are not takes, a take name outside any artwork folder, a folder name
  // not of the id's shape, a missing take, a path climbing out through .., a folder, an empty path
  // and a bare relative name.
  const std::string rows[] = {
      copy.string(),
      lapse.string(),
      facts.string(),
      outside.string(),
      stray.string(),
      (folder / "1700000000009.mp4").string(),  // missing: deleted meanwhile
      (folder / ".." / ".." / "1700000000002.mp4").string(),
      folder.string(),
      "",
      "1700000000000.mp4",
  };
  for (const std::string& path : rows) {
    SCOPED_TRACE(path);
    EXPECT_EQ(open_take(library_, fake_.opener(), path).error(), kCouldNotOpenTake);
    EXPECT_EQ(remove_take(library_, path).error(), kCouldNotRemoveTake);
  }
  // Not one refused row reached the opener.
  EXPECT_TRUE(fake_.runs.empty());
  for (const auto& kept : {take_, copy, lapse, facts, outside, stray}) EXPECT_TRUE(exists(kept));
}

TEST_F(LibraryCommandsTest, TheTakeBeingRecordedIsNeitherOpenedNorRemoved) {
  const fs::path facts = dir_.write(take_.parent_path() / "1700000000000.json");
  // current_recording_path now answers the take's own path as text, which is what the commands
  // compare against.
  recording_ = take_.string();
  EXPECT_EQ(open_take(library_, fake_.opener(), take_.string()).error(),
            library::kStillRecordingText);
  EXPECT_EQ(remove_take(library_, take_.string()).error(), library::kStillRecordingText);
  EXPECT_TRUE(fake_.runs.empty());
  EXPECT_TRUE(exists(take_));
  EXPECT_TRUE(exists(facts));
}

// ---- open_take ----

TEST_F(LibraryCommandsTest, OpeningATakeRunsTheOpenerWithItsCanonicalPath) {
  // The dotted path resolves to take_; the opener must get the resolved form, not the text as
  // given.
  const std::string dotted = (root_ / "." / kId / ".." / kId / take_.filename()).string();
  EXPECT_TRUE(open_take(library_, fake_.opener(), dotted));
  ASSERT_EQ(fake_.runs.size(), 1u);
  EXPECT_EQ(fake_.runs[0], (std::vector<std::string>{"xdg-open", take_.string()}));
  // A take that is a link is opened by its own name, which leads the program to the file.
  const fs::path link = take_.parent_path() / "11.mp4";
  fs::create_symlink(take_, link);
  EXPECT_TRUE(open_take(library_, fake_.opener(), link.string()));
  // The link is passed by its own name, not resolved to take_.
  EXPECT_EQ(fake_.runs.back(), (std::vector<std::string>{"xdg-open", link.string()}));

  // Only a normal end with status 0 counts.
  const std::expected<ExitStatus, std::string> failures[] = {
      ExitStatus{.code = 1}, ExitStatus{.code = 0, .signal = SIGKILL},
      std::unexpected(std::string("not found"))};
  // A non-zero code, a kill signal even with code 0, and an opener that could not run each fail
  // the open.
  for (const auto& failure : failures) {
    fake_.status = failure;
    EXPECT_EQ(open_take(library_, fake_.opener(), take_.string()).error(), kCouldNotOpenTake);
  }
}

// ---- reveal_recording ----

TEST_F(LibraryCommandsTest, RevealShowsAnythingUnderARootInTheFileManager) {
  const fs::path facts = dir_.write(take_.parent_path() / "1700000000000.json");
  // A folder, a take's facts, the root itself and a take: reveal accepts any existing entry under
  // a root, not only takes.
  const fs::path rows[] = {take_.parent_path(), facts, root_, take_};
  for (const fs::path& path : rows) {
    EXPECT_TRUE(reveal_recording(library_, fake_.opener(), path.string())) << path;
  }
  // Each was shown as given and in order, and no program was run.
  EXPECT_EQ(fake_.shown, (std::vector<fs::path>(std::begin(rows), std::end(rows))));
  EXPECT_TRUE(fake_.runs.empty());

  // Through ".." that stays inside, the canonical path is shown.
  fake_.shown.clear();
  // Climbing to kId's parent and back into kId stays under the root, so it is accepted.
  EXPECT_TRUE(
      reveal_recording(library_, fake_.opener(), (take_.parent_path() / ".." / kId).string()));
  EXPECT_EQ(fake_.shown, std::vector<fs::path>{take_.parent_path()});
}

TEST_F(LibraryCommandsTest, WithoutAFileManagerRevealOpensTheFolderThatHoldsTheItem) {
  // Each reveal then runs the opener on the containing folder: the take's artwork folder, and for
  // the root, the root's parent.
  fake_.file_manager = false;
  EXPECT_TRUE(reveal_recording(library_, fake_.opener(), take_.string()));
  EXPECT_TRUE(reveal_recording(library_, fake_.opener(), root_.string()));
  EXPECT_EQ(fake_.runs,
            (std::vector<std::vector<std::string>>{{"xdg-open", take_.parent_path().string()},
                                                   {"xdg-open", root_.parent_path().string()}}));
  // An opener that exits with a non-zero code makes the reveal fail with its own text.
  fake_.status = ExitStatus{.code = 4};
  EXPECT_EQ(reveal_recording(library_, fake_.opener(), take_.string()).error(),
            kCouldNotShowRecording);
}

TEST_F(LibraryCommandsTest, RevealRefusesWhatLiesOutsideEveryRoot) {
  const fs::path outside = dir_.write("elsewhere.txt");
  // Tavrin2 shares the root's name as a text prefix but is another folder, so a comparison by
  // prefix alone would accept it.
  const fs::path sibling = dir_.write("Videos/Tavrin2/1700000000000.mp4");  // a text prefix only
  const fs::path link = dir_.path() / "Videos/Tavrin" / kId / "way-out";
  // way-out lies inside the artwork folder but leads to the temporary folder, above the root.
  fs::create_symlink(dir_.path(), link);
  const std::string rows[] = {
      outside.string(),
      sibling.string(),
      sibling.parent_path().string(),
      (root_ / ".." / "Tavrin2").string(),
      (take_.parent_path() / ".." / "..").string(),
      link.string(),  // resolves outside
      (root_ / "missing.mp4").string(),
      "",
  };
  for (const std::string& path : rows) {
    EXPECT_EQ(reveal_recording(library_, fake_.opener(), path).error(), kCouldNotShowRecording)
        << path;
  }
  EXPECT_TRUE(fake_.shown.empty());
  EXPECT_TRUE(fake_.runs.empty());
}

TEST_F(LibraryCommandsTest, RevealWithoutAnyRootIsRefused) {
  // Empty UserFolders give no recordings root, so nothing can lie under one.
  library_.folders = [] { return library::UserFolders{}; };
  EXPECT_EQ(reveal_recording(library_, fake_.opener(), take_.string()).error(),
            kCouldNotShowRecording);
  EXPECT_TRUE(fake_.shown.empty());
}

// The real opener runs the program found on PATH with the path as one argument: names that a
// shell would read as commands or several words reach it unchanged and run nothing.
TEST_F(LibraryCommandsTest, TheOpenerProgramGetsThePathAsOneArgumentWithoutAShell) {
  // A shell script named xdg-open, put first on PATH, logs each argument it gets on a line of its
  // own, so the log shows how the real opener split the path.
  const fs::path bin = dir_.make_folder("bin");
  const fs::path log = dir_.path() / "argv.log";
  const fs::path script =
      dir_.write("bin/xdg-open",
                 "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \"$ARGV_LOG\"\n");
  fs::permissions(script, fs::perms::owner_all);
  // PATH is put back after the calls; ARGV_LOG hands the log file's path to the script through the
  // environment.
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
  ::setenv("ARGV_LOG", log.c_str(), 1);

  // A folder name with a space, a semicolon, a command substitution and backticks; run through a
  // shell it would be split and would create pwned.
  const fs::path odd =
      dir_.make_folder(fs::path("Videos/Tavrin") / kId / "a b; $(touch pwned) `id`");
  SystemOpener opener = SystemOpener::system();
  // No file manager, so the reveal falls back to running the opener on the folder that holds
  // x.txt, which is the odd folder.
  opener.show_item = [](const fs::path&) { return false; };
  const fs::path inside = dir_.write(odd / "x.txt");
  EXPECT_TRUE(reveal_recording(library_, opener, inside.string()));
  EXPECT_TRUE(open_take(library_, opener, take_.string()));
  ::setenv("PATH", old_path.c_str(), 1);
  ::unsetenv("ARGV_LOG");

  std::stringstream text;
  text << std::ifstream(log).rdbuf();
  // One argument each.
  EXPECT_EQ(text.str(), odd.string() + "\n" + take_.string() + "\n");
  // Relative, so this checks the current directory, where a shell would have run touch.
  EXPECT_FALSE(exists("pwned"));
  EXPECT_FALSE(exists(odd / "pwned"));
}

// A file manager on the session bus, as a desktop provides one: it owns the FileManager1 name on
// a connection and thread of its own (the caller blocks its thread while it waits for the answer)
// and keeps the URIs it was asked to show.
class FakeFileManager {
 public:
  // Blocks until serve has set up the bus or given up, so owns_name reads a settled value.
  FakeFileManager() {
    thread_ = std::thread([this] { serve(); });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return started_; });
  }
  ~FakeFileManager() {
    // loop_ is null when no bus connection was made; serve has then returned and join alone ends
    // it. Otherwise the quit is posted to the server thread's context so the loop ends there and
    // the thread tidies up before the join.
    if (loop_)
      g_main_context_invoke(
          context_,
          +[](gpointer loop) {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
          },
          loop_);
    thread_.join();
  }
  bool owns_name() const { return owned_; }
  // Copied under the lock, since the method handler appends from the server thread.
  std::vector<std::vector<std::string>> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  void serve() {
    context_ = g_main_context_new();
    // Made this thread's default context, so the connection made below dispatches its calls here
    // and not on the test's main context.
    g_main_context_push_thread_default(context_);
    GDBusConnection* bus = nullptr;
    if (gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      bus = g_dbus_connection_new_for_address_sync(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
      g_free(address);
    }
    if (bus) {
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(R"(<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems">
      <arg name="uris" type="as" direction="in"/><arg name="startupId" type="s" direction="in"/>
    </method>
  </interface></node>)",
                                                         nullptr);
      static const GDBusInterfaceVTable vtable = {
          +[](GDBusConnection*, const char*, const char*, const char*, const char*,
              GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
            auto* self = static_cast<FakeFileManager*>(data);
            g_autofree const gchar** uris = nullptr;
            const gchar* startup = nullptr;
            // ^a&s gives an array of strings borrowed from parameters, the array itself freed by
            // g_autofree; &s borrows the startup id.
            g_variant_get(parameters, "(^a&s&s)", &uris, &startup);
            std::vector<std::string> call;
            for (auto** u = uris; u && *u; ++u) call.emplace_back(*u);
            call.emplace_back(startup);
            {
              std::lock_guard lock(self->mutex_);
              self->calls_.push_back(std::move(call));
            }
            // Answers with no values, which ends the caller's wait for the reply.
            g_dbus_method_invocation_return_value(invocation, nullptr);
          },
          nullptr,
          nullptr,
          {}};
      // this is the user data that the handler casts back to reach calls_.
      g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0],
                                        &vtable, this, nullptr, nullptr);
      g_dbus_node_info_unref(node);
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", "org.freedesktop.FileManager1", 4u),
          G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      // No reply leaves owned_ false, and the test that uses this fake then skips.
      if (reply) {
        guint32 result = 0;
        g_variant_get(reply, "(u)", &result);
        owned_ = result == 1;  // the primary owner
        g_variant_unref(reply);
      }
      // Made only when the bus was reached; otherwise the thread reports its start and returns at
      // once.
      loop_ = g_main_loop_new(context_, FALSE);
    }
    {
      std::lock_guard lock(mutex_);
      started_ = true;
    }
    // Notified after the lock is released; the constructor's predicate re-reads started_ under the
    // lock.
    changed_.notify_all();
    if (loop_) g_main_loop_run(loop_);
    if (loop_) g_main_loop_unref(loop_);
    if (bus) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    // Popped and released on the same thread that pushed it.
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  std::thread thread_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  bool owned_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool started_ = false;
  std::vector<std::vector<std::string>> calls_;
};

TEST_F(LibraryCommandsTest, TheFileManagerIsAskedOverTheSessionBusToShowTheItem) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs a session bus";
  FakeFileManager manager;
  if (!manager.owns_name()) GTEST_SKIP() << "another file manager runs on this bus";
  // A name with a space, a percent sign, a hash and non-ASCII bytes, each of which a file URI must
  // escape or encode.
  const fs::path odd = dir_.write(take_.parent_path() / "sketch 100% #1 \xc3\xa9.png");
  SystemOpener opener = SystemOpener::system();
  // Records any fallback run without starting a program, so a fallback would show up in
  // fake_.runs.
  opener.run = [this](const std::vector<std::string>& argv) {
    fake_.runs.push_back(argv);
    return ExitStatus{.code = 0};
  };
  EXPECT_TRUE(reveal_recording(library_, opener, odd.string()));
  const auto calls = manager.calls();
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_EQ(calls[0].size(), 2u);
  // The startup id goes as an empty string.
  EXPECT_EQ(calls[0][1], "");
  // Turning the URI back into a file name must give the exact path, so the escaping loses nothing.
  g_autofree gchar* back = g_filename_from_uri(calls[0][0].c_str(), nullptr, nullptr);
  ASSERT_NE(back, nullptr) << calls[0][0];
  EXPECT_EQ(fs::path(back), odd);
  EXPECT_EQ(calls[0][0].find(' '), std::string::npos);  // escaped in the URI
  EXPECT_TRUE(fake_.runs.empty());                      // the file manager showed it: no opener
}

// ---- recording_preview ----

struct FakePreview {
  // What the next preview call answers; nullptr plays a library with no preview to give.
  static inline const char* next = nullptr;
  // Counts string_free calls: each string the library hands out must be freed once, and nothing
  // freed when it hands out none.
  static inline int freed = 0;
  // strdup so that string_free's std::free matches the allocation.
  static char* preview() { return next ? ::strdup(next) : nullptr; }
  static void string_free(char* text) {
    ++freed;
    std::free(text);
  }
};

TEST(RecordingPreview, HandsOnTheDataUrlAndNoneWhenThereIsNone) {
  const PreviewApi api{.preview = &FakePreview::preview, .string_free = &FakePreview::string_free};
  struct Row {
    const char* library;
    std::optional<std::string> answer;
    int freed;
  } rows[] = {
      {nullptr, std::nullopt, 0},
      {"", std::nullopt, 1},
      {"data:image/jpeg;base64,/9j/4A==", "data:image/jpeg;base64,/9j/4A==", 1},
      {"data:\xff\xfe", "data:\xef\xbf\xbd\xef\xbf\xbd", 1},
  };
  // An empty string is freed yet answered as none; a data URL is handed on unchanged; bytes that
  // are not UTF-8 come out in the row's replaced form.
  for (const Row& row : rows) {
    FakePreview::next = row.library;
    FakePreview::freed = 0;
    EXPECT_EQ(recording_preview(api), row.answer);
    EXPECT_EQ(FakePreview::freed, row.freed);
  }
}

// The real capture library with nothing recorded must answer no preview.
TEST(RecordingPreview, NothingRecordedGivesNone) {
  // The real capture library between takes.
  EXPECT_EQ(recording_preview(PreviewApi::capture_library()), std::nullopt);
}

}  // namespace
}  // namespace tavrin::recording
