#pragma once
// The HTTPS client of the update server.
//
// UpdateClient is made once per install by new_update_client (no network access) and lent to
// the online flow and the download. Requests run as coroutines on the caller's io_context, on
// the thread that runs it; libcurl's multi interface is driven by that context (curl_asio.hpp),
// and connections are kept for reuse by the context's multi handle.
//
// Fixed settings, none configurable: HTTP/1.1 only (ALPN offers exactly "http/1.1"); TLS 1.2 and
// 1.3 offering exactly the suites TLS_AES_256_GCM_SHA384, TLS_AES_128_GCM_SHA256,
// TLS_CHACHA20_POLY1305_SHA256 and ECDHE-ECDSA then ECDHE-RSA each with AES256-GCM, AES128-GCM,
// CHACHA20-POLY1305, and the groups X25519, P-256, P-384; OpenSSL's configuration file is never
// read, so none of this depends on it (HttpClient::create must be the process's first use of
// OpenSSL for that); the server's certificate and host name verified against the trust store
// chosen when the client is made (trust_store.hpp), and the TLS hop to an https:// proxy held to
// the same versions, suites, groups, verification and trust store; no client certificate; connect (TCP and
// TLS) within 10 s; 60 s without any bytes arriving on the connection fails the request, counted from the
// last that arrived; no overall time limit; proxies from https_proxy / HTTPS_PROXY, http_proxy / HTTP_PROXY,
// all_proxy / ALL_PROXY and no_proxy / NO_PROXY (lower case first); at most 10 redirects, to https only;
// every request carries "user-agent: Kestrano-Desktop/" with the project's version and "accept: */*"; no
// content encoding asked for or decoded; the URL's path is sent as given, its "." and ".." segments included.
#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "update/api_error.hpp"
#include "update/remote/curl_handles.hpp"
#include "update/remote/trust_store.hpp"
#include "update/result.hpp"
#include "update/version.hpp"

namespace kestrano {

inline constexpr std::string_view user_agent = "Kestrano-Desktop/" KESTRANO_VERSION;

// The most of an answer's body that read_all holds in memory; far above any record the server sends.
inline constexpr std::size_t max_answer_in_memory = std::size_t{1} << 20;

// A transport failure: the request could not be sent, no answer came, or its body broke off.
// `text` is for logs; the user sees only "offline". It never holds the user-info of a URL.
struct HttpError {
  std::string text;

  bool operator==(const HttpError&) const = default;
};

// The configured HTTPS client: the settings above plus the proxies read from the environment
// when it was made.
class HttpClient {
 public:
  // Fails with a text when libcurl cannot give HTTPS over OpenSSL.
  [[nodiscard]] static Result<HttpClient, std::string> create();

  // A request handle for `url` with every fixed setting; `headers` (borrowed, may be null) are
  // sent in addition to the default ones.
  [[nodiscard]] Result<CurlEasyPtr, HttpError> new_request(const std::string& url, curl_slist* headers) const;

  // A transport error with libcurl's `text`, without the user-info ("user:password@") of the
  // proxies or of any URL it quotes.
  [[nodiscard]] HttpError transport_error(std::string text) const;

 private:
  HttpClient() = default;

  std::string https_proxy_;
  std::string http_proxy_;
  std::string no_proxy_;
  TrustStore trust_store_;
};

struct UpdateClient {
  // The server's base URL without trailing "/"; request paths (which begin with "/") are appended.
  std::string base_url;
  HttpClient http_client;
};

// Strips every trailing "/" of `base_url` (a base of only "/" becomes empty); the URL is not
// otherwise tested, a malformed one fails at the first request. Fails only when the client cannot
// be made (the text of that failure).
[[nodiscard]] Result<UpdateClient, std::string> new_update_client(std::string_view base_url);

struct Transfer;

// An answer whose head has arrived; its body is read piece by piece. Dropping it abandons the
// request. Use it only on the thread of the io_context that made it.
class HttpResponse {
 public:
  explicit HttpResponse(std::unique_ptr<Transfer> transfer);
  HttpResponse(HttpResponse&&) noexcept;
  HttpResponse& operator=(HttpResponse&&) noexcept;
  ~HttpResponse();

  std::uint16_t status() const;
  // The final answer's headers in arrival order, values trimmed.
  const Headers& headers() const;

  // Replaces `chunk` (its capacity is reused) with the next piece of the body; false at its
  // end. A broken connection, the read time-out or a cancelled caller give an HttpError.
  asio::awaitable<Result<bool, HttpError>> next_chunk(std::string& chunk);
  // The whole remaining body in memory. A body longer than max_answer_in_memory is not read on:
  // an HttpError "answer longer than 1048576 bytes".
  asio::awaitable<Result<std::string, HttpError>> read_all();

 private:
  std::unique_ptr<Transfer> transfer_;
};

// GET `url` with the default headers and `extra_headers` (each "name: value"); completes when the
// answer's head has arrived. The client is borrowed until the response is dropped. Must run on an
// io_context's executor.
asio::awaitable<Result<HttpResponse, HttpError>> http_get(const UpdateClient& client, std::string url,
                                                          std::vector<std::string> extra_headers = {});

}  // namespace kestrano
