#pragma once
// Releases as the update server describes them, signed at test time: an Ed25519 key pair made
// per signer, the release's signature over its signed text, and the JSON of a Latest answer.
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "update/records.hpp"

namespace kestrano::test {

class ReleaseSigner {
 public:
  ReleaseSigner();
  ~ReleaseSigner();
  ReleaseSigner(const ReleaseSigner&) = delete;
  ReleaseSigner& operator=(const ReleaseSigner&) = delete;

  // Base64 of the Ed25519 signature of the release's signed text (of "unsignable" when the
  // release has none, which never verifies).
  std::string sign(const Release& release) const;

  std::array<std::uint8_t, 32> public_key{};

 private:
  EVP_PKEY* key_ = nullptr;
};

// 64 lowercase hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// {"release": {...every field...}, "check_after": 3600, "required": null}; `published_at` and
// `install` are written as the release holds them.
std::string latest_json(const Release& release);

}  // namespace kestrano::test
