// SHA-256 of a whole file, read sequentially in 1 MiB reads ahead of the hashing, with progress
// marks.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <system_error>

#include "tavrin/seal/seal.h"

namespace tavrin::seal {

inline constexpr std::size_t kDigestReadSize = 1'048'576;
inline constexpr std::uint64_t kDigestProgressStep = 4'194'304;

struct FileDigest {
  Digest digest{};
  std::uint64_t bytes = 0;  // bytes read and hashed
};

// Progress of a digest: `done` bytes read of `total` (the file's size when opened, or `done` when
// the file grew past it).
using DigestProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Hashes the file at `path`. With a callback it reports (0, size) before the first read, again
// each time the bytes read reach the next 4 MiB mark (the mark then moves 4 MiB past them), and
// once at the end of the file, even when that repeats the previous report. The first open or
// read failure is the result; no report follows it. With a `deadline` on the monotonic clock, a
// digest still reading when it passes gives up (std::errc::timed_out) before its next read.
std::expected<FileDigest, std::error_code> digest_file(
    const std::filesystem::path& path, const DigestProgress& progress = {},
    std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

}  // namespace tavrin::seal
