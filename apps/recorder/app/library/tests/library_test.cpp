#include "library/library.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>

#include <gtest/gtest.h>

#include "tavrin/test_support/temp_folder.h"

namespace {

using namespace tavrin::library;
using tavrin::testing::TempFolder;

constexpr const char* kId = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kOtherId = "7C9E6679-7425-40DE-944B-E07FC1F90AE7";
constexpr const char* kThirdId = "3b241101-e2bb-4255-8caf-4136c566a962";

LibraryContext context_with(UserFolders folders,
                            std::optional<std::string> recording = std::nullopt) {
  LibraryContext context;
  context.folders = [folders] { return folders; };
  context.current_recording_path = [recording] { return recording; };
  return context;
}

// ---- Roots ----

TEST(RecordingRoots, FirstKnownBaseFolderHoldsTheRecordingsFolder) {
  TempFolder dir;
  const auto videos = dir.path() / "Videos", docs = dir.path() / "Documents", home = dir.path();
  struct Row {
    UserFolders folders;
    std::optional<std::filesystem::path> root;
  } rows[] = {
      {{videos, docs, home, {}}, videos / "Tavrin"},
      {{{}, docs, home, {}}, docs / "Tavrin"},
      {{{}, {}, home, {}}, home / "Tavrin"},
      {{{}, {}, {}, dir.path() / "data"}, std::nullopt},
  };
  for (const auto& row : rows) {
    const auto folder = recordings_folder(context_with(row.folders));
    if (!row.root) {
      EXPECT_EQ(folder.error(), kFolderErrorText);
      continue;
    }
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(*folder, *row.root);
    EXPECT_TRUE(std::filesystem::is_directory(*folder));  // made with its missing parents
  }
}

TEST(RecordingRoots, NoSecondBaseWhenTheFirstCannotBeMade) {
  TempFolder dir;
  const auto videos = dir.write("Videos");  // a file where the folder should be
  const auto folders = UserFolders{videos, dir.path() / "Documents", dir.path(), {}};
  EXPECT_EQ(recordings_folder(context_with(folders)).error(), kFolderErrorText);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "Documents"));
  EXPECT_TRUE(recording_roots(context_with(folders)).empty());
  EXPECT_EQ(canonical_recording_roots(context_with(folders)).error(), kFolderErrorText);
}

TEST(RecordingRoots, LegacyFolderOnlyWhenItIsAnotherExistingDirectory) {
  TempFolder dir;
  const auto videos = dir.path() / "Videos";
  const auto data = dir.path() / "data";
  const auto folders = UserFolders{videos, {}, dir.path(), data};
  const auto root = videos / "Tavrin";

  // Missing: one root, and the legacy folder is never created.
  EXPECT_EQ(recording_roots(context_with(folders)), std::vector{root});
  EXPECT_FALSE(std::filesystem::exists(data / "recordings"));

  // A plain file: one root.
  dir.write("data/recordings");
  EXPECT_EQ(recording_roots(context_with(folders)), std::vector{root});
  std::filesystem::remove(data / "recordings");

  // A directory: second root.
  dir.make_folder("data/recordings");
  EXPECT_EQ(recording_roots(context_with(folders)), (std::vector{root, data / "recordings"}));
  auto canonical = canonical_recording_roots(context_with(folders));
  ASSERT_TRUE(canonical);
  EXPECT_EQ(*canonical, (std::vector{root, data / "recordings"}));

  // A link to the recordings folder: two roots as paths, one once links are resolved.
  std::filesystem::remove(data / "recordings");
  std::filesystem::create_directory_symlink(root, data / "recordings");
  EXPECT_EQ(recording_roots(context_with(folders)).size(), 2u);
  canonical = canonical_recording_roots(context_with(folders));
  ASSERT_TRUE(canonical);
  EXPECT_EQ(*canonical, std::vector{root});

  // Only the legacy folder is usable.
  const auto legacy_only = UserFolders{{}, {}, {}, data};
  std::filesystem::remove(data / "recordings");
  dir.make_folder("data/recordings");
  canonical = canonical_recording_roots(context_with(legacy_only));
  ASSERT_TRUE(canonical);
  EXPECT_EQ(*canonical, std::vector{data / "recordings"});
}

// The real resolver, from a private environment.
class EnvironmentFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name :
         {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_VIDEOS_DIR", "XDG_DOCUMENTS_DIR"}) {
      if (const char* value = std::getenv(name)) saved_[name] = value;
      ::unsetenv(name);
    }
    ::setenv("HOME", dir_.path().c_str(), 1);
  }
  void TearDown() override {
    for (const char* name :
         {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_VIDEOS_DIR", "XDG_DOCUMENTS_DIR"}) {
      ::unsetenv(name);
    }
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }
  TempFolder dir_;
  std::map<std::string, std::string> saved_;
};

TEST_F(EnvironmentFolders, HomeWithoutUserDirs) {
  const LibraryContext context;  // resolve_user_folders, read at each call
  EXPECT_EQ(*recordings_folder(context), dir_.path() / "Tavrin");
  EXPECT_EQ(resolve_user_folders().app_data,
            dir_.path() / ".local" / "share" / "art.tavrin.recorder");
  // Resolving names folders; it creates none.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / ".local"));
}

TEST_F(EnvironmentFolders, UserDirsAndDataHome) {
  dir_.write(".config/user-dirs.dirs",
             "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\nXDG_VIDEOS_DIR=\"$HOME/Films\"\n");
  ::setenv("XDG_DATA_HOME", (dir_.path() / "data").c_str(), 1);
  dir_.make_folder("data/art.tavrin.recorder/recordings");
  const LibraryContext context;
  EXPECT_EQ(recording_roots(context),
            (std::vector{dir_.path() / "Films" / "Tavrin",
                         dir_.path() / "data" / "art.tavrin.recorder" / "recordings"}));

  // The environment is read at every call.
  dir_.write(".config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n");
  EXPECT_EQ(*recordings_folder(context), dir_.path() / "Docs" / "Tavrin");
}

// ---- Artwork ids and folders ----

TEST(ArtworkId, Rule) {
  const struct {
    std::string text;
    bool ok;
  } rows[] = {
      {std::string(36, '-'), true},
      {kId, true},
      {kOtherId, true},
      {"0F8FAD5B-d9cb-469f-A165-70867728950e", true},
      {"0123456789abcdefABCDEF0123456789abcd", true},  // hyphen positions are not checked
      {std::string(kId).substr(1), false},
      {std::string(kId) + "0", false},
      {"0f8fad5b-d9cb-469f-a165-70867728950g", false},
      {"0f8fad5b-d9cb-469f-a165-7086772895\xc3\xa9", false},  // 36 bytes, "é" at the end
      {"0f8fad5b d9cb-469f-a165-70867728950e", false},
      {"", false},
  };
  for (const auto& row : rows) EXPECT_EQ(is_uuid_like(row.text), row.ok) << row.text;
}

TEST(ArtworkFolder, MadeInTheRecordingsFolder) {
  TempFolder dir;
  const auto context = context_with({dir.path() / "Videos", {}, dir.path(), {}});
  EXPECT_EQ(artwork_folder(context, "not-an-id").error(), kArtworkNotFoundText);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "Videos"));  // checked before anything is made

  const auto folder = artwork_folder(context, kId);
  ASSERT_TRUE(folder);
  EXPECT_EQ(*folder, dir.path() / "Videos" / "Tavrin" / kId);
  EXPECT_TRUE(std::filesystem::is_directory(*folder));
  EXPECT_EQ(*artwork_folder(context, kId), *folder);  // an existing folder is no error

  dir.write(std::filesystem::path("Videos/Tavrin") / kOtherId);  // a file in the way
  EXPECT_EQ(artwork_folder(context, kOtherId).error(), kFolderErrorText);
  EXPECT_EQ(artwork_folder(context_with({}), kId).error(), kFolderErrorText);
}

// ---- check_library_path ----

class LibraryPath : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path() / "Videos" / "Tavrin";
    take_ = dir_.write(std::filesystem::path("Videos/Tavrin") / kId / "1700000000000.mp4");
    legacy_take_ = dir_.write(std::filesystem::path("data/recordings") / kOtherId / "42.mp4");
  }
  LibraryContext context(std::optional<std::string> recording = std::nullopt) const {
    return context_with({dir_.path() / "Videos", {}, dir_.path(), dir_.path() / "data"}, recording);
  }
  std::expected<std::filesystem::path, std::string> check(
      const std::string& path, std::optional<std::string> recording = {}) {
    return check_library_path(context(recording), path, "That segment could not be opened.");
  }
  std::filesystem::path in_artwork(const std::string& name) const { return root_ / kId / name; }

  TempFolder dir_;
  std::filesystem::path root_, take_, legacy_take_;
};

TEST_F(LibraryPath, AcceptsTakesOfEveryRootAndAnswersTheCanonicalPath) {
  EXPECT_EQ(check(take_.string()).value(), take_);
  EXPECT_EQ(check(legacy_take_.string()).value(), legacy_take_);
  // Spelled differently: repeated separators and ".." that stays inside.
  EXPECT_EQ(check((root_ / kId).string() + "//../" + kId + "/./1700000000000.mp4").value(), take_);
  // A link of an artwork folder to a take of the library is a take of its own: answered as the
  // link, not as what it leads to.
  const auto link = in_artwork("11.mp4");
  std::filesystem::create_symlink(legacy_take_, link);
  EXPECT_EQ(check(link.string()).value(), link);
  // Reached through a linked artwork folder of the root: answered by the folder it is.
  std::filesystem::create_directory_symlink(root_ / kId, root_ / kThirdId);
  EXPECT_EQ(check((root_ / kThirdId / "1700000000000.mp4").string()).value(), take_);
  // 1 and 16 digits.
  EXPECT_TRUE(check(dir_.write(in_artwork("7.mp4")).string()));
  EXPECT_TRUE(check(dir_.write(in_artwork("1234567890123456.mp4")).string()));
}

TEST_F(LibraryPath, AcceptsALinkedRoot) {
  // The videos folder is a link: roots are compared after resolving it.
  const auto real = dir_.make_folder("elsewhere");
  const auto linked = dir_.path() / "LinkedVideos";
  std::filesystem::create_directory_symlink(real, linked);
  const auto ctx = context_with({linked, {}, dir_.path(), {}});
  const auto take = dir_.write(std::filesystem::path("elsewhere/Tavrin") / kId / "5.mp4");
  EXPECT_EQ(check_library_path(ctx, (linked / "Tavrin" / kId / "5.mp4").string(), "no").value(),
            take);
}

TEST_F(LibraryPath, RefusesEverythingElseWithTheCallersText) {
  const auto outside = dir_.write(std::filesystem::path("outside") / kId / "1700000000001.mp4");
  const auto leaving_link = in_artwork("1700000000002.mp4");
  std::filesystem::create_symlink(outside, leaving_link);
  const auto deep = dir_.write(std::filesystem::path("Videos/Tavrin") / kId / "sub" / "3.mp4");
  const auto artwork_link = root_ / kOtherId;  // an artwork folder that is a link leaving the root
  std::filesystem::create_directory_symlink(outside.parent_path(), artwork_link);
  const auto shortcut = dir_.path() / "1700000000006.mp4";  // outside, leading to a take
  std::filesystem::create_symlink(take_, shortcut);
  ASSERT_EQ(::mkfifo(in_artwork("1700000000007.mp4").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", in_artwork("1700000000008.mp4"));
  std::filesystem::create_symlink(in_artwork("gone.mp4"), in_artwork("1700000000010.mp4"));

  const std::string rows[] = {
      dir_.write(in_artwork("upload-1700000000000.mp4")).string(),
      dir_.write(in_artwork("12345678901234567.mp4")).string(),  // 17 digits
      dir_.write(in_artwork("1700000000003.MP4")).string(),
      dir_.write(in_artwork("1700000000004.mp4.json")).string(),
      dir_.write(in_artwork("+5.mp4")).string(),
      dir_.write(in_artwork(".mp4")).string(),
      dir_.write(in_artwork("1700000000005-process.mp4")).string(),
      deep.string(),
      in_artwork("9.mp4").string(),  // missing
      outside.string(),
      leaving_link.string(),
      (artwork_link / "1700000000001.mp4").string(),
      (root_ / kId / ".." / ".." / ".." / "outside" / kId / "1700000000001.mp4").string(),
      dir_.write("Videos/Tavrin/not-an-artwork-id-but-36-bytes-long!/1.mp4").string(),
      dir_.write("Videos/Tavrin/6.mp4").string(),  // directly in the root
      dir_.make_folder(root_ / kId / "8.mp4").string(),
      (root_ / kId / "8.mp4").string() + "/..",
      shortcut.string(),
      in_artwork("1700000000007.mp4").string(),  // a named pipe
      in_artwork("1700000000008.mp4").string(),  // a link to a device
      in_artwork("1700000000010.mp4").string(),  // a link that leads nowhere
      take_.string() + std::string(1, '\0') + "/other",
      "",
      "1700000000000.mp4",
  };
  for (const auto& path : rows) {
    const auto answer = check(path);
    ASSERT_FALSE(answer) << path << " was accepted as " << answer->string();
    EXPECT_EQ(answer.error(), "That segment could not be opened.") << path;
  }
  // No root at all: the caller's text too, not the folder error.
  EXPECT_EQ(check_library_path(context_with({}), take_.string(), "Nope.").error(), "Nope.");
}

TEST_F(LibraryPath, TakeBeingRecorded) {
  const std::string still(kStillRecordingText);
  EXPECT_EQ(check(take_.string(), take_.string()).error(), still);
  // Compared component by component, as stored.
  EXPECT_EQ(check(take_.string(), (root_ / kId).string() + "//1700000000000.mp4").error(), still);
  // Another take of the same artwork is free; a link that leads to the take is that take.
  const auto sibling = dir_.write(in_artwork("1700000000009.mp4"));
  EXPECT_EQ(check(sibling.string(), take_.string()).value(), sibling);
  std::filesystem::create_symlink(take_, in_artwork("12.mp4"));
  EXPECT_EQ(check(in_artwork("12.mp4").string(), take_.string()).error(), still);
}

TEST_F(LibraryPath, TakeBeingRecordedThroughALinkedRoot) {
  // The recorder keeps the path it made, under the unresolved videos folder. Once resolved it
  // is still the same file, and removing or uploading it mid-recording must be refused.
  const auto real = dir_.make_folder("real-videos");
  const auto linked = dir_.path() / "LinkVideos";
  std::filesystem::create_directory_symlink(real, linked);
  const auto stored = linked / "Tavrin" / kId / "11.mp4";
  const auto take = dir_.write(std::filesystem::path("real-videos/Tavrin") / kId / "11.mp4");
  const auto ctx = context_with({linked, {}, dir_.path(), {}}, stored.string());
  EXPECT_EQ(check_library_path(ctx, take.string(), "no").error(), kStillRecordingText);
  EXPECT_EQ(check_library_path(ctx, stored.string(), "no").error(), kStillRecordingText);
}

// ---- Listing and names ----

TEST(SegmentFiles, ListsTakesInTimeOrder) {
  TempFolder dir, outside;
  for (const char* name :
       {"3.mp4", "+2.mp4", "1.mp4", "4-process.mp4", "upload-5.mp4", "6.json", ".mp4", "7.MP4",
        "8.mp4.part", "1.5.mp4", "-9.mp4", "+.mp4", "18446744073709551616.mp4",
        "18446744073709551615.mp4", "\xff\xfe.mp4", "elsewhere/20.mp4"}) {
    dir.write(name);
  }
  const auto folder = dir.path();
  const std::vector<std::filesystem::path> roots = {std::filesystem::canonical(folder)};
  // Only regular files and links to regular files inside the library are takes.
  dir.make_folder("10.mp4");
  ASSERT_EQ(::mkfifo((folder / "11.mp4").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", folder / "12.mp4");
  std::filesystem::create_symlink(outside.write("clip.mp4"), folder / "13.mp4");
  std::filesystem::create_symlink(folder / "missing.mp4", folder / "14.mp4");
  std::filesystem::create_symlink(folder / "elsewhere", folder / "15.mp4");
  std::filesystem::create_symlink(folder / "elsewhere/20.mp4", folder / "16.mp4");
  const std::vector<SegmentFile> expected = {
      {folder / "1.mp4", 1},
      {folder / "+2.mp4", 2},
      {folder / "3.mp4", 3},
      {folder / "16.mp4", 16},
      {folder / "18446744073709551615.mp4", 18446744073709551615u}};
  EXPECT_EQ(list_segment_files(folder, std::nullopt, roots), expected);
  // With no root to lie in, a link leads nowhere the library keeps.
  EXPECT_EQ(list_segment_files(folder, std::nullopt, {}).size(), 4u);

  // The take being recorded is left out by its exact bytes.
  auto without = list_segment_files(folder, (folder / "3.mp4").string(), roots);
  ASSERT_EQ(without.size(), 4u);
  EXPECT_EQ(without[2].time, 16u);
  EXPECT_EQ(list_segment_files(folder, (folder / "." / "3.mp4").string(), roots).size(), 5u);

  EXPECT_TRUE(list_segment_files(folder / "missing", std::nullopt, roots).empty());
  EXPECT_TRUE(list_segment_files(folder / "3.mp4", std::nullopt, roots).empty());
}

TEST(LiesUnder, ComparesWholeComponents) {
  EXPECT_TRUE(lies_under("/a/b", "/a/b"));
  EXPECT_TRUE(lies_under("/a/b/c", "/a/b"));
  EXPECT_TRUE(lies_under("/a/b/c", "/"));
  EXPECT_FALSE(lies_under("/a/bc", "/a/b"));
  EXPECT_FALSE(lies_under("/a", "/a/b"));
  EXPECT_FALSE(lies_under("/x/b", "/a/b"));
}

TEST(TakeNames, UploadCopyPath) {
  const struct {
    std::string take, copy;
  } rows[] = {
      {"/lib/id/1700000000000.mp4", "/lib/id/upload-1700000000000.mp4"},
      {"/lib/id/a.b.mp4", "/lib/id/upload-a.b.mp4"},
      {"/lib/id/name", "/lib/id/upload-name.mp4"},
      {"/lib/id/.mp4", "/lib/id/upload-.mp4.mp4"},
      {"/lib/id/\xff.mp4", "/lib/id/upload-segment.mp4"},
      {"relative.mp4", "upload-relative.mp4"},
      {"/", "/upload-segment.mp4"},
  };
  for (const auto& row : rows) EXPECT_EQ(upload_copy_path(row.take).string(), row.copy) << row.take;
}

TEST(TakeNames, FileNames) {
  const std::vector<std::filesystem::path> takes = {"/a/1.mp4", "/",     "/a/\xff.mp4",
                                                    "b/2.mp4",  "/a/..", "/c/3.mp4/"};
  EXPECT_EQ(take_file_names(takes), (std::vector<std::string>{"1.mp4", "2.mp4", "3.mp4"}));
}

TEST(LibraryFiles, SizeOrZero) {
  TempFolder dir;
  const auto file = dir.write("a.mp4", "12345");
  EXPECT_EQ(file_size_or_zero(file), 5u);
  std::filesystem::create_symlink(file, dir.path() / "link.mp4");
  EXPECT_EQ(file_size_or_zero(dir.path() / "link.mp4"), 5u);
  EXPECT_EQ(file_size_or_zero(dir.path() / "missing"), 0u);
  EXPECT_EQ(error_to_message("That segment could not be removed.", std::errc::io_error),
            "That segment could not be removed.");
}

TEST(Paths, SameComponents) {
  const struct {
    const char *a, *b;
    bool same;
  } rows[] = {
      {"/a/b", "/a/b/", true}, {"/a//b", "/a/b", true},  {"/a/./b", "/a/b", true},
      {"//a/b", "/a/b", true}, {"a/b", "/a/b", false},   {"/a/b", "/a/c", false},
      {"./a", "a", false},     {"/a/../b", "/b", false}, {"/a/b", "/a", false},
      {"/", "//", true},       {"", ".", false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(same_components(row.a, row.b), row.same) << row.a << " vs " << row.b;
  }
  // The page's text of a path holds all of its bytes (tavrin::path_to_text).
  EXPECT_EQ(path_text("/a/\xff"
                      "b.mp4"),
            "/a/\xef\xbf\xbd"
            "FFb.mp4");
}

}  // namespace
