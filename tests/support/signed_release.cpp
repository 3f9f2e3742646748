/*
 * Makes a throwaway Ed25519 key, signs releases with it and renders them as the JSON of a Latest
 * answer. The signature covers the text that signed_release_text builds, not the JSON. sign
 * returns the signature and leaves the release untouched, so a caller stores it in the release
 * before passing that to latest_json, which copies the field as it stands.
 */
#include "tests/support/signed_release.hpp"

#include <sstream>
#include <stdexcept>

#include "update/verify.hpp"

namespace kestrano::test {

namespace {

// Escapes quotes, backslashes and newlines and copies other bytes as they are: a"b comes out as
// "a\"b", outer quotes included.
std::string json_text(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

const char* install_text(InstallMode mode) {
  switch (mode) {
    case InstallMode::Button:
      return "button";
    case InstallMode::Start:
      return "start";
    case InstallMode::Other:
      break;
  }
  return "other";
}

}  // namespace

ReleaseSigner::ReleaseSigner() {
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  if (!context || EVP_PKEY_keygen_init(context) != 1 || EVP_PKEY_keygen(context, &key_) != 1)
    throw std::runtime_error("release signer: key generation");
  EVP_PKEY_CTX_free(context);
  // Goes in as the room in the array, 32 bytes, which is exactly the size of a raw Ed25519 public
  // key.
  std::size_t length = public_key.size();
  EVP_PKEY_get_raw_public_key(key_, public_key.data(), &length);
}

ReleaseSigner::~ReleaseSigner() { EVP_PKEY_free(key_); }

std::string ReleaseSigner::sign(const Release& release) const {
  std::string text = signed_release_text(release).value_or("unsignable");
  unsigned char signature[64];
  std::size_t length = sizeof signature;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  // Ed25519 does its own hashing, so the digest stays null and the whole text goes through one
  // EVP_DigestSign call; OpenSSL has no update steps for this key type.
  EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key_);
  EVP_DigestSign(context, signature, &length, reinterpret_cast<const unsigned char*>(text.data()),
                 text.size());
  EVP_MD_CTX_free(context);
  // 64 signature bytes encode to 88 characters plus a terminating NUL, which fits; the returned
  // count leaves the NUL out.
  unsigned char encoded[100];
  int written = EVP_EncodeBlock(encoded, signature, static_cast<int>(length));
  return std::string(reinterpret_cast<char*>(encoded), static_cast<std::size_t>(written));
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[32];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  return hex_lower(std::span<const std::uint8_t>(digest, length));
}

std::string latest_json(const Release& release) {
  std::ostringstream out;
  // An absent published_at or url becomes a bare null, without quotes.
  out << "{\"release\":{\"id\":" << json_text(release.id) << ",\"version\":" << json_text(release.version)
      << ",\"build\":" << release.build << ",\"platform\":" << json_text(release.platform)
      << ",\"arch\":" << json_text(release.arch) << ",\"channel\":" << json_text(release.channel)
      << ",\"notes\":" << json_text(release.notes)
      << ",\"published_at\":" << (release.published_at ? json_text(*release.published_at) : "null")
      << ",\"size\":" << release.size << ",\"sha256\":" << json_text(release.sha256)
      << ",\"signature\":" << json_text(release.signature)
      << ",\"url\":" << (release.url ? json_text(*release.url) : "null") << ",\"install\":\""
      << install_text(release.install) << "\"},\"check_after\":3600,\"required\":null}";
  return out.str();
}

}  // namespace kestrano::test
