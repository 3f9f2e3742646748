#pragma once
// Test data from public projects, read where it lies beside the repository (shared/peers next to
// the checkout; a worktree one folder deeper finds it one level further up).
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace kestrano::testing {

inline std::filesystem::path peers_dir() {
  const std::filesystem::path source(KESTRANO_SOURCE_DIR);
  for (const auto& candidate : {source / ".." / "shared" / "peers", source / ".." / ".." / "shared" / "peers"}) {
    if (std::filesystem::is_directory(candidate)) return candidate;
  }
  return source / ".." / "shared" / "peers";
}

inline std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace kestrano::testing
