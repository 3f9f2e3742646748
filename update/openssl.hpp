/*
 * Ties EVP keys, key contexts and digest contexts to unique_ptr aliases whose deleters call the
 * matching OpenSSL free function when the owner goes away.
 */
#pragma once
// Owners of the OpenSSL handles this library uses.
#include <openssl/evp.h>

#include <memory>

namespace kestrano {

struct EvpPkeyFree {
  // unique_ptr calls its deleter only for a non-null handle.
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct EvpPkeyCtxFree {
  void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct EvpMdCtxFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

using EvpPkey = std::unique_ptr<EVP_PKEY, EvpPkeyFree>;
using EvpPkeyCtx = std::unique_ptr<EVP_PKEY_CTX, EvpPkeyCtxFree>;
using EvpMdCtx = std::unique_ptr<EVP_MD_CTX, EvpMdCtxFree>;

}  // namespace kestrano
