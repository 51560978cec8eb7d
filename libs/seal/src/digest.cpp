#include "tavrin/seal/digest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "tavrin/base/fd.h"

namespace tavrin::seal {
namespace {

struct FreeMdCtx {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct FreeMd {
  void operator()(EVP_MD* md) const { EVP_MD_free(md); }
};

// Fetched once: an implicit fetch on every digest would look the algorithm up again each time.
const EVP_MD* sha256() {
  static const std::unique_ptr<EVP_MD, FreeMd> md(EVP_MD_fetch(nullptr, "SHA256", nullptr));
  return md.get();
}

std::error_code last_error() {
  return {errno, std::generic_category()};
}

// Reads a file front to back on a thread of its own, one read() of up to kDigestReadSize into
// each buffer of a small ring, so that the next reads run while the caller hashes a buffer. The
// caller sees the reads in order, each as read() answered it; the last one is the end of the
// file (length 0) or a failure.
class ReadAhead {
 public:
  struct Chunk {
    const std::uint8_t* data = nullptr;
    std::size_t length = 0;
    int error = 0;  // errno of a failed read; the end of the reads
  };

  explicit ReadAhead(int fd) : fd_(fd) {
    for (Slot& slot : slots_)
      slot.data = std::make_unique_for_overwrite<std::uint8_t[]>(kDigestReadSize);
    reader_ = std::jthread([this](std::stop_token stop) { read_all(stop); });
  }
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  ~ReadAhead() {
    {
      // Under the lock, so that the reader cannot miss it between its check and its wait.
      std::lock_guard lock(mutex_);
      reader_.request_stop();
    }
    changed_.notify_all();
  }

  // The next read, waiting for it when the reader is behind. It stays valid until release().
  Chunk next() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return filled_ > taken_; });
    const Slot& slot = slots_[taken_ % kSlots];
    return {slot.data.get(), slot.length, slot.error};
  }
  // Gives the buffer of the last next() back to the reader.
  void release() {
    {
      std::lock_guard lock(mutex_);
      ++taken_;
    }
    changed_.notify_all();
  }

 private:
  // Three buffers: one being hashed, one full and waiting, one being filled.
  static constexpr std::size_t kSlots = 3;
  struct Slot {
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t length = 0;
    int error = 0;
  };

  void read_all(const std::stop_token& stop) {
    for (std::uint64_t index = 0;; ++index) {
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stop.stop_requested() || index - taken_ < kSlots; });
        if (stop.stop_requested()) return;
      }
      // The slot is the reader's alone until filled_ passes it.
      Slot& slot = slots_[index % kSlots];
      ssize_t n;
      do {
        n = ::read(fd_, slot.data.get(), kDigestReadSize);
      } while (n < 0 && errno == EINTR);
      slot.error = n < 0 ? errno : 0;
      slot.length = n > 0 ? static_cast<std::size_t>(n) : 0;
      {
        std::lock_guard lock(mutex_);
        filled_ = index + 1;
      }
      changed_.notify_all();
      if (n <= 0) return;
    }
  }

  int fd_;
  std::array<Slot, kSlots> slots_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t filled_ = 0;  // reads finished
  std::uint64_t taken_ = 0;   // reads the caller is done with
  std::jthread reader_;       // last: stopped and joined before the rest goes
};

}  // namespace

std::expected<FileDigest, std::error_code> digest_file(
    const std::filesystem::path& path, const DigestProgress& progress,
    std::optional<std::chrono::steady_clock::time_point> deadline) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return std::unexpected(last_error());

  std::uint64_t size = 0;
  if (struct stat info; ::fstat(file.get(), &info) == 0 && info.st_size > 0) {
    size = static_cast<std::uint64_t>(info.st_size);
  }
  // The file is read once, front to back.
  ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  const EVP_MD* md = sha256();
  std::unique_ptr<EVP_MD_CTX, FreeMdCtx> ctx(EVP_MD_CTX_new());
  if (!md || !ctx || EVP_DigestInit_ex2(ctx.get(), md, nullptr) != 1) {
    return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
  }

  if (progress) progress(0, size);
  std::optional<ReadAhead> reads;
  try {
    reads.emplace(file.get());
  } catch (const std::system_error& error) {
    return std::unexpected(error.code());  // no thread to read with
  }
  std::uint64_t done = 0;
  std::uint64_t next_mark = kDigestProgressStep;
  for (;;) {
    if (deadline && std::chrono::steady_clock::now() >= *deadline) {
      return std::unexpected(std::make_error_code(std::errc::timed_out));
    }
    const ReadAhead::Chunk chunk = reads->next();
    if (chunk.error != 0)
      return std::unexpected(std::error_code(chunk.error, std::generic_category()));
    if (chunk.length == 0) break;
    const bool hashed = EVP_DigestUpdate(ctx.get(), chunk.data, chunk.length) == 1;
    reads->release();
    if (!hashed) return std::unexpected(std::make_error_code(std::errc::io_error));
    done += chunk.length;
    if (done >= next_mark) {
      if (progress) progress(done, std::max(size, done));
      next_mark = done + kDigestProgressStep;
    }
  }
  if (progress) progress(done, std::max(size, done));

  FileDigest result;
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), result.digest.data(), &length) != 1 ||
      length != result.digest.size()) {
    return std::unexpected(std::make_error_code(std::errc::io_error));
  }
  result.bytes = done;
  return result;
}

}  // namespace tavrin::seal
