#pragma once
// Helpers for the system-service tests: small executable scripts and environment changes that are
// undone when the test ends (their temporary folders are test::TempDir).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "tests/support/env_guard.hpp"
#include "tests/support/fifo_guard.hpp"
#include "tests/support/temp_dir.hpp"
#include "update/io_error.hpp"
#include "update/unique_fd.hpp"

namespace kestrano {
inline void PrintTo(const IoError& error, std::ostream* out) { *out << '"' << error.display() << '"'; }
}  // namespace kestrano

namespace kestrano::testing {

inline void write_text(const std::filesystem::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  ASSERT_TRUE(out.good()) << path;
}

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An executable /bin/sh script with `body` at `path`.
inline void write_script(const std::filesystem::path& path, const std::string& body) {
  write_text(path, "#!/bin/sh\n" + body + "\n");
  ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
}

using test::EnvGuard;

using test::without_hanging_on;

}  // namespace kestrano::testing
