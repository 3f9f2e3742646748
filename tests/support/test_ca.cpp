/*
 * Builds a self-signed P-256 authority in memory and uses its key to sign server certificates. The
 * constructor finishes the authority first, then writes its certificate and one issued server pair
 * to a temporary folder that the destructor deletes. Each certificate takes the same path:
 * new_certificate fills the basic fields, add_extension adds to them, and X509_sign comes last
 * because the signature covers everything before it. A failure caught by check surfaces as a
 * std::runtime_error.
 */
#include "tests/support/test_ca.hpp"

#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <stdlib.h>

#include <fstream>
#include <stdexcept>

namespace kestrano::test {

namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test CA: ") + what);
}

EVP_PKEY* new_key() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  check(key != nullptr, "key generation");
  return key;
}

// `value` uses OpenSSL's configuration syntax, where a leading "critical," marks the extension
// critical. The context lets "hash" read the subject's public key and "keyid" read the issuer's
// key identifier, so both must already be in place. X509_add_ext stores a copy, hence the free
// afterwards.
void add_extension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  check(extension != nullptr, "extension");
  X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
}

// Returns an unsigned certificate that the caller must extend, sign and free. A null issuer makes
// it self-issued, with its own subject as the issuer name.
X509* new_certificate(EVP_PKEY* subject_key, const std::string& common_name, X509* issuer) {
  X509* certificate = X509_new();
  // The field counts from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(certificate, 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // With the top bit clear, the serial fits 16 bytes as a positive DER integer; otherwise it would
  // need an extra leading zero byte.
  serial[0] &= 0x7f;
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate));
  BN_free(number);
  // Starting an hour in the past keeps the certificate valid for a peer whose clock runs slightly
  // behind.
  X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 86400);
  X509_set_pubkey(certificate, subject_key);
  X509_NAME* name = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0);
  X509_set_issuer_name(certificate, issuer ? X509_get_subject_name(issuer) : name);
  return certificate;
}

std::string pem_of(X509* certificate) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, certificate);
  char* data = nullptr;
  // `data` points into the BIO's own memory, so the text is copied before BIO_free.
  long size = BIO_get_mem_data(bio, &data);
  std::string text(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return text;
}

std::string pem_of(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  // Without a cipher the key is written unencrypted, so a server can load it with no passphrase.
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  std::string text(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return text;
}

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  check(static_cast<bool>(out), "writing a PEM file");
}

bool is_ip(const std::string& name) {
  return name.find_first_not_of("0123456789.") == std::string::npos || name.find(':') != std::string::npos;
}

}  // namespace

TestCa::TestCa() {
  key_ = new_key();
  certificate_ = new_certificate(key_, "Kestrano Test CA", nullptr);
  add_extension(certificate_, certificate_, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(certificate_, certificate_, NID_key_usage, "critical,keyCertSign,cRLSign");
  // issue depends on this identifier: its "keyid" extension copies it from the CA certificate.
  add_extension(certificate_, certificate_, NID_subject_key_identifier, "hash");
  check(X509_sign(certificate_, key_, EVP_sha256()) > 0, "signing the CA");
  certificate_pem_ = pem_of(certificate_);

  std::string pattern = (std::filesystem::temp_directory_path() / "kestrano-ca-XXXXXX").string();
  check(::mkdtemp(pattern.data()) != nullptr, "mkdtemp");
  folder_ = pattern;
  write_file(folder_ / "ca.pem", certificate_pem_);
  PemPair server = issue({"127.0.0.1", "localhost"});
  write_file(folder_ / "server.pem", server.certificate);
  write_file(folder_ / "server.key", server.private_key);
}

TestCa::~TestCa() {
  X509_free(certificate_);
  EVP_PKEY_free(key_);
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

const TestCa& TestCa::shared() {
  static TestCa* ca = [] {
    // Never deleted, so the destructor does not run at exit and the folder outlives static
    // destruction. The variables are set only once ca.pem exists.
    auto* made = new TestCa();
    ::setenv("SSL_CERT_FILE", (made->folder() / "ca.pem").c_str(), 1);
    ::unsetenv("SSL_CERT_DIR");
    return made;
  }();
  return *ca;
}

PemPair TestCa::issue(const std::vector<std::string>& names) const {
  EVP_PKEY* key = new_key();
  X509* certificate = new_certificate(key, names.empty() ? "server" : names.front(), certificate_);
  std::string alt;
  for (const std::string& name : names) {
    if (!alt.empty()) alt += ",";
    alt += (is_ip(name) ? "IP:" : "DNS:") + name;
  }
  add_extension(certificate, certificate_, NID_basic_constraints, "critical,CA:FALSE");
  add_extension(certificate, certificate_, NID_ext_key_usage, "serverAuth");
  add_extension(certificate, certificate_, NID_authority_key_identifier, "keyid");
  if (!alt.empty()) add_extension(certificate, certificate_, NID_subject_alt_name, alt.c_str());
  // Signed with the authority's key_, not the new `key`, whose public half is already in the
  // certificate.
  check(X509_sign(certificate, key_, EVP_sha256()) > 0, "signing a server certificate");
  PemPair pair{pem_of(certificate), pem_of(key)};
  X509_free(certificate);
  EVP_PKEY_free(key);
  return pair;
}

}  // namespace kestrano::test
