#pragma once
// Release verification: the text the maker signs for a release, its Ed25519 signature, and the
// SHA-256 of a downloaded package. Pure apart from sha256_file_hex, which reads one file.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "update/io_error.hpp"
#include "update/records.hpp"
#include "update/result.hpp"

namespace kestrano {

// The eight lines, each ended by a line feed, that the maker signs: a header, then platform, arch,
// channel, version, build, sha256 and the SHA-256 of the notes. None when the release cannot be
// signed: an empty field or one holding a line break among platform, arch, channel and version;
// a sha256 that is not 64 lowercase hexadecimal digits; build 0.
[[nodiscard]] std::optional<std::string> signed_release_text(const Release& release);

// True only when `release.signature` (Base64 of 64 bytes, white space around it allowed) is a
// valid Ed25519 signature of the release's signed text under `key`. Every problem answers false.
[[nodiscard]] bool verify_release_signature(const Release& release, std::span<const std::uint8_t, 32> key);

// Pure Ed25519 (RFC 8032) verification of `signature` over `message`; a key that is not 32 bytes
// or a signature that is not 64 bytes answers false, as does a non-canonical signature.
[[nodiscard]] bool verify_ed25519(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message,
                                  std::span<const std::uint8_t> signature);

// `text` without the Unicode White_Space characters at both ends (UTF-8).
[[nodiscard]] std::string_view trim_unicode_space(std::string_view text);

// The SHA-256 of the regular file's bytes as 64 lowercase hexadecimal digits, read in one pass
// through one 64 KiB buffer. A failed open or read, an interrupted one included, is returned
// unchanged; a symbolic link at `path` is not followed (ELOOP), a folder gives EISDIR, anything
// else that is not a regular file (a FIFO, a device) "не обычный файл", without waiting on it.
[[nodiscard]] Result<std::string, IoError> sha256_file_hex(const std::filesystem::path& path);

// Two lowercase hexadecimal digits per byte, most significant nibble first.
[[nodiscard]] std::string hex_lower(std::span<const std::uint8_t> bytes);

}  // namespace kestrano
