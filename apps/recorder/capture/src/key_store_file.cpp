// The device key kept in a file: <application-data folder>/keys/art.tavrin.recorder.seal.key.
// The file holds the private key in the clear, so only its owner may reach it: the folder is 0700,
// the file 0600, links are never followed. A new key is written under a temporary name and
// hard-linked to the final name, which fails when the name exists: of two first callers, in one
// process or in two, exactly one key is kept and the other caller reads it.
#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "key_store.h"
#include "tavrin/base/fd.h"
#include "tavrin/base/xdg.h"

namespace tavrin::capture {
namespace {

constexpr std::size_t kMaxKeyFileSize = 16 * 1024;  // a P-256 PEM is about 240 bytes

std::string key_file_name() {
  return std::string(recorder_seal::kTag) + ".key";
}

using Fd = tavrin::UniqueFd;

int open_folder(const std::filesystem::path& folder) {
  return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Ours alone: owned by this user, nobody else may enter or read. Looser modes (an old copy, a
// restore from a backup) are tightened; another owner makes the store unusable.
bool make_private(int fd, mode_t mode, bool want_folder) {
  struct stat info;
  if (::fstat(fd, &info) != 0) return false;
  if (want_folder ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode)) return false;
  if (info.st_uid != ::geteuid()) return false;
  if ((info.st_mode & 07777) != mode && ::fchmod(fd, mode) != 0) return false;
  return true;
}

std::atomic<unsigned> temporary_counter{0};

}  // namespace

KeyLookup FileKeyStore::load(SecretText& pem) {
  auto folder = folder_();
  if (!folder) return KeyLookup::unavailable;
  Fd dir(open_folder(*folder));
  if (!dir) return errno == ENOENT ? KeyLookup::not_found : KeyLookup::unavailable;
  if (!make_private(dir.get(), 0700, true)) return KeyLookup::unavailable;

  // Opened without waiting: a FIFO or a device at the key's name would otherwise block the
  // caller (the main thread among them) until someone writes to it. What was opened is read only
  // when it turns out to be a regular file of ours.
  Fd file(::openat(dir.get(), key_file_name().c_str(),
                   O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  // Only "no such file" means there is no key; every other failure (no access, a link, an I/O
  // error) is a store we cannot read.
  if (!file) return errno == ENOENT ? KeyLookup::not_found : KeyLookup::unavailable;
  if (!make_private(file.get(), 0600, false)) return KeyLookup::unavailable;

  std::string text;
  text.reserve(kMaxKeyFileSize + 1);  // no reallocation leaves a stray copy behind
  char buffer[1024];
  KeyLookup result = KeyLookup::found;
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || text.size() + static_cast<std::size_t>(n) > kMaxKeyFileSize) {
      result = KeyLookup::unavailable;
      break;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  OPENSSL_cleanse(buffer, sizeof buffer);
  SecretText read(std::move(text));
  if (result == KeyLookup::found) pem = std::move(read);
  return result;
}

KeyStoreOutcome FileKeyStore::store_new(const SecretText& pem) {
  auto folder = folder_();
  if (!folder) return KeyStoreOutcome::failed;
  if (::mkdir(folder->c_str(), 0700) != 0 && errno != EEXIST) return KeyStoreOutcome::failed;
  Fd dir(open_folder(*folder));
  if (!dir || !make_private(dir.get(), 0700, true)) return KeyStoreOutcome::failed;

  const std::string final_name = key_file_name();
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temporary = "." + final_name + "." + std::to_string(::getpid()) + "." +
                std::to_string(temporary_counter++) + ".tmp";
    fd = ::openat(dir.get(), temporary.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return KeyStoreOutcome::failed;
  }
  if (fd < 0) return KeyStoreOutcome::failed;

  KeyStoreOutcome outcome = KeyStoreOutcome::failed;
  {
    Fd file(fd);
    if (!make_private(file.get(), 0600, false) || !write_all(file.get(), pem.view()) ||
        ::fsync(file.get()) != 0) {
      ::unlinkat(dir.get(), temporary.c_str(), 0);
      return KeyStoreOutcome::failed;
    }
  }
  // The link either puts our complete file in place or fails because a key is already there.
  if (::linkat(dir.get(), temporary.c_str(), dir.get(), final_name.c_str(), 0) == 0) {
    outcome = KeyStoreOutcome::stored;
  } else if (errno == EEXIST) {
    outcome = KeyStoreOutcome::exists;
  }
  ::unlinkat(dir.get(), temporary.c_str(), 0);
  // Make the new name durable before the first seal is made with the key. Should this fail, the
  // key is in place all the same, and a crash could lose it only together with those seals.
  if (outcome == KeyStoreOutcome::stored) ::fsync(dir.get());
  return outcome;
}

KeyStore& device_key_store() {
  static FileKeyStore store([]() -> std::expected<std::filesystem::path, std::string> {
    auto app = app_data_dir();
    if (!app) return std::unexpected(app.error());
    return *app / "keys";
  });
  return store;
}

}  // namespace tavrin::capture
