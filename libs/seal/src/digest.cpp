#include "tavrin/seal/digest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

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

class File {
 public:
  explicit File(int fd) : fd_(fd) {}
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

std::error_code last_error() {
  return {errno, std::generic_category()};
}

}  // namespace

std::expected<FileDigest, std::error_code> digest_file(const std::filesystem::path& path,
                                                       const DigestProgress& progress) {
  File file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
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
  auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kDigestReadSize);

  if (progress) progress(0, size);
  std::uint64_t done = 0;
  std::uint64_t next_mark = kDigestProgressStep;
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer.get(), kDigestReadSize);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) break;
    if (EVP_DigestUpdate(ctx.get(), buffer.get(), static_cast<std::size_t>(n)) != 1) {
      return std::unexpected(std::make_error_code(std::errc::io_error));
    }
    done += static_cast<std::uint64_t>(n);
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
