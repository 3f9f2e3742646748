#include "tests/support/https_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <stdexcept>

namespace kestrano::test {

namespace {

std::string lower(std::string text) {
  // The cast to unsigned char is needed because tolower is undefined for negative char values.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return std::string(text);
}

// Walks the client's ALPN list, in which each name follows a byte with its length. For "h2" and
// "http/1.1" the list has 12 bytes and the position goes 0, 3, 12. The chosen name is returned as
// a pointer into the input, since a pointer to the local string would dangle.
int select_alpn(SSL* ssl, const unsigned char** out, unsigned char* out_length, const unsigned char* in,
                unsigned int in_length, void*) {
  auto* request = static_cast<TestRequest*>(SSL_get_app_data(ssl));
  bool http11 = false;
  for (unsigned int at = 0; at < in_length;) {
    unsigned int length = in[at];
    std::string name(reinterpret_cast<const char*>(in + at + 1), length);
    if (name == "http/1.1") {
      http11 = true;
      *out = in + at + 1;
      *out_length = static_cast<unsigned char>(length);
    }
    if (request) request->alpn_offered.push_back(std::move(name));
    at += 1 + length;
  }
  // NOACK lets the handshake go on without ALPN, so a client that offers only other protocols
  // still connects and is recorded.
  return http11 ? SSL_TLSEXT_ERR_OK : SSL_TLSEXT_ERR_NOACK;
}

std::string hex4(unsigned value) {
  // Eight bytes hold "0x", four digits and the terminator, because the mask keeps the value within
  // 16 bits.
  char text[8];
  std::snprintf(text, sizeof text, "0x%04x", value & 0xffffu);
  return text;
}

// Unlisted ids come back as hex, so a test still sees that they were offered.
std::string group_name(unsigned id) {
  switch (id) {
    case 0x0017:
      return "P-256";
    case 0x0018:
      return "P-384";
    case 0x0019:
      return "P-521";
    case 0x001d:
      return "X25519";
    case 0x001e:
      return "X448";
    default:
      return hex4(id);
  }
}

std::string version_name(unsigned id) {
  switch (id) {
    case 0x0304:
      return "TLSv1.3";
    case 0x0303:
      return "TLSv1.2";
    case 0x0302:
      return "TLSv1.1";
    case 0x0301:
      return "TLSv1";
    default:
      return hex4(id);
  }
}

// Only observes: it returns success on each path, and OpenSSL then negotiates as usual. It runs at
// the start of the handshake, so the offers are recorded even when no common version or suite is
// found.
int record_client_hello(SSL* ssl, int*, void*) {
  auto* request = static_cast<TestRequest*>(SSL_get_app_data(ssl));
  if (!request) return SSL_CLIENT_HELLO_SUCCESS;
  // A second ClientHello (after a HelloRetryRequest) replaces the first.
  request->ciphers_offered.clear();
  request->groups_offered.clear();
  request->versions_offered.clear();
  const unsigned char* ciphers = nullptr;
  std::size_t length = SSL_client_hello_get0_ciphers(ssl, &ciphers);
  // Each suite is two bytes, high byte first: 0x13 0x01 is 0x1301. Ids that OpenSSL does not know
  // are kept as hex.
  for (std::size_t at = 0; at + 1 < length; at += 2) {
    const SSL_CIPHER* cipher = SSL_CIPHER_find(ssl, ciphers + at);
    request->ciphers_offered.push_back(cipher
                                           ? SSL_CIPHER_get_name(cipher)
                                           : hex4(static_cast<unsigned>(ciphers[at] << 8 | ciphers[at + 1])));
  }
  const unsigned char* groups = nullptr;
  std::size_t groups_length = 0;
  if (SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_supported_groups, &groups, &groups_length) == 1 &&
      groups_length >= 2) {
    // The extension starts with a two-byte list length, so ids begin at offset 2: 00 04 00 1d 00
    // 17 gives X25519 and P-256.
    for (std::size_t at = 2; at + 1 < groups_length; at += 2)
      request->groups_offered.push_back(group_name(static_cast<unsigned>(groups[at] << 8 | groups[at + 1])));
  }
  const unsigned char* versions = nullptr;
  std::size_t versions_length = 0;
  if (SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_supported_versions, &versions, &versions_length) == 1 &&
      versions_length >= 1) {
    // Here the list length is a single byte, so ids begin at offset 1: 04 03 04 03 03 gives
    // TLSv1.3 and TLSv1.2.
    for (std::size_t at = 1; at + 1 < versions_length; at += 2)
      request->versions_offered.push_back(
          version_name(static_cast<unsigned>(versions[at] << 8 | versions[at + 1])));
  } else {
    // A client that does not send the extension states its highest version in the legacy field, so
    // the list then has one entry.
    request->versions_offered.push_back(version_name(SSL_client_hello_get0_legacy_version(ssl)));
  }
  return SSL_CLIENT_HELLO_SUCCESS;
}

const char* reason_of(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 404:
      return "Not Found";
    case 416:
      return "Range Not Satisfiable";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

}  // namespace

std::optional<std::string> TestRequest::header(std::string_view name) const {
  // serve_connection stores header names in lower case, so lowering the wanted name makes the
  // lookup ignore case. Of repeated headers the first is returned.
  std::string wanted = lower(std::string(name));
  for (const auto& [key, value] : headers)
    if (key == wanted) return value;
  return std::nullopt;
}

bool TestConnection::write(std::string_view data) {
  while (!data.empty()) {
    if (dropped_ || server_.stopping_) return false;
    // Pieces of at most 1 MiB keep the length within int and let a long body notice a drop or a
    // stopping server between two writes.
    int n = SSL_write(ssl_, data.data(), static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20)));
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// True when the whole duration has passed, false when the server began to stop. The destructor's
// notify ends the wait early, so a slow handler does not hold up the end of a test.
bool TestConnection::sleep_for(std::chrono::milliseconds duration) {
  std::unique_lock lock(server_.mutex_);
  return !server_.stopped_.wait_for(lock, duration, [this] { return server_.stopping_.load(); });
}

// Shuts the socket down but leaves closing it to serve_connection, which still uses the
// descriptor. The flag also makes serve_connection skip the TLS closing alert, so the client sees
// the connection break off.
void TestConnection::drop() {
  dropped_ = true;
  ::shutdown(fd_, SHUT_RDWR);
}

bool TestConnection::respond(int status, std::string_view body,
                             const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason_of(status) + "\r\n";
  bool has_length = false;
  for (const auto& [name, value] : headers) {
    head += name + ": " + value + "\r\n";
    if (lower(name) == "content-length") has_length = true;
  }
  // A content-length from the handler is kept as given, so a test can announce a length that
  // differs from the body it sends.
  if (!has_length && status != 204) head += "content-length: " + std::to_string(body.size()) + "\r\n";
  head += "connection: close\r\n\r\n";
  return write(head) && write(body);
}

// Answers a single byte range. With 10 bytes of content, "bytes=2-5" sends 4 bytes as "bytes
// 2-5/10", while "bytes=8-" and "bytes=8-50" both end at byte 9.
bool TestConnection::serve(const TestRequest& request, std::string_view content) {
  auto range = request.header("range");
  if (!range) return respond(200, content, {{"accept-ranges", "bytes"}});
  std::string value = *range;
  if (value.rfind("bytes=", 0) != 0) return respond(200, content);
  std::string spec = value.substr(6);
  auto dash = spec.find('-');
  std::uint64_t first = std::stoull(spec.substr(0, dash));
  std::uint64_t last = content.size() - 1;
  if (dash != std::string::npos && dash + 1 < spec.size())
    last = std::min<std::uint64_t>(last, std::stoull(spec.substr(dash + 1)));
  // With empty content the subtraction above wraps, but any first position is then at or past the
  // size, so the answer is 416.
  if (first >= content.size() || first > last)
    return respond(416, "", {{"content-range", "bytes */" + std::to_string(content.size())}});
  return respond(206, content.substr(first, last - first + 1),
                 {{"content-range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                        std::to_string(content.size())}});
}

// Passes decrypted bytes between the client and a local port until either side ends, the
// connection is dropped or the server stops. False means only that the port could not be reached;
// an ended relay gives true.
bool TestConnection::relay(std::uint16_t port) {
  int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(upstream);
    return false;
  }
  const auto send_all = [upstream](std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(upstream, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  };
  // Bytes the client sent right after its request head were read together with it, so they must go
  // upstream before anything newer.
  bool open = send_all(after_head_);
  char buffer[16384];
  while (open && !dropped_ && !server_.stopping_) {
    // Bytes that OpenSSL has already taken off the socket are not seen by poll.
    bool from_client = SSL_pending(ssl_) > 0;
    bool from_upstream = false;
    if (!from_client) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {upstream, POLLIN, 0}};
      // The 100 ms limit brings the loop back to its condition, so a drop or a stop is noticed on
      // idle connections too.
      if (::poll(fds, 2, 100) <= 0) continue;
      // Any event counts, hang-ups and errors included; the read that follows then reports the
      // end.
      from_client = fds[0].revents != 0;
      from_upstream = fds[1].revents != 0;
    }
    if (from_upstream) {
      ssize_t got = ::recv(upstream, buffer, sizeof buffer, 0);
      open = got > 0 && write(std::string_view(buffer, static_cast<std::size_t>(got)));
    }
    if (open && from_client) {
      int got = SSL_read(ssl_, buffer, sizeof buffer);
      open = got > 0 && send_all(std::string_view(buffer, static_cast<std::size_t>(got)));
    }
  }
  ::close(upstream);
  return true;
}

// The accepting thread starts last because it uses the context, the listener and the wake pipe.
// SIGPIPE is ignored for the whole process, since OpenSSL's socket writes would otherwise kill the
// test when a client has gone away.
TestHttpsServer::TestHttpsServer(TestHandler handler, TestServerOptions options)
    : handler_(std::move(handler)) {
  ::signal(SIGPIPE, SIG_IGN);
  const TestCa& ca = TestCa::shared();
  PemPair pem = ca.issue(options.names);

  context_ = SSL_CTX_new(TLS_server_method());
  if (options.legacy_tls_only) {
    // At higher security levels, recent OpenSSL releases refuse TLS 1.0 and 1.1 whatever the
    // version limits say.
    SSL_CTX_set_security_level(context_, 0);
    SSL_CTX_set_min_proto_version(context_, TLS1_VERSION);
    SSL_CTX_set_max_proto_version(context_, TLS1_1_VERSION);
    SSL_CTX_set_cipher_list(context_, "DEFAULT@SECLEVEL=0");
  }
  // The version is pinned to 1.2 because this cipher list does not govern TLS 1.3 suites. As it
  // runs after the legacy block, its limits win when both options are set.
  if (!options.tls12_suites.empty()) {
    SSL_CTX_set_min_proto_version(context_, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(context_, TLS1_2_VERSION);
    if (SSL_CTX_set_cipher_list(context_, options.tls12_suites.c_str()) != 1)
      throw std::runtime_error("test server: suites " + options.tls12_suites);
  }
  BIO* certificate_bio = BIO_new_mem_buf(pem.certificate.data(), static_cast<int>(pem.certificate.size()));
  X509* certificate = PEM_read_bio_X509(certificate_bio, nullptr, nullptr, nullptr);
  BIO_free(certificate_bio);
  BIO* key_bio = BIO_new_mem_buf(pem.private_key.data(), static_cast<int>(pem.private_key.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
  BIO_free(key_bio);
  if (!certificate || !key || SSL_CTX_use_certificate(context_, certificate) != 1 ||
      SSL_CTX_use_PrivateKey(context_, key) != 1)
    throw std::runtime_error("test server: certificate");
  // The context holds its own references, so these can be released.
  X509_free(certificate);
  EVP_PKEY_free(key);
  SSL_CTX_set_alpn_select_cb(context_, &select_alpn, nullptr);
  SSL_CTX_set_client_hello_cb(context_, &record_client_hello, nullptr);

  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Lets a fixed port be bound again while old connections on it are still in TIME_WAIT.
  int yes = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(options.port);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 64) != 0)
    throw std::runtime_error("test server: listen");
  // With port 0 the kernel picks a free port, and its number can only be read back after the bind.
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  if (::pipe2(wake_pipe_, O_CLOEXEC) != 0) throw std::runtime_error("test server: pipe");
  acceptor_ = std::thread([this] { accept_loop(); });
}

TestHttpsServer::~TestHttpsServer() {
  {
    // Setting the flag and shutting the sockets down under one lock leaves no gap: a new
    // connection is either already in the set and shut down here, or accept_loop sees the flag and
    // closes it. The shutdown wakes workers blocked in a read or write.
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  stopped_.notify_all();
  // The accepting thread polls without a time limit, so a byte in the pipe is what wakes it.
  char byte = 0;
  (void)::write(wake_pipe_[1], &byte, 1);
  // Once this thread has ended no worker can be added, so the list taken below is complete.
  acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    // The threads are joined without the lock, because each worker takes it to remove its
    // descriptor before it ends.
    workers.swap(workers_);
  }
  for (std::thread& worker : workers) worker.join();
  ::close(listener_);
  ::close(wake_pipe_[0]);
  ::close(wake_pipe_[1]);
  SSL_CTX_free(context_);
}

std::string TestHttpsServer::base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }

std::vector<TestRequest> TestHttpsServer::requests() const {
  // Returns a copy made under the lock, so a test may look while other connections are still being
  // served.
  std::lock_guard lock(mutex_);
  return requests_;
}

void TestHttpsServer::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents || stopping_) return;
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Counts accepted connections, including those whose handshake then fails.
    ++connections_;
    std::lock_guard lock(mutex_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    open_fds_.insert(fd);
    workers_.emplace_back([this, fd] { serve_connection(fd); });
  }
}

void TestHttpsServer::serve_connection(int fd) {
  int yes = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  TestRequest request;
  SSL* ssl = SSL_new(context_);
  SSL_set_fd(ssl, fd);
  // Must come before SSL_accept, during which the callbacks look the request up.
  SSL_set_app_data(ssl, &request);
  // A failed handshake skips all of this, so it leaves no entry in the stored requests.
  if (SSL_accept(ssl) == 1) {
    request.tls_version = SSL_get_version(ssl);
    std::string head;
    char buffer[4096];
    // Searches the whole head after each read, so a blank line split across two reads is found.
    // Reading stops once 64 KiB have arrived without one.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      int n = SSL_read(ssl, buffer, sizeof buffer);
      if (n <= 0) break;
      head.append(buffer, static_cast<std::size_t>(n));
    }
    auto end = head.find("\r\n\r\n");
    if (end != std::string::npos) {
      std::string_view lines(head.data(), end);
      auto first_end = lines.find("\r\n");
      std::string_view first = lines.substr(0, first_end);
      auto space = first.find(' ');
      // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the 2 characters from
      // position 4.
      auto second_space = first.find(' ', space + 1);
      request.method = std::string(first.substr(0, space));
      request.target = std::string(first.substr(space + 1, second_space - space - 1));
      std::string_view rest =
          first_end == std::string_view::npos ? std::string_view() : lines.substr(first_end + 2);
      while (!rest.empty()) {
        auto line_end = rest.find("\r\n");
        std::string_view line = rest.substr(0, line_end);
        auto colon = line.find(':');
        if (colon != std::string_view::npos)
          request.headers.emplace_back(lower(std::string(line.substr(0, colon))),
                                       trim(line.substr(colon + 1)));
        if (line_end == std::string_view::npos) break;
        rest.remove_prefix(line_end + 2);
      }
      // From here on the callbacks find null and leave the request alone.
      SSL_set_app_data(ssl, nullptr);
      {
        std::lock_guard lock(mutex_);
        // Stored before the handler runs, so a test can see the request while its answer is still
        // under way.
        requests_.push_back(request);
      }
      TestConnection connection(*this, ssl, fd);
      // Skips the four bytes of the blank line; what remains is the input that relay sends first.
      connection.after_head_ = head.substr(end + 4);
      handler_(request, connection);
      if (!connection.dropped_) SSL_shutdown(ssl);
    }
  }
  SSL_free(ssl);
  {
    std::lock_guard lock(mutex_);
    // Removed before the close: afterwards the number may belong to another descriptor, which the
    // destructor would then shut down.
    open_fds_.erase(fd);
  }
  ::close(fd);
}

// Binds to port 0, reads the number the kernel chose and closes the socket again. The port is not
// reserved after that, so use it soon.
std::uint16_t free_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

}  // namespace kestrano::test
