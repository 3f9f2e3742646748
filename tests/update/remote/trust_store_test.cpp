/*
 * Checks which source of CA certificates is picked from an ordered list of files and folders. The
 * first test builds small `etc` trees in a temporary folder and hands choose_trust_store
 * candidates that point into them, so the machine's own certificates play no part. The second test
 * reads the built-in list and compares it with the expected paths. They complement each other: one
 * shows that the order decides, the other pins that order.
 */
#include "update/remote/trust_store.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "tests/support/test_ca.hpp"
#include "tests/support/test_files.hpp"

namespace kestrano {
namespace {

// A distribution's layout in a temporary folder: which of the known places exist, and as what.
TEST(TrustStore, TakesTheFirstKnownPlaceThatExistsUnlessTheUserNamesOne) {
  test::TempDir root;
  const std::filesystem::path r = root.path();
  const std::string debian = (r / "etc/ssl/certs/ca-certificates.crt").string();
  const std::string fedora = (r / "etc/pki/tls/certs/ca-bundle.crt").string();
  const std::string extracted = (r / "etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem").string();
  const std::string suse = (r / "etc/ssl/ca-bundle.pem").string();
  const std::string cert_pem = (r / "etc/ssl/cert.pem").string();
  const std::string folder = (r / "etc/ssl/certs").string();
  // The same places in the same order as system_trust_stores, moved under the temporary root.
  const std::vector<TrustStoreCandidate> candidates = {
      {TrustStoreKind::File, debian}, {TrustStoreKind::File, fedora},   {TrustStoreKind::File, extracted},
      {TrustStoreKind::File, suse},   {TrustStoreKind::File, cert_pem}, {TrustStoreKind::Folder, folder},
  };
  enum class Make { File, Folder, Link };
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, Make>> made;
    const char* cert_file;
    const char* cert_dir;
    TrustStore expected;
  } cases[] = {
      {"Debian",
       {{debian, Make::File}, {folder, Make::Folder}},
       nullptr,
       nullptr,
       {TrustStoreKind::File, debian}},
      {"Fedora: its bundle, an empty /etc/ssl/certs after it",
       {{fedora, Make::File}, {folder, Make::Folder}},
       nullptr,
       nullptr,
       {TrustStoreKind::File, fedora}},
      {"only the extracted bundle",
       {{extracted, Make::File}},
       nullptr,
       nullptr,
       {TrustStoreKind::File, extracted}},
      {"openSUSE", {{suse, Make::File}}, nullptr, nullptr, {TrustStoreKind::File, suse}},
      {"a bundle as a symbolic link",
       {{cert_pem, Make::Link}},
       nullptr,
       nullptr,
       {TrustStoreKind::File, cert_pem}},
      {"only the hashed folder",
       {{folder, Make::Folder}},
       nullptr,
       nullptr,
       {TrustStoreKind::Folder, folder}},
      {"a folder where a bundle is looked for", {{fedora, Make::Folder}}, nullptr, nullptr, {}},
      {"nothing", {}, nullptr, nullptr, {}},
      {"SSL_CERT_FILE named", {{debian, Make::File}}, "/some/ca.pem", nullptr, {}},
      {"SSL_CERT_DIR named", {{debian, Make::File}}, nullptr, "/some/certs", {}},
      {"both empty", {{fedora, Make::File}}, "", "", {TrustStoreKind::File, fedora}},
  };
  for (const Case& c : cases) {
    // Each case needs an empty tree: a file left by the case before could win over a later
    // candidate, and create_symlink fails on a path that exists.
    std::filesystem::remove_all(r / "etc");
    for (const auto& [path, make] : c.made) {
      // Making the Debian bundle also makes etc/ssl/certs, its parent. Making that folder again
      // afterwards is no error.
      std::filesystem::create_directories(std::filesystem::path(path).parent_path());
      if (make == Make::Folder) {
        std::filesystem::create_directories(path);
      } else if (make == Make::File) {
        // One BEGIN line is the whole file, so the expected choice rests on place and kind, not on
        // a usable certificate.
        test::write_file(path, "-----BEGIN CERTIFICATE-----\n");
      } else {
        test::write_file(r / "elsewhere.pem", "-----BEGIN CERTIFICATE-----\n");
        std::filesystem::create_symlink(r / "elsewhere.pem", path);
      }
    }
    // An expected `{}` means no candidate was taken. A non-empty cert_file or cert_dir leads to it
    // even with Debian's bundle present, while empty strings count like null.
    EXPECT_EQ(choose_trust_store(candidates, c.cert_file, c.cert_dir), c.expected) << c.what;
  }
}

// The folder has to stay behind the files: Debian's bundle lies inside /etc/ssl/certs, so with the
// folder first that bundle would never be reached.
TEST(TrustStore, KnowsTheCommonPlacesInOrder) {
  const std::vector<std::pair<TrustStoreKind, std::string>> expected = {
      {TrustStoreKind::File, "/etc/ssl/certs/ca-certificates.crt"},
      {TrustStoreKind::File, "/etc/pki/tls/certs/ca-bundle.crt"},
      {TrustStoreKind::File, "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem"},
      {TrustStoreKind::File, "/etc/ssl/ca-bundle.pem"},
      {TrustStoreKind::File, "/etc/ssl/cert.pem"},
      {TrustStoreKind::Folder, "/etc/ssl/certs"},
  };
  std::vector<std::pair<TrustStoreKind, std::string>> known;
  for (const TrustStoreCandidate& candidate : system_trust_stores)
    known.emplace_back(candidate.kind, std::string(candidate.path));
  EXPECT_EQ(known, expected);
}

}  // namespace
}  // namespace kestrano
