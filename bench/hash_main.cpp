// Prints the SHA-256 of one file as sha256_file_hex computes it, for bench/hash.
#include <cstdio>

#include "update/verify.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_hash FILE\n");
    return 2;
  }
  const auto digest = kestrano::sha256_file_hex(argv[1]);
  if (!digest) {
    std::fprintf(stderr, "bench_hash: %s\n", digest.error().display().c_str());
    return 1;
  }
  std::printf("%s  %s\n", digest->c_str(), argv[1]);
  return 0;
}
