/*
 * Picks the CA store by probing the candidates in order with stat; the contents of the files are
 * not read.
 */
#include "update/remote/trust_store.hpp"

#include <sys/stat.h>

namespace kestrano {

namespace {

bool named(const char* value) { return value != nullptr && *value != '\0'; }

bool exists_as(const TrustStoreCandidate& candidate) {
  // A string_view need not end in a NUL, which stat requires, hence the copy.
  const std::string path(candidate.path);
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  return candidate.kind == TrustStoreKind::Folder ? S_ISDIR(info.st_mode) : S_ISREG(info.st_mode);
}

}  // namespace

TrustStore choose_trust_store(std::span<const TrustStoreCandidate> candidates, const char* cert_file_env,
                              const char* cert_dir_env) {
  if (named(cert_file_env) || named(cert_dir_env)) return {};
  for (const TrustStoreCandidate& candidate : candidates) {
    // Without this skip, exists_as would test such an entry as a regular file.
    if (candidate.kind == TrustStoreKind::OpensslDefault) continue;
    if (exists_as(candidate)) return {candidate.kind, std::string(candidate.path)};
  }
  return {};
}

}  // namespace kestrano
