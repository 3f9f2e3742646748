/*
 * Rebuilds the text a release signature covers, checks the signature over it, and separately
 * hashes a file on disk. verify_release_signature turns the record into text, trims and decodes
 * its signature, and hands both to verify_ed25519. The record's sha256 takes part there only as
 * text, so a true answer says nothing about the bytes of a package; sha256_file_hex computes those
 * and leaves the comparison to its caller. The functions share no state except OpenSSL's
 * per-thread error queue, which the failure paths empty so that stale entries don't mislead later
 * calls.
 */
#include "update/verify.hpp"

#include <fcntl.h>
#include <openssl/err.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>

#include "update/base64.hpp"
#include "update/openssl.hpp"
#include "update/unique_fd.hpp"

namespace kestrano {
namespace {

constexpr std::size_t hash_buffer_size = 65536;

// A line break inside a field would let it pass for further lines of the signed text: version
// "1.2\nbuild:9" would put a second build line ahead of the real one.
bool usable_line(std::string_view value) {
  return !value.empty() && value.find_first_of("\r\n") == std::string_view::npos;
}

// Uppercase digits are refused, not converted, so an accepted value has the same form that
// hex_lower produces.
bool lowercase_sha256(std::string_view value) {
  if (value.size() != 64) return false;
  for (char c : value) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::optional<std::array<std::uint8_t, 32>> sha256(std::string_view bytes) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != 32) {
    ERR_clear_error();
    return std::nullopt;
  }
  return digest;
}

// The UTF-8 encodings of the Unicode White_Space characters. UTF-8 is prefix-free and a lead byte
// never appears inside another character, so matching these at either end never cuts a character.
constexpr std::array<std::string_view, 25> unicode_spaces = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

}  // namespace

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t byte : bytes) {
    // The high nibble comes first: 0xA7 gives 'a' (index 10), then '7'.
    out += digits[byte >> 4];
    out += digits[byte & 0x0F];
  }
  return out;
}

std::optional<std::string> signed_release_text(const Release& release) {
  if (!usable_line(release.platform) || !usable_line(release.arch) || !usable_line(release.channel) ||
      !usable_line(release.version)) {
    return std::nullopt;
  }
  if (!lowercase_sha256(release.sha256) || release.build == 0) return std::nullopt;
  // Notes enter the text as a digest, so they may be empty, long or hold line breaks without
  // disturbing its line structure.
  const auto notes_digest = sha256(release.notes);
  if (!notes_digest) return std::nullopt;
  // The signature covers these exact bytes. Changing a label, the order of lines or the final line
  // feed makes signatures over the former text fail.
  std::string text = "kestrano-update/1\n";
  text += "platform:" + release.platform + "\n";
  text += "arch:" + release.arch + "\n";
  text += "channel:" + release.channel + "\n";
  text += "version:" + release.version + "\n";
  text += "build:" + std::to_string(release.build) + "\n";
  text += "sha256:" + release.sha256 + "\n";
  text += "notes-sha256:" + hex_lower(*notes_digest) + "\n";
  return text;
}

std::string_view trim_unicode_space(std::string_view text) {
  // One pass over the table isn't enough, because a removed character can expose one whose entry
  // was already tried. With " \tx" the first pass removes the space, the second the tab, and the
  // third removes nothing and ends the loop. Text of white space alone ends up empty.
  for (bool trimmed = true; trimmed;) {
    trimmed = false;
    for (std::string_view space : unicode_spaces) {
      if (text.starts_with(space)) {
        text.remove_prefix(space.size());
        trimmed = true;
      }
      if (text.ends_with(space)) {
        text.remove_suffix(space.size());
        trimmed = true;
      }
    }
  }
  return text;
}

bool verify_ed25519(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t> signature) {
  // The decoded signature can arrive here with any length, so both sizes are checked before
  // OpenSSL sees the pointers.
  if (key.size() != 32 || signature.size() != 64) return false;
  EvpPkey public_key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  EvpMdCtx context(EVP_MD_CTX_new());
  // Ed25519 takes no separate digest: the whole message goes to one EVP_DigestVerify call.
  const bool valid = public_key && context &&
                     EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, public_key.get()) == 1 &&
                     EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.data(),
                                      message.size()) == 1;
  // A refused signature leaves its reason on this thread's error queue; nobody reads it.
  ERR_clear_error();
  return valid;
}

bool verify_release_signature(const Release& release, std::span<const std::uint8_t, 32> key) {
  const auto text = signed_release_text(release);
  if (!text) return false;
  const auto signature = decode_base64_standard(trim_unicode_space(release.signature));
  if (!signature) return false;
  // This points into text's own buffer, so text must stay alive and unchanged until the
  // verification returns.
  const auto* message = reinterpret_cast<const std::uint8_t*>(text->data());
  return verify_ed25519(key, std::span(message, text->size()), *signature);
}

Result<std::string, IoError> sha256_file_hex(const std::filesystem::path& path) {
  // The package lies in the user's cache, where anything may have been put in its place: a link is
  // not followed, and a FIFO neither makes the open wait nor is read.
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.get() < 0) return unexpected(IoError::last_os_error());
  struct stat status {};
  // The check looks at the open descriptor, not the path, so it describes the same file that is
  // read below even if the path is replaced meanwhile.
  if (::fstat(file.get(), &status) != 0) return unexpected(IoError::last_os_error());
  // A folder can be opened read-only without error, so it has to be caught here.
  if (S_ISDIR(status.st_mode)) return unexpected(IoError::os(EISDIR));
  if (!S_ISREG(status.st_mode)) return unexpected(IoError::custom(std::string(not_a_regular_file_text)));
  EvpMdCtx context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    ERR_clear_error();
    return unexpected(IoError::custom("SHA-256 недоступен"));
  }
  const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(hash_buffer_size);
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer.get(), hash_buffer_size);
    // A read error drops the partial hash; no digest of a half-read file is returned.
    if (got < 0) return unexpected(IoError::last_os_error());
    // Zero means end of file. A short read is no end: its got bytes are hashed and the loop goes
    // on. An empty file gets here at once and yields the SHA-256 of no bytes.
    if (got == 0) break;
    if (EVP_DigestUpdate(context.get(), buffer.get(), static_cast<std::size_t>(got)) != 1) {
      ERR_clear_error();
      return unexpected(IoError::custom("SHA-256 недоступен"));
    }
  }
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1 || length != 32) {
    ERR_clear_error();
    return unexpected(IoError::custom("SHA-256 недоступен"));
  }
  return hex_lower(digest);
}

}  // namespace kestrano
