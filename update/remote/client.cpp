#include "update/remote/client.hpp"

#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <asio/io_context.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "update/remote/curl_asio.hpp"

namespace kestrano {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kReadTimeout = std::chrono::seconds(60);
constexpr long kConnectTimeoutMs = 10'000;
constexpr long kMaxRedirects = 10;
// curl's largest receive buffer: fewer, larger pieces for the file writes.
constexpr long kReceiveBuffer = 512 * 1024;
// Past this many unread bytes the transfer pauses until the reader catches up, so memory stays
// bounded whatever the package size.
constexpr std::size_t kHighWater = 1024 * 1024;

// What the client offers in TLS, in this order. Security level 2 (keys of 112 bits of strength
// and up, so RSA of 2048 bits) is set here: OpenSSL's built-in level is 1, and no configuration
// file raises it (global_init).
constexpr const char* kTls13Suites =
    "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256";
constexpr const char* kTls12Suites =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-CHACHA20-POLY1305:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-CHACHA20-POLY1305:@SECLEVEL=2";
constexpr const char* kGroups = "X25519:P-256:P-384";

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    // A configuration file (OPENSSL_CONF, or the one of the distribution OpenSSL was built for)
    // could change versions, suites, groups or providers behind the fixed settings. OpenSSL reads
    // it at most once, at its first initialisation: this comes first, so it never does.
    OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
    curl_global_init(CURL_GLOBAL_DEFAULT);
  });
}

// A variable set to an empty text counts as unset and the next name is tried.
std::string first_env(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const char* value = std::getenv(name);
    if (value && *value) return value;
  }
  return {};
}

// Called for the TLS context of every hop, the server's and an https:// proxy's. The trust store
// chosen when the client was made (trust_store.hpp), not a bundle path compiled into libcurl; and
// the groups, which libcurl sets only for the server's hop.
CURLcode prepare_tls(CURL*, void* ssl_ctx, void* store_ptr) {
  auto* context = static_cast<SSL_CTX*>(ssl_ctx);
  const auto& store = *static_cast<const TrustStore*>(store_ptr);
  if (SSL_CTX_set1_groups_list(context, kGroups) != 1) return CURLE_SSL_CIPHER;
  int loaded = 0;
  switch (store.kind) {
    case TrustStoreKind::OpensslDefault:
      loaded = SSL_CTX_set_default_verify_paths(context);
      break;
    case TrustStoreKind::File:
      loaded = SSL_CTX_load_verify_locations(context, store.path.c_str(), nullptr);
      break;
    case TrustStoreKind::Folder:
      loaded = SSL_CTX_load_verify_locations(context, nullptr, store.path.c_str());
      break;
  }
  return loaded == 1 ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

bool starts_with_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char a = text[i], b = prefix[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

void erase_all(std::string& text, std::string_view part) {
  if (part.empty()) return;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at))
    text.erase(at, part.size());
}

// "user:password@" of a proxy setting, with or without a scheme; "" when it has none. The last
// "@" counts, so an unescaped "/" or "@" in a password is still covered.
std::string_view proxy_user_info(std::string_view proxy) {
  auto scheme = proxy.find("://");
  std::string_view rest = scheme == std::string_view::npos ? proxy : proxy.substr(scheme + 3);
  auto at = rest.rfind('@');
  return at == std::string_view::npos ? std::string_view() : rest.substr(0, at + 1);
}

// Drops the user-info of every "scheme://user-info@host" in `text`.
void erase_url_user_info(std::string& text) {
  const auto ends_authority = [](char c) {
    return c == '/' || c == '?' || c == '#' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\'' ||
           c == '"' || c == '<' || c == '>';
  };
  for (auto scheme = text.find("://"); scheme != std::string::npos; scheme = text.find("://", scheme + 3)) {
    const std::size_t start = scheme + 3;
    std::size_t end = start;
    while (end < text.size() && !ends_authority(text[end])) ++end;
    auto at = std::string_view(text).substr(start, end - start).rfind('@');
    if (at != std::string_view::npos) text.erase(start, at + 1);
  }
}

}  // namespace

// One request: curl's handle and what its callbacks gathered, waiting to be read. Address-stable
// (curl holds a pointer to it) and used only on the context's thread.
struct Transfer {
  Transfer(asio::io_context& io, const HttpClient& owner, CurlEasyPtr handle, CurlSlistPtr list)
      : client(owner),
        multi(CurlMulti::of(io)),
        easy(std::move(handle)),
        request_headers(std::move(list)),
        wake(io),
        idle(io) {}

  ~Transfer() {
    multi->remove(easy.get());
    // The easy handle goes before the multi handle that may still own its connection.
    easy.reset();
  }

  void signal() { wake.cancel(); }

  void fail(std::string text) {
    finished = true;
    head_ready = true;
    error = HttpError{std::move(text)};
    idle.cancel();
    signal();
  }

  void take_status() {
    long code = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &code);
    status = static_cast<std::uint16_t>(code);
  }

  // The empty line after a head. The final head is complete here: its status and headers can be
  // acted on before any of the body arrives (or when none ever does). An interim (1xx) head is
  // followed by another; so may a redirect's, which is left to its body or its end.
  void on_head_end() {
    if (head_ready) return;
    long code = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &code);
    if (code < 200 || (code >= 300 && code <= 399)) return;
    head_ready = true;
    status = static_cast<std::uint16_t>(code);
    signal();
  }

  static std::size_t on_header(char* data, std::size_t, std::size_t size, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    self->last_piece = Clock::now();
    std::string_view line(data, size);
    if (line == "\r\n" || line == "\n") {
      self->on_head_end();
      return size;
    }
    // Every head (redirects, 1xx) starts with its status line; only the last one's headers are
    // kept.
    if (starts_with_ci(line, "HTTP/")) {
      self->headers.clear();
      return size;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return size;
    self->headers.emplace_back(std::string(trim(line.substr(0, colon))),
                               std::string(trim(line.substr(colon + 1))));
    return size;
  }

  static std::size_t on_body(char* data, std::size_t, std::size_t size, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    self->last_piece = Clock::now();
    if (!self->head_ready) {
      self->head_ready = true;
      self->take_status();
    }
    // The test comes before the append, so body can pass 1 MiB by less than one piece. A refused
    // piece is not lost: curl keeps it and delivers it again after next_chunk() resumes the
    // transfer.
    if (self->body.size() >= kHighWater) {
      self->paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    self->body.append(data, size);
    self->signal();
    return size;
  }

  void on_finished(CURLcode code) {
    finished = true;
    if (!head_ready) {
      head_ready = true;
      take_status();
    }
    if (code != CURLE_OK) {
      std::string text = curl_easy_strerror(code);
      if (error_buffer[0]) text += std::string(": ") + error_buffer;
      error = client.transport_error(std::move(text));
    }
    idle.cancel();
    signal();
  }

  // Waits with no data count against the server only while the reader is keeping up.
  void watch_idle() {
    // The timer is not moved for each piece but checked when it fires. Armed at 0 s with the last
    // piece at 50 s, it fires at 60 s, finds 60 below 110 and is armed again for 110 s.
    auto deadline = last_piece + kReadTimeout;
    idle.expires_at(paused ? Clock::now() + kReadTimeout : deadline);
    idle.async_wait([this](std::error_code ec) {
      // A wait still pending when the Transfer is destroyed completes later with an error code, so
      // ec must be tested before any member is read.
      if (ec || finished) return;
      if (!paused && Clock::now() >= last_piece + kReadTimeout) {
        multi->remove(easy.get());
        fail("no data from the server for 60 s");
        return;
      }
      watch_idle();
    });
  }

  // Parks the caller until a callback signals; false when the caller itself was cancelled.
  asio::awaitable<bool> wait() {
    // This deadline is never reached, so only a cancel ends the wait. That completes with an error
    // code, which redirect_error stores instead of throwing.
    wake.expires_at(Clock::time_point::max());
    std::error_code ignored;
    co_await wake.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    // A signal and a cancelled caller both end the wait with the same code; the coroutine's
    // cancellation state tells them apart.
    auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() == asio::cancellation_type::none;
  }

  const HttpClient& client;
  std::shared_ptr<CurlMulti> multi;
  CurlEasyPtr easy;
  // curl stores only a pointer to this list, so it has to live as long as the handle; the
  // destructor frees the handle first.
  CurlSlistPtr request_headers;
  char error_buffer[CURL_ERROR_SIZE] = {};
  asio::steady_timer wake;
  asio::steady_timer idle;
  Clock::time_point last_piece = Clock::now();
  Headers headers;
  std::string body;
  std::uint16_t status = 0;
  bool head_ready = false;
  bool finished = false;
  bool paused = false;
  std::optional<HttpError> error;
};

Result<HttpClient, std::string> HttpClient::create() {
  global_init();
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (!info || !(info->features & CURL_VERSION_SSL))
    return unexpected(std::string("libcurl is built without TLS"));
  bool has_https = false;
  for (const char* const* protocol = info->protocols; protocol && *protocol; ++protocol)
    if (std::strcmp(*protocol, "https") == 0) has_https = true;
  if (!has_https) return unexpected(std::string("libcurl does not speak https"));
  if (!info->ssl_version || std::strncmp(info->ssl_version, "OpenSSL", 7) != 0)
    return unexpected(std::string("libcurl's TLS library is not OpenSSL: ") +
                      (info->ssl_version ? info->ssl_version : "none"));

  HttpClient client;
  // libcurl reads most of these itself but never the upper-case HTTP_PROXY; reading them all here
  // keeps one rule for every request.
  client.https_proxy_ = first_env({"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"});
  client.http_proxy_ = first_env({"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"});
  client.no_proxy_ = first_env({"no_proxy", "NO_PROXY"});
  client.trust_store_ =
      choose_trust_store(system_trust_stores, std::getenv("SSL_CERT_FILE"), std::getenv("SSL_CERT_DIR"));
  return client;
}

HttpError HttpClient::transport_error(std::string text) const {
  // libcurl quotes a proxy setting it cannot use whole, password included.
  for (const std::string* proxy : {&https_proxy_, &http_proxy_}) erase_all(text, proxy_user_info(*proxy));
  erase_url_user_info(text);
  return HttpError{std::move(text)};
}

Result<CurlEasyPtr, HttpError> HttpClient::new_request(const std::string& url, curl_slist* headers) const {
  CurlEasyPtr easy(curl_easy_init());
  if (!easy) return unexpected(HttpError{"curl_easy_init failed"});
  CURL* e = easy.get();
  bool is_https = starts_with_ci(url, "https://");
  CURLcode code = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (code == CURLE_OK) code = curl_easy_setopt(e, option, value);
  };
  set(CURLOPT_URL, url.c_str());
  // The path is the server's to interpret: libcurl would otherwise resolve "." and ".." segments
  // before sending it.
  set(CURLOPT_PATH_AS_IS, 1L);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_PROTOCOLS_STR, "https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, kMaxRedirects);
  set(CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  set(CURLOPT_TIMEOUT_MS, 0L);
  constexpr long tls_versions =
      static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_3);
  set(CURLOPT_SSLVERSION, tls_versions);
  set(CURLOPT_TLS13_CIPHERS, kTls13Suites);
  set(CURLOPT_SSL_CIPHER_LIST, kTls12Suites);
  set(CURLOPT_SSL_EC_CURVES, kGroups);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
  set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  // The hop to an https:// proxy carries the proxy's credentials and the tunnel: the same TLS.
  set(CURLOPT_PROXY_SSLVERSION, tls_versions);
  set(CURLOPT_PROXY_TLS13_CIPHERS, kTls13Suites);
  set(CURLOPT_PROXY_SSL_CIPHER_LIST, kTls12Suites);
  set(CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  set(CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  set(CURLOPT_PROXY_CAINFO, static_cast<const char*>(nullptr));
  set(CURLOPT_PROXY_CAPATH, static_cast<const char*>(nullptr));
  set(CURLOPT_CA_CACHE_TIMEOUT, 0L);
  set(CURLOPT_SSL_CTX_FUNCTION, &prepare_tls);
  set(CURLOPT_SSL_CTX_DATA, static_cast<const void*>(&trust_store_));
  set(CURLOPT_USERAGENT, user_agent.data());
  set(CURLOPT_PROXY, (is_https ? https_proxy_ : http_proxy_).c_str());
  set(CURLOPT_NOPROXY, no_proxy_.c_str());
  // A proxy's answer to CONNECT is not the server's head.
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_BUFFERSIZE, kReceiveBuffer);
  if (headers) set(CURLOPT_HTTPHEADER, headers);
  if (code != CURLE_OK) return unexpected(transport_error(curl_easy_strerror(code)));
  return easy;
}

Result<UpdateClient, std::string> new_update_client(std::string_view base_url) {
  HttpClient http = KESTRANO_TRY(HttpClient::create());
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  return UpdateClient{std::string(base_url), std::move(http)};
}

// These members are defined here because unique_ptr needs the complete Transfer to destroy it.
HttpResponse::HttpResponse(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&&) noexcept = default;
HttpResponse::~HttpResponse() = default;

std::uint16_t HttpResponse::status() const { return transfer_->status; }
const Headers& HttpResponse::headers() const { return transfer_->headers; }

// Gives true with fresh data, false at a regular end, and an error only once the buffered data has
// been handed out. On true, the old content of chunk is replaced.
asio::awaitable<Result<bool, HttpError>> HttpResponse::next_chunk(std::string& chunk) {
  Transfer& t = *transfer_;
  for (;;) {
    if (!t.body.empty()) {
      chunk.clear();
      chunk.swap(t.body);
      if (t.paused) {
        // paused must be cleared before the call, as curl may run on_body() inside
        // curl_easy_pause() and set it again. last_piece restarts so that the time spent paused is
        // not counted as server silence.
        t.paused = false;
        t.last_piece = Clock::now();
        curl_easy_pause(t.easy.get(), CURLPAUSE_CONT);
      }
      co_return true;
    }
    if (t.finished) {
      if (t.error) co_return unexpected(*t.error);
      co_return false;
    }
    if (!co_await t.wait()) co_return unexpected(HttpError{"cancelled"});
  }
}

asio::awaitable<Result<std::string, HttpError>> HttpResponse::read_all() {
  std::string all, piece;
  for (;;) {
    auto more = co_await next_chunk(piece);
    if (!more) co_return unexpected(more.error());
    if (!*more) co_return all;
    if (piece.size() > max_answer_in_memory - all.size())
      co_return unexpected(
          HttpError{"answer longer than " + std::to_string(max_answer_in_memory) + " bytes"});
    all += piece;
  }
}

asio::awaitable<Result<HttpResponse, HttpError>> http_get(const UpdateClient& client, std::string url,
                                                          std::vector<std::string> extra_headers) {
  auto executor = co_await asio::this_coro::executor;
  auto& io = static_cast<asio::io_context&>(asio::query(executor, asio::execution::context));

  CurlSlistPtr list(curl_slist_append(nullptr, "Accept: */*"));
  for (const std::string& header : extra_headers) {
    curl_slist* grown = curl_slist_append(list.get(), header.c_str());
    if (!grown) co_return unexpected(HttpError{"out of memory"});
    (void)list.release();
    list.reset(grown);
  }
  auto easy = client.http_client.new_request(url, list.get());
  if (!easy) co_return unexpected(easy.error());

  auto transfer = std::make_unique<Transfer>(io, client.http_client, std::move(*easy), std::move(list));
  Transfer* t = transfer.get();
  curl_easy_setopt(t->easy.get(), CURLOPT_ERRORBUFFER, t->error_buffer);
  curl_easy_setopt(t->easy.get(), CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(t->easy.get(), CURLOPT_HEADERDATA, t);
  curl_easy_setopt(t->easy.get(), CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  curl_easy_setopt(t->easy.get(), CURLOPT_WRITEDATA, t);
  // Any bytes on the connection count as a piece of the answer, also those of a header line or a
  // chunk's size line that is not complete yet.
  if (CURLMcode code = t->multi->add(
          t->easy.get(), [t](CURLcode result) { t->on_finished(result); },
          [t] { t->last_piece = Clock::now(); });
      code != CURLM_OK)
    co_return unexpected(HttpError{curl_multi_strerror(code)});
  t->watch_idle();

  while (!t->head_ready) {
    if (!co_await t->wait()) co_return unexpected(HttpError{"cancelled"});
  }
  // A body that broke off after some data still hands over that data first.
  if (t->finished && t->error && t->body.empty()) co_return unexpected(*t->error);
  co_return HttpResponse(std::move(transfer));
}

}  // namespace kestrano
