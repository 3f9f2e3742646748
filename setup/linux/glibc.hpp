#pragma once
// The minimum C library rule of a release: a bundle may name, in its text file "minimum-glibc",
// the oldest GNU C library version it runs on. Every doubt gives no verdict, so only a readable
// requirement compared with a readable system version can stop an install.
//
// Threads: the install job's worker; check_minimum_glibc blocks while getconf runs.
#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrano {

struct VersionTriple {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;

  auto operator<=>(const VersionTriple&) const = default;
};

// A dotted version of one to three decimal parts (each fits 32 bits unsigned, may carry a leading
// "+"; missing parts are 0), surrounded by optional white space; nothing when `text` is not one.
[[nodiscard]] std::optional<VersionTriple> parse_version_triple(std::string_view text);

inline constexpr const char* default_getconf_path = "/usr/bin/getconf";

// The bundle's required version (the trimmed content of its "minimum-glibc") when the running C
// library, as `getconf GNU_LIBC_VERSION` reports it, is older; nothing when it is not older or no
// verdict can be made (no or unreadable file, one longer than 4 KiB, getconf failing or printing
// something unexpected, a version that does not parse). getconf runs without a time-out and only
// when the file is readable UTF-8.
[[nodiscard]] std::optional<std::string> check_minimum_glibc(
    const std::filesystem::path& bundle_dir, const std::filesystem::path& getconf = default_getconf_path);

}  // namespace kestrano
