// Test fixtures of the updater: Ed25519 keys in minisign form, signed archives, and a loopback
// web server (http and https, with a certificate made for the test) that serves a folder.
#pragma once

#include <openssl/evp.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tavrin/base/process.h"

namespace tavrin::updates::testing {

struct KeyPair {
  std::shared_ptr<EVP_PKEY> pkey;
  std::array<std::uint8_t, 8> key_id{};
  // The base64 text of its minisign public-key file, as the configuration holds it.
  std::string config_pubkey() const;
};

KeyPair generate_key();
// The key pair that the local build trusts (its secret half lives with the tests).
KeyPair local_build_key();

struct SignOptions {
  std::string trusted_comment = "timestamp:1700000000\tfile:update.tar.gz";
  bool corrupt_global = false;  // sign a different trusted comment than the one written
};

// The base64 text of a minisign signature file of `data`.
std::string sign(const KeyPair& key, std::span<const std::uint8_t> data, const SignOptions& = {});
inline std::string sign(const KeyPair& key, const std::string& data, const SignOptions& o = {}) {
  return sign(key, {reinterpret_cast<const std::uint8_t*>(data.data()), data.size()}, o);
}
inline std::string versioned(const std::string& version) {
  return "timestamp:1700000000\tfile:update.tar.gz\tversion:" + version;
}

// One entry of a test archive.
struct Entry {
  enum class Kind { File, Folder, Symlink, Hardlink, Fifo, CharDevice };
  std::string name;
  Kind kind = Kind::File;
  std::string content;   // File: the bytes; Symlink/Hardlink: the target
  unsigned mode = 0644;  // permission bits, special bits included
};
std::string make_tar_gz(const std::vector<Entry>& entries);

// A node web server over `root` on 127.0.0.1: GET /files/<name> answers the file with its length,
// /chunked/<name> without one, /slow/<name> with its length in 4 KiB pieces 250 ms apart,
// /bursts/<name>?bytes=<b>&every=<ms> with its length in pieces of <b> bytes <ms> apart,
// /hops/<n>/<name>?wait=<ms> redirects after <ms> of silence to /hops/<n-1>/<name> with the same
// wait (/hops/0/<name> to /files/<name>), /to-http/<name> redirects to the plain-http
// /files/<name>, /velmo/<target>-<arch>/latest.json answers root/manifest.json or 204. While
// root/stall exists, the manifest and /stall/<name> send half of their body and then nothing;
// otherwise /stall/<name> answers as /files/<name> does. Every request path is appended to
// root/requests.log.
class TestServer {
 public:
  explicit TestServer(std::filesystem::path root);
  ~TestServer();
  bool ok() const { return https_port_ != 0; }
  std::string https(const std::string& path) const;
  std::string http(const std::string& path) const;
  const std::string& ca_file() const { return ca_file_; }
  std::vector<std::string> requests() const;

 private:
  std::filesystem::path root_;
  std::string ca_file_;
  Child child_;
  int http_port_ = 0;
  int https_port_ = 0;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& content);

}  // namespace tavrin::updates::testing
