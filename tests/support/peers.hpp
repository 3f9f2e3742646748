#pragma once
// Test data from public projects, kept in the repository under tests/data/peers (its MANIFEST.txt
// names each source, version and licence). A test that finds its folder missing fails.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace kestrano::test {

inline std::filesystem::path peers_dir() {
  return std::filesystem::path(KESTRANO_SOURCE_DIR) / "tests" / "data" / "peers";
}

inline std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace kestrano::test
