// Prints the SHA-256 of each file the way sha256sum does, through the seal's digest loop, so the
// benchmark can run it side by side with sha256sum and openssl.
#include <cstdio>

#include "tavrin/seal/digest.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: seal-digest FILE...\n");
    return 2;
  }
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    // With a progress callback, as the stop and the upload run it.
    std::uint64_t reports = 0;
    auto digest =
        tavrin::seal::digest_file(argv[i], [&](std::uint64_t, std::uint64_t) { ++reports; });
    if (!digest) {
      std::fprintf(stderr, "seal-digest: %s: %s\n", argv[i], digest.error().message().c_str());
      status = 1;
      continue;
    }
    std::printf("%s  %s\n", tavrin::seal::hex_digest(digest->digest).c_str(), argv[i]);
  }
  return status;
}
