// Sealing and checking a take with the capture library's real device key, in a data home of the
// test's own.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>

#include "sync/seal_check.h"
#include "tavrin/test_support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kId = "0f8fad5b-d9cb-469f-a165-70867728950e";

class CaptureKey : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = ::getenv("XDG_DATA_HOME")) saved_ = old;
    ::setenv("XDG_DATA_HOME", (dir_.path() / "data").c_str(), 1);
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("XDG_DATA_HOME", saved_->c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
  }

  tavrin::testing::TempFolder dir_;
  std::optional<std::string> saved_;
};

}  // namespace

TEST_F(CaptureKey, ATakeSealedWithTheDeviceKeyChecksOkUntilItChanges) {
  const fs::path take = dir_.write(fs::path("Tavrin") / kId / "1712345678901.mp4", "frames");
  const auto app_data = tavrin::seal::app_data_folder();
  ASSERT_TRUE(app_data);

  auto seal = tavrin::sync::seal_take(app_data, take, 3, {});
  ASSERT_TRUE(seal) << seal.error();
  const auto key = tavrin::sync::recorder_public_key();
  ASSERT_TRUE(key);
  EXPECT_EQ(key->size(), 124u);
  EXPECT_EQ(seal->publicKey, *key);

  const tavrin::sync::SealCheck ok{true, tavrin::seal::SealStatus::ok};
  EXPECT_EQ(tavrin::sync::verify_recording_seal(take), ok);

  // Edited later: file times have a coarse clock, so the edit is dated explicitly after the seal.
  std::ofstream(take, std::ios::trunc) << "FRAMES";
  const fs::path seal_file = *app_data / "seals" / kId / "1712345678901.mp4.seal.json";
  fs::last_write_time(take, fs::last_write_time(seal_file) + std::chrono::seconds(1));
  EXPECT_EQ(tavrin::sync::verify_recording_seal(take),
            (tavrin::sync::SealCheck{true, tavrin::seal::SealStatus::changed}));

  auto signature = tavrin::sync::sign_message("{\"manifest\":1}");
  ASSERT_TRUE(signature);
  EXPECT_EQ(signature->size(), 88u);
}
