#include "setup/linux/glibc.hpp"

#include <limits>

#include "setup/linux/commands.hpp"
#include "setup/linux/files.hpp"
#include "setup/linux/unicode_text.hpp"

namespace kestrano {
namespace {

// A version is a few bytes; a longer file is no requirement that can be read.
constexpr std::size_t minimum_glibc_limit = 4096;

std::optional<std::uint32_t> parse_part(std::string_view part) {
  if (part.starts_with('+')) part.remove_prefix(1);
  if (part.empty()) return {};
  std::uint64_t value = 0;
  for (const char c : part) {
    if (c < '0' || c > '9') return {};
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Tested after each digit, so value fits 32 bits before the next multiplication and the 64-bit
    // sum cannot wrap, however long the input.
    if (value > std::numeric_limits<std::uint32_t>::max()) return {};
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

std::optional<VersionTriple> parse_version_triple(std::string_view text) {
  std::string_view rest = trim_white_space(text);
  std::uint32_t parts[3] = {0, 0, 0};
  for (std::size_t index = 0;; ++index) {
    if (index == 3) return {};
    const std::size_t dot = rest.find('.');
    const auto value = parse_part(rest.substr(0, dot));
    if (!value) return {};
    parts[index] = *value;
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return VersionTriple{parts[0], parts[1], parts[2]};
}

std::optional<std::string> check_minimum_glibc(const std::filesystem::path& bundle_dir,
                                               const std::filesystem::path& getconf) {
  const auto content = read_whole_file(bundle_dir / "minimum-glibc", minimum_glibc_limit);
  if (!content || !is_valid_utf8(*content)) return {};
  const std::string_view required = trim_white_space(*content);

  const CommandResult run =
      run_command(getconf.native(), {"GNU_LIBC_VERSION"}, StdoutMode::Piped, std::nullopt);
  if (!run.succeeded() || run.output_failed || !is_valid_utf8(run.output)) return {};
  std::string_view line = std::string_view(run.output).substr(0, run.output.find('\n'));
  if (line.ends_with('\r') && line.size() < run.output.size()) line.remove_suffix(1);
  if (line.empty()) return {};
  line = trim_white_space(line);
  if (!line.starts_with("glibc ")) return {};

  const auto installed = parse_version_triple(line.substr(6));
  const auto wanted = parse_version_triple(required);
  if (!installed || !wanted) return {};
  if (*installed < *wanted) return std::string(required);
  return {};
}

}  // namespace kestrano
