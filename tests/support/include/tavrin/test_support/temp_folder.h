// A private folder for one test, removed with everything in it afterwards: the one temporary
// folder of every suite.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

#include "tavrin/base/files.h"

namespace tavrin::testing {

class TempFolder {
 public:
  // Canonical, so that answers that resolve links compare equal to paths built from it.
  TempFolder() : folder_(make()), path_(std::filesystem::canonical(folder_.path())) {}
  ~TempFolder() {
    // Give back write access that a test may have taken away, so that folder_'s removal
    // succeeds; a link to a folder is not followed, so nothing outside the folder changes.
    std::error_code ignored;
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
      if (it->is_directory(ignored) && !it->is_symlink(ignored)) ::chmod(it->path().c_str(), 0700);
    }
    ::chmod(path_.c_str(), 0700);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  // Writes a file (making its folders) and returns its path.
  std::filesystem::path write(const std::filesystem::path& relative,
                              std::string_view text = "x") const {
    const auto file = path_ / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary).write(text.data(), std::streamsize(text.size()));
    return file;
  }
  // Makes a folder (and its parents) and returns its path.
  std::filesystem::path make_folder(const std::filesystem::path& relative) const {
    const auto folder = path_ / relative;
    std::filesystem::create_directories(folder);
    return folder;
  }

 private:
  // A test cannot go on without its folder.
  static TemporaryFolder make() {
    auto folder = TemporaryFolder::create("tavrin-test-");
    if (!folder) std::abort();
    return std::move(*folder);
  }

  TemporaryFolder folder_;
  std::filesystem::path path_;
};

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

inline void write_text(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

}  // namespace tavrin::testing
