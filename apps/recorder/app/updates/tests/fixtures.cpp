/*
 * Test helpers for the update code: Ed25519 key pairs that render themselves as the base64
 * minisign key text the updater parses, and a signer that produces the matching signature file. A
 * tar.gz builder can emit every entry kind the unpacker must refuse, and small helpers read and
 * write files. TestServer makes a fresh certificate and starts a node script that serves HTTP and
 * HTTPS on 127.0.0.1. Key and signing failures throw std::runtime_error.
 */
#include "fixtures.h"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tavrin/base/encoding.h"

namespace tavrin::updates::testing {
namespace fs = std::filesystem;

namespace {

// Copies out the 32 raw public-key bytes, throwing if OpenSSL reports another length.
std::vector<std::uint8_t> raw_public(const KeyPair& key) {
  std::vector<std::uint8_t> out(32);
  size_t len = out.size();
  if (EVP_PKEY_get_raw_public_key(key.pkey.get(), out.data(), &len) != 1 || len != 32)
    throw std::runtime_error("no public key");
  return out;
}

// The same one-shot, no-digest form the verifier uses, as OpenSSL requires for Ed25519.
std::vector<std::uint8_t> ed25519_sign(const KeyPair& key, std::span<const std::uint8_t> msg) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  std::vector<std::uint8_t> sig(64);
  size_t len = sig.size();
  if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.pkey.get()) != 1 ||
      EVP_DigestSign(ctx.get(), sig.data(), &len, msg.data(), msg.size()) != 1)
    throw std::runtime_error("signing failed");
  return sig;
}

std::string b64(const std::vector<std::uint8_t>& bytes) {
  return encode_base64(std::span<const std::uint8_t>(bytes));
}

}  // namespace

std::string KeyPair::config_pubkey() const {
  // Builds the 42-byte key line parse_public_key expects ("Ed", the key id, the key) and base64s
  // it into a two-line file. That whole file is then base64-encoded again, since the parser
  // decodes twice.
  std::vector<std::uint8_t> line = {'E', 'd'};
  line.insert(line.end(), key_id.begin(), key_id.end());
  auto pk = raw_public(*this);
  line.insert(line.end(), pk.begin(), pk.end());
  std::string file = "untrusted comment: minisign public key TEST\n" + b64(line) + "\n";
  return encode_base64(file);
}

KeyPair generate_key() {
  KeyPair key;
  key.pkey.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free);
  // A random key id per key, so a signature from one generated key fails the id check against
  // another.
  RAND_bytes(key.key_id.data(), key.key_id.size());
  return key;
}

KeyPair local_build_key() {
  const fs::path pem = fs::path(TAVRIN_TEST_KEYS_DIR) / "update-test-secret.pem";
  std::unique_ptr<FILE, decltype(&fclose)> f(fopen(pem.c_str(), "r"), &fclose);
  if (!f) throw std::runtime_error("no test key");
  KeyPair key;
  key.pkey.reset(PEM_read_PrivateKey(f.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
  // Key id 2647AD1FF7531D12 as minisign prints it: the little-endian number.
  const std::uint64_t id = 0x2647AD1FF7531D12ull;
  // Byte 0 takes the lowest byte of the number, so the array holds it least significant byte
  // first.
  for (int i = 0; i < 8; ++i) key.key_id[i] = static_cast<std::uint8_t>(id >> (8 * i));
  return key;
}

// Mirrors verify_archive: the archive's BLAKE2b-512 digest is signed for the "ED" line, and the
// global signature covers that signature followed by the trusted comment.
std::string sign(const KeyPair& key, std::span<const std::uint8_t> data, const SignOptions& o) {
  std::vector<std::uint8_t> digest(64);
  unsigned len = 0;
  EVP_Digest(data.data(), data.size(), digest.data(), &len, EVP_blake2b512(), nullptr);
  auto sig = ed25519_sign(key, digest);
  std::vector<std::uint8_t> line = {'E', 'D'};
  line.insert(line.end(), key.key_id.begin(), key.key_id.end());
  line.insert(line.end(), sig.begin(), sig.end());
  std::vector<std::uint8_t> global(sig);
  // With corrupt_global the signed comment gets an extra "x" while the file carries the plain
  // comment, so only the global check fails.
  std::string signed_comment = o.trusted_comment + (o.corrupt_global ? "x" : "");
  global.insert(global.end(), signed_comment.begin(), signed_comment.end());
  auto global_sig = ed25519_sign(key, global);
  std::string file = "untrusted comment: signature from test key\n" + b64(line) +
                     "\ntrusted comment: " + o.trusted_comment + "\n" + b64(global_sig) + "\n";
  return encode_base64(file);
}

std::string make_tar_gz(const std::vector<Entry>& entries) {
  // The archive is written into this fixed 64 MiB buffer; used receives the byte count, which
  // bounds the returned string.
  std::vector<char> buffer(64 << 20);
  size_t used = 0;
  std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(),
                                                            &archive_write_free);
  archive_write_add_filter_gzip(a.get());
  archive_write_set_format_pax_restricted(a.get());
  archive_write_open_memory(a.get(), buffer.data(), buffer.size(), &used);
  for (const auto& e : entries) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                        &archive_entry_free);
    archive_entry_set_pathname(entry.get(), e.name.c_str());
    archive_entry_set_perm(entry.get(), e.mode);
    switch (e.kind) {
      case Entry::Kind::File:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.content.size()));
        break;
      case Entry::Kind::Folder:
        archive_entry_set_filetype(entry.get(), AE_IFDIR);
        break;
      case Entry::Kind::Symlink:
        archive_entry_set_filetype(entry.get(), AE_IFLNK);
        archive_entry_set_symlink(entry.get(), e.content.c_str());
        break;
      // Marked as a regular file with a link target, so archive_entry_hardlink is set on reading,
      // the case unpack_archive refuses.
      case Entry::Kind::Hardlink:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_hardlink(entry.get(), e.content.c_str());
        break;
      case Entry::Kind::Fifo:
        archive_entry_set_filetype(entry.get(), AE_IFIFO);
        break;
      case Entry::Kind::CharDevice:
        archive_entry_set_filetype(entry.get(), AE_IFCHR);
        // A device number is set so the header describes a character device entry.
        archive_entry_set_rdev(entry.get(), makedev(1, 3));
        break;
    }
    archive_write_header(a.get(), entry.get());
    // Only files carry data, and its length matches the size set above.
    if (e.kind == Entry::Kind::File && !e.content.empty())
      archive_write_data(a.get(), e.content.data(), e.content.size());
  }
  archive_write_close(a.get());
  return std::string(buffer.data(), used);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  // Parent folders are created first, and an existing file is truncated.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

TestServer::TestServer(fs::path root) : root_(std::move(root)) {
  fs::create_directories(root_);
  const fs::path cert = root_ / "cert.pem", key = root_ / "key.pem";
  ca_file_ = cert.string();
  auto made = run_process(
      {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
       "-keyout", key.string(), "-out", cert.string(), "-days", "2", "-subj", "/CN=127.0.0.1",
       "-addext", "subjectAltName=IP:127.0.0.1"},
      {.stdout_path = "/dev/null", .stderr_path = "/dev/null"});
  if (!made || !made->success()) return;
  const fs::path out = root_ / "server.out";
  auto child =
      spawn_process({"node", TAVRIN_TEST_SERVE_SCRIPT, root_.string(), cert.string(), key.string()},
                    {.stdout_path = out, .stderr_path = root_ / "server.err"});
  if (!child) return;
  child_ = std::move(*child);
  // Polls server.out every 20 ms for up to 60 seconds for the line "ports <http> <https>". A
  // failed parse resets both ports to zero, and the loop also stops once child_.try_wait() returns
  // a value.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    std::istringstream line(read_file(out));
    std::string word;
    if (line >> word >> http_port_ >> https_port_ && word == "ports") return;
    http_port_ = https_port_ = 0;
    if (child_.try_wait()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TestServer::~TestServer() {
  child_.kill();
  child_.wait();
}

std::string TestServer::https(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(https_port_) + path;
}

std::string TestServer::http(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(http_port_) + path;
}

std::vector<std::string> TestServer::requests() const {
  // One string per line of requests.log in the server's root.
  std::vector<std::string> out;
  std::istringstream in(read_file(root_ / "requests.log"));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

}  // namespace tavrin::updates::testing
