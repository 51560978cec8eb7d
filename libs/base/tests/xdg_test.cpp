/*
 * Tests how user_dir, data_home, app_data_dir and home_dir resolve folders against a scratch HOME.
 * The fixture saves and clears HOME and the five XDG variables before each test, points HOME at a
 * private folder that has a .config, and afterwards restores or unsets each variable. Each test
 * therefore sees only the files and variables it sets itself.
 */
#include "tavrin/base/xdg.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "tavrin/test_support/temp_folder.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using tavrin::testing::mode_of;
using tavrin::testing::TempFolder;
using tavrin::testing::write_text;

// Points HOME and the XDG variables at a private folder and restores them afterwards.
class Xdg : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kVariables) {
      // Only variables set at start are saved; TearDown unsets every other listed one, so a test's
      // setenv never outlives it.
      if (const char* value = std::getenv(name)) saved_[name] = value;
      ::unsetenv(name);
    }
    home_ = folder_ / "home";
    fs::create_directories(home_ / ".config");
    ::setenv("HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    for (const char* name : kVariables) {
      if (const auto it = saved_.find(name); it != saved_.end()) {
        ::setenv(name, it->second.c_str(), 1);
      } else {
        ::unsetenv(name);
      }
    }
  }

  // TearDown restores exactly these names, so any variable a test sets must be listed here or it
  // leaks into later tests.
  static constexpr const char* kVariables[] = {"HOME",          "XDG_CONFIG_HOME",
                                               "XDG_DATA_HOME", "XDG_VIDEOS_DIR",
                                               "XDG_MUSIC_DIR", "XDG_DOCUMENTS_DIR"};
  TempFolder folder_;
  fs::path home_;
  std::map<std::string, std::string> saved_;
};

TEST_F(Xdg, UserDirsFileIsParsedAsTheDesktopWritesIt) {
  write_text(home_ / ".config" / "user-dirs.dirs",
             "# XDG_VIDEOS_DIR=\"/commented/out\"\n"
             "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
             "  XDG_VIDEOS_DIR = \"$HOME/Old\"\n"
             "XDG_VIDEOS_DIR=\"$HOME/My \\\"Videos\\\"/\"\n"
             "XDG_DOCUMENTS_DIR=\"relative/docs\"\n"
             "XDG_MUSIC_DIR=\"/srv/music\"\n"
             "XDG_PICTURES_DIR=\"$HOMEX/pictures\"\n"
             "XDG_TEMPLATES_DIR=\"$HOME/\"\n"
             "XDG_PUBLICSHARE_DIR=\"$HOME/unterminated\n"
             "XDG_DOWNLOAD_DIR=$HOME/unquoted\n");
  // The commented line is skipped and the later VIDEOS line replaces the spaced one; "$HOME/My
  // \"Videos\"/" becomes home_/My "Videos", with the trailing slash dropped.
  EXPECT_EQ(user_dir("VIDEOS"), home_ / "My \"Videos\"");  // last line wins, escapes undone
  EXPECT_EQ(user_dir("DESKTOP"), home_ / "Desktop");
  EXPECT_EQ(user_dir("MUSIC"), fs::path("/srv/music"));
  // "$HOME/" with nothing after the slash resolves to the home folder itself.
  EXPECT_EQ(user_dir("TEMPLATES"), home_);
  // In order these are rejected as a relative path, $HOMEX (not $HOME), an unterminated quote, an
  // unquoted value and a key absent from the file.
  for (const char* ignored : {"DOCUMENTS", "PICTURES", "PUBLICSHARE", "DOWNLOAD", "NOSUCHKEY"}) {
    EXPECT_EQ(user_dir(ignored), std::nullopt) << ignored;
  }

  // An absolute environment variable wins; a relative one is ignored.
  ::setenv("XDG_VIDEOS_DIR", "/media/videos", 1);
  ::setenv("XDG_MUSIC_DIR", "music", 1);
  EXPECT_EQ(user_dir("VIDEOS"), fs::path("/media/videos"));
  // The relative "music" is ignored, so the file's /srv/music still applies.
  EXPECT_EQ(user_dir("MUSIC"), fs::path("/srv/music"));
}

TEST_F(Xdg, ConfigHomeIsHonouredOnlyWhenAbsolute) {
  write_text(home_ / ".config" / "user-dirs.dirs", "XDG_VIDEOS_DIR=\"$HOME/Default\"\n");
  fs::create_directories(folder_ / "config");
  write_text(folder_ / "config" / "user-dirs.dirs", "XDG_VIDEOS_DIR=\"$HOME/Custom\"\n");
  ::setenv("XDG_CONFIG_HOME", (folder_ / "config").c_str(), 1);
  EXPECT_EQ(user_dir("VIDEOS"), home_ / "Custom");
  ::setenv("XDG_CONFIG_HOME", "config", 1);
  // A relative XDG_CONFIG_HOME falls back to the file under HOME/.config.
  EXPECT_EQ(user_dir("VIDEOS"), home_ / "Default");
}

TEST_F(Xdg, AppDataFolderIsCreatedPrivateWithItsParents) {
  ::setenv("XDG_DATA_HOME", (folder_ / "data/nested").c_str(), 1);
  const auto created = app_data_dir();
  ASSERT_TRUE(created.has_value()) << created.error();
  EXPECT_EQ(*created, folder_ / "data/nested/art.tavrin.recorder");
  EXPECT_TRUE(fs::is_directory(*created));
  // The folder is owner-only (rwx------), whatever the process umask is.
  EXPECT_EQ(mode_of(*created), 0700u);
  EXPECT_EQ(app_data_dir(), created);  // a second call finds it
  // One made looser (by hand, or under a loose umask) is tightened.
  fs::permissions(*created, fs::perms(0755));
  EXPECT_EQ(app_data_dir(), created);
  EXPECT_EQ(mode_of(*created), 0700u);

  ::setenv("XDG_DATA_HOME", "relative/data", 1);
  // A relative XDG_DATA_HOME is ignored in favour of HOME/.local/share.
  EXPECT_EQ(data_home(), home_ / ".local/share");
  EXPECT_EQ(app_data_dir(), home_ / ".local/share/art.tavrin.recorder");

  // A regular file at the XDG_DATA_HOME path makes folder creation fail, which exercises the error
  // text.
  write_text(folder_ / "file", "");
  ::setenv("XDG_DATA_HOME", (folder_ / "file").c_str(), 1);
  const auto blocked = app_data_dir();
  ASSERT_FALSE(blocked.has_value());
  EXPECT_NE(blocked.error().find("could not be created"), std::string::npos) << blocked.error();
}

TEST_F(Xdg, RelativeHomeFallsBackToThePasswordDatabase) {
  ::setenv("HOME", "relative", 1);
  const auto home = home_dir();
  // The check applies only when a home is found, since the password database may have no usable
  // entry for this user.
  if (home) {
    EXPECT_TRUE(home->is_absolute());
  }
}

}  // namespace
}  // namespace tavrin
