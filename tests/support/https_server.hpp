#pragma once
// A small HTTPS/1.1 server on 127.0.0.1 for tests, over OpenSSL with a certificate from the test
// CA. One request per connection, each on its own thread; the handler writes raw bytes, so it
// can answer properly or misbehave (stall, cut the body, lie about lengths).
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/test_ca.hpp"

namespace kestrano::test {

struct TestRequest {
  std::string method;
  std::string target;
  // Names in lower case, values trimmed, in arrival order.
  std::vector<std::pair<std::string, std::string>> headers;
  // The protocols the client offered through ALPN, in its order.
  std::vector<std::string> alpn_offered;
  // The cipher suites of the ClientHello in its order, by OpenSSL's names (TLS 1.3 suites by
  // their standard names); an unknown one as "0x" and four hex digits.
  std::vector<std::string> ciphers_offered;
  // The groups of its supported_groups extension in its order ("X25519", "P-256", ...).
  std::vector<std::string> groups_offered;
  // The versions of its supported_versions extension in its order ("TLSv1.3", "TLSv1.2", ...;
  // another as "0x" and four hex digits), or its one legacy version when it has none.
  std::vector<std::string> versions_offered;
  std::string tls_version;

  std::optional<std::string> header(std::string_view name) const;
};

class TestConnection {
 public:
  // Writes all of `data`; false once the client has gone or the server stops.
  bool write(std::string_view data);
  // Sleeps, cut short when the server stops (then false).
  bool sleep_for(std::chrono::milliseconds duration);
  // Ends the connection at once, without a TLS close notification.
  void drop();

  // A complete answer with content-length and "connection: close".
  bool respond(int status, std::string_view body,
               const std::vector<std::pair<std::string, std::string>>& headers = {});
  // `content` as a static resource with single-range support ("bytes=N-" and "bytes=N-M").
  bool serve(const TestRequest& request, std::string_view content);
  // Passes the bytes of the connection to 127.0.0.1:`port` and back, beginning with any that
  // came after the request's head, until either side ends or the server stops; what a proxy does
  // after answering CONNECT. False when the port cannot be reached.
  bool relay(std::uint16_t port);

 private:
  friend class TestHttpsServer;
  TestConnection(class TestHttpsServer& server, SSL* ssl, int fd) : server_(server), ssl_(ssl), fd_(fd) {}
  TestHttpsServer& server_;
  SSL* ssl_;
  int fd_;
  bool dropped_ = false;
  // Read with the request's head but coming after it.
  std::string after_head_;
};

using TestHandler = std::function<void(const TestRequest&, TestConnection&)>;

struct TestServerOptions {
  // Names of the server certificate.
  std::vector<std::string> names{"127.0.0.1", "localhost"};
  // Speak TLS 1.0 and 1.1 only (security level 0, as modern OpenSSL refuses them otherwise).
  bool legacy_tls_only = false;
  // The loopback port to listen on; 0 lets the system choose a free one.
  std::uint16_t port = 0;
  // When not empty: TLS 1.2 only, with just these suites (OpenSSL's cipher-list syntax).
  std::string tls12_suites;
};

class TestHttpsServer {
 public:
  explicit TestHttpsServer(TestHandler handler, TestServerOptions options = {});
  ~TestHttpsServer();
  TestHttpsServer(const TestHttpsServer&) = delete;
  TestHttpsServer& operator=(const TestHttpsServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "https://127.0.0.1:PORT"
  std::string base_url() const;
  // Every request whose head arrived, in order.
  std::vector<TestRequest> requests() const;
  // Connections accepted so far (including ones whose handshake failed).
  int connections() const { return connections_.load(); }

 private:
  friend class TestConnection;
  void accept_loop();
  void serve_connection(int fd);

  TestHandler handler_;
  SSL_CTX* context_ = nullptr;
  int listener_ = -1;
  int wake_pipe_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::condition_variable stopped_;
  std::vector<TestRequest> requests_;
  std::set<int> open_fds_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

// A loopback TCP port that was free a moment ago, for servers started as child processes.
std::uint16_t free_loopback_port();

}  // namespace kestrano::test
