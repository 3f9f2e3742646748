// The release archive reader on arbitrary bytes: first the central-directory parser over the input
// taken as a directory, then the whole reader on the input as a package file, extracting into a
// staging folder of its own. Besides the sanitizers' findings, aborts when the reader leaves
// anything outside the staging folder, makes a link, claims success without a bundle, or returns a
// text that is not UTF-8.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "setup/linux/archive.hpp"

namespace {

namespace fs = std::filesystem;

fs::path root;

void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "archive_fuzz: %s: %s\n", what, detail.c_str());
  std::abort();
}

bool is_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

void check_staging(const fs::path& staging) {
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(staging, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_symlink()) fail("link made", it->path().string());
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string pattern = (fs::temp_directory_path() / "kestrano-archive-fuzz-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) fail("mkdtemp", pattern);
  root = pattern;
  // A lying entry may still write up to its declared size; keep single files small so that the
  // run measures the reader, not the disk. Oversized writes then fail with EFBIG.
  struct rlimit limit = {64 << 20, 64 << 20};
  ::setrlimit(RLIMIT_FSIZE, &limit);
  ::signal(SIGXFSZ, SIG_IGN);
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  std::uint64_t offset = 0;
  for (int i = 0; i < 256; ++i) {
    auto parsed = kestrano::parse_central_entry(bytes, offset);
    if (!parsed) {
      if (!is_utf8(parsed.error())) fail("parser text not UTF-8", parsed.error());
      break;
    }
    if (!is_utf8(parsed->entry.name)) fail("name not UTF-8", parsed->entry.name);
    if (parsed->next_offset < offset + 46) fail("next record not after this one", parsed->entry.name);
    offset = parsed->next_offset;
  }

  const fs::path package = root / "package.zip";
  const fs::path staging = root / "staging";
  {
    std::ofstream out(package, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  auto result = kestrano::unpack_release(package, staging);
  if (result) {
    if (result->parent_path() != staging || !kestrano::bundle_is_complete(*result)) {
      fail("success without a complete bundle", result->string());
    }
  } else if (!is_utf8(result.error())) {
    fail("text not UTF-8", result.error());
  }
  check_staging(staging);
  for (const auto& item : fs::directory_iterator(root)) {
    if (item.path() != package && item.path() != staging)
      fail("written outside the staging folder", item.path().string());
  }
  std::error_code ignored;
  fs::permissions(staging, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(staging, ignored);
  return 0;
}
