// A small library for upload tests: recording roots in a fresh folder, takes that are real MP4
// files, seals made with a stand-in device key, and sparse files of exact sizes.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "library/library.h"
#include "media/tests/box_builder.h"
#include "sync/device_key.h"
#include "tavrin/test_support/temp_folder.h"

namespace tavrin::sync::testing {

namespace fs = std::filesystem;

inline constexpr std::string_view kArtwork = "0f8fad5b-d9cb-469f-a165-70867728950e";

// A device key for tests: the "signature" of 32 bytes is those bytes twice. `text` names the key;
// another FakeKey with another text stands for another device.
class FakeKey final : public tavrin::sync::DeviceKey {
 public:
  explicit FakeKey(std::optional<std::string> text = "fake-device-key") : text_(std::move(text)) {}
  std::optional<std::string> public_key_text() override { return text_; }
  std::int32_t sign(std::span<const std::uint8_t> data, tavrin::seal::Signature& out) override {
    if (data.empty()) return -1;
    // 32 bytes (a digest) twice; longer messages folded into 32 bytes first.
    std::array<std::uint8_t, 32> folded{};
    for (std::size_t i = 0; i < data.size(); ++i) folded[i % 32] ^= data[i];
    std::copy(folded.begin(), folded.end(), out.begin());
    std::copy(folded.begin(), folded.end(), out.begin() + 32);
    return 64;
  }
  bool verify(const tavrin::seal::Digest& message,
              const tavrin::seal::Signature& signature) override {
    return std::equal(message.begin(), message.end(), signature.begin()) &&
           std::equal(message.begin(), message.end(), signature.begin() + 32);
  }
  std::optional<std::string> text_;
};

// The bytes of an MP4 with a video track of `frames` frames at 15 per second, padded with its
// media data to exactly `size` bytes (at least the header's size).
inline std::vector<std::uint8_t> mp4_bytes(std::uint32_t frames, std::size_t size = 0) {
  auto head = mp4test::cat({mp4test::ftyp(), mp4test::moov({mp4test::take_trak(frames)})});
  const std::size_t data = size > head.size() + 8 ? size - head.size() - 8 : 0;
  auto all = mp4test::cat({head, mp4test::mdat(data)});
  return all;
}

inline void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// An MP4 header followed by a hole: a file of `size` bytes that costs no disk space.
inline void write_sparse_mp4(const fs::path& path, std::uint64_t size) {
  auto head = mp4test::cat({mp4test::ftyp(), mp4test::moov({mp4test::take_trak(15)})});
  mp4test::put32(head, static_cast<std::uint32_t>(size - head.size()));
  mp4test::put_text(head, "mdat");
  write_bytes(path, head);
  if (::truncate(path.c_str(), static_cast<off_t>(size)) != 0) std::abort();
}

// Recording roots under a fresh folder: <dir>/videos/Tavrin, and the app-data folder <dir>/data.
class Library {
 public:
  Library() {
    context.folders = [this] {
      tavrin::library::UserFolders folders;
      if (available) {
        folders.videos = dir.path() / "videos";
        folders.app_data = dir.path() / "data";
      }
      return folders;
    };
    context.current_recording_path = [this] { return recording; };
  }
  fs::path root() const { return dir.path() / "videos" / "Tavrin"; }
  fs::path artwork() const { return root() / kArtwork; }
  fs::path app_data() const { return dir.path() / "data"; }

  tavrin::testing::TempFolder dir;
  bool available = true;  // false: no user folder at all, so no recording root
  std::optional<std::string> recording;
  tavrin::library::LibraryContext context;
};

}  // namespace tavrin::sync::testing
