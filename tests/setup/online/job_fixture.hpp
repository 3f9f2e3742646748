#pragma once
// What the job tests share: the count of wake-ups the jobs gave,
// small file helpers.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "setup/linux/launch.hpp"
#include "setup/linux/layout.hpp"
#include "tests/support/sandbox_layout.hpp"
#include "update/job.hpp"

// Readable failures: job errors and results by kind and text.
namespace kestrano {
inline void PrintTo(const JobError& error, std::ostream* out) {
  *out << "JobError{kind " << static_cast<int>(error.kind) << ", bytes " << error.bytes << ", \""
       << error.text << "\"}";
}
}  // namespace kestrano
namespace tl {
template <class T>
void PrintTo(const expected<T, kestrano::JobError>& result, std::ostream* out) {
  if (result.has_value()) {
    *out << "success \"" << result.value() << "\"";
  } else {
    kestrano::PrintTo(result.error(), out);
  }
}
}  // namespace tl

namespace kestrano::testing {

using ::test::sandbox_layout;

// Wake-ups given through wake_ui since the process started; the handle is set on first use.
inline int wake_count() {
  static std::atomic<int> count{0};
  static const bool installed = ui_waker().set([] { count.fetch_add(1); });
  (void)installed;
  return count.load();
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// Names of the entries in `folder`, sorted.
inline std::vector<std::string> entry_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
    names.push_back(entry.path().filename().native());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace kestrano::testing
