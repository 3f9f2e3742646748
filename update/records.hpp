#pragma once
// The update server's answer to the newest-release query: Latest, Release and Required.
// Records own their texts; a Release is moved, never shared.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "update/json_reader.hpp"
#include "update/result.hpp"

namespace kestrano {

enum class InstallMode : std::uint8_t { Button = 0, Other = 1, Start = 2 };

struct Release {
  std::string id;
  std::string version;
  std::uint64_t build = 0;
  std::string platform;
  std::string arch;
  std::string channel;
  std::string notes;
  std::optional<std::string> published_at;
  std::uint64_t size = 0;
  std::string sha256;
  std::string signature;
  std::optional<std::string> url;
  InstallMode install = InstallMode::Other;

  bool operator==(const Release&) const = default;
};

struct Required {
  std::uint64_t after = 0;
  bool calls = false;
  bool download = false;

  bool operator==(const Required&) const = default;
};

struct Latest {
  std::optional<Release> release;
  std::optional<std::uint64_t> check_after;
  std::optional<Required> required;

  bool operator==(const Latest&) const = default;
};

inline constexpr std::string_view expecting_latest = "struct Latest";
inline constexpr std::string_view expecting_release = "struct Release";
inline constexpr std::string_view expecting_required = "struct Required";

// Reads the whole body as one Latest: one JSON value with only JSON white space around it. The
// error is the reader's message followed by " at line L column C" where reading stopped (see
// JsonReader). Any failure fails the whole answer.
[[nodiscard]] Result<Latest, std::string> read_latest(std::string_view body);

// The next value of `reader` as a record: null gives none, "{" the object form, "[" the array
// form, anything else a type error naming the record.
[[nodiscard]] Result<std::optional<Release>, std::string> read_release(JsonReader& reader);
[[nodiscard]] Result<std::optional<Required>, std::string> read_required(JsonReader& reader);

// The next element of a Release array as an InstallMode, or none when the array has ended.
// `first` is the array's state as next_element() keeps it.
[[nodiscard]] Result<std::optional<InstallMode>, std::string> read_install_mode_element(JsonReader& reader,
                                                                                        bool& first);

[[nodiscard]] InstallMode install_mode_from_text(std::string text);
[[nodiscard]] bool calls_from_text(std::string text);
[[nodiscard]] bool download_from_text(std::string text);

}  // namespace kestrano
