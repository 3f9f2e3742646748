#pragma once
// Where the server certificates' CA certificates are read from.
//
// OpenSSL's built-in places are those of the distribution it was built on, so a program that
// carries its own OpenSSL would miss the system's CAs elsewhere. Unless the user names a trust
// store (SSL_CERT_FILE or SSL_CERT_DIR, not empty), the first of the known places that exists is
// used; only when none exists are OpenSSL's own defaults left to apply.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kestrano {

enum class TrustStoreKind : std::uint8_t {
  // OpenSSL's default verify paths: the user's SSL_CERT_FILE / SSL_CERT_DIR, else its built-in ones.
  OpensslDefault,
  // A PEM file of CA certificates.
  File,
  // A folder of hashed certificate files.
  Folder,
};

struct TrustStore {
  TrustStoreKind kind = TrustStoreKind::OpensslDefault;
  std::string path;

  bool operator==(const TrustStore&) const = default;
};

struct TrustStoreCandidate {
  TrustStoreKind kind;
  std::string_view path;
};

// The CA bundles of the common distributions, then the common hashed folder.
inline constexpr TrustStoreCandidate system_trust_stores[] = {
    {TrustStoreKind::File, "/etc/ssl/certs/ca-certificates.crt"},
    {TrustStoreKind::File, "/etc/pki/tls/certs/ca-bundle.crt"},
    {TrustStoreKind::File, "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem"},
    {TrustStoreKind::File, "/etc/ssl/ca-bundle.pem"},
    {TrustStoreKind::File, "/etc/ssl/cert.pem"},
    {TrustStoreKind::Folder, "/etc/ssl/certs"},
};

// OpensslDefault when `cert_file_env` or `cert_dir_env` (the values of SSL_CERT_FILE and
// SSL_CERT_DIR, null when unset) is a non-empty text, or when no candidate exists; else the
// first candidate that exists as its kind (a regular file, or a folder; symbolic links followed).
[[nodiscard]] TrustStore choose_trust_store(std::span<const TrustStoreCandidate> candidates,
                                            const char* cert_file_env, const char* cert_dir_env);

}  // namespace kestrano
