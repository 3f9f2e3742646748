#pragma once
// Figures shared by the benchmarks that compare the program with the usual tools.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <utility>
#include <vector>

namespace kestrano::bench {

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Files and bytes of a tree, to see that two ways of doing the work left the same thing.
inline std::pair<std::uintmax_t, std::uintmax_t> tally(const std::filesystem::path& root) {
  std::uintmax_t files = 0, bytes = 0;
  for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
    if (item.is_regular_file()) {
      ++files;
      bytes += item.file_size();
    }
  }
  return {files, bytes};
}

}  // namespace kestrano::bench
