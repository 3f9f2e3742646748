#pragma once
// A certificate authority made at test time, and server certificates it issues. The shared one
// is written to a temporary folder and named in SSL_CERT_FILE, so every OpenSSL program started by
// the tests (and the client under test) trusts it and nothing else.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace kestrano::test {

struct PemPair {
  std::string certificate;
  std::string private_key;
};

class TestCa {
 public:
  // Made once per process; sets SSL_CERT_FILE to its certificate and clears SSL_CERT_DIR.
  static const TestCa& shared();

  TestCa();
  ~TestCa();

  // A server certificate for `names` (IP addresses or DNS names), valid for a day.
  PemPair issue(const std::vector<std::string>& names) const;
  const std::string& certificate_pem() const { return certificate_pem_; }
  // The folder holding ca.pem, server.pem and server.key (a certificate for 127.0.0.1 and
  // localhost) for servers started as child processes.
  const std::filesystem::path& folder() const { return folder_; }

 private:
  EVP_PKEY* key_ = nullptr;
  X509* certificate_ = nullptr;
  std::string certificate_pem_;
  std::filesystem::path folder_;
};

}  // namespace kestrano::test
