#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/child_process.hpp"
#include "tests/support/env_guard.hpp"
#include "tests/support/https_server.hpp"
#include "tests/update/remote/fetch_helpers.hpp"
#include "update/version.hpp"

namespace kestrano {
namespace {

using test::TestConnection;
using test::TestHttpsServer;
using test::TestRequest;

// No URL syntax is checked at this point: "not a url" is accepted, and so is a string of slashes
// that shrinks to nothing.
TEST(NewUpdateClient, StripsEveryTrailingSlashAndNothingElse) {
  struct Case {
    const char* given;
    const char* base;
  } cases[] = {
      {"https://updates.example/", "https://updates.example"},
      {"https://updates.example///", "https://updates.example"},
      {"https://updates.example/api", "https://updates.example/api"},
      {"https://updates.example/api/", "https://updates.example/api"},
      {"///", ""},
      {"", ""},
      {"not a url", "not a url"},
  };
  for (const Case& c : cases) {
    auto client = new_update_client(c.given);
    ASSERT_TRUE(client.has_value()) << client.error();
    EXPECT_EQ(client->base_url, c.base) << c.given;
  }
}

TEST(HttpsClient, SendsFixedHeadersOverHttp11WithOnlyThatAlpn) {
  TestHttpsServer server([](const TestRequest&, TestConnection& connection) {
    connection.respond(200, "hello", {{"x-thing", "  padded  "}});
  });
  UpdateClient client = test::client_for(server.base_url() + "/");
  auto got = test::fetch(client, "/v1/some?x=1");
  ASSERT_TRUE(got.has_value()) << got.error().text;
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->body, "hello");
  bool found = false;
  for (const auto& [name, value] : got->headers)
    if (name == "x-thing") found = value == "padded";
  EXPECT_TRUE(found);

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const TestRequest& request = requests[0];
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/v1/some?x=1");
  EXPECT_EQ(request.header("user-agent"), "Kestrano-Desktop/" KESTRANO_VERSION);
  EXPECT_EQ(request.header("accept"), "*/*");
  EXPECT_FALSE(request.header("accept-encoding").has_value());
  EXPECT_FALSE(request.header("range").has_value());
  EXPECT_EQ(request.alpn_offered, std::vector<std::string>{"http/1.1"});
  EXPECT_TRUE(request.tls_version == "TLSv1.3" || request.tls_version == "TLSv1.2") << request.tls_version;
}

const std::vector<std::string> kOwnSuites = {
    "TLS_AES_256_GCM_SHA384",        "TLS_AES_128_GCM_SHA256",        "TLS_CHACHA20_POLY1305_SHA256",
    "ECDHE-ECDSA-AES256-GCM-SHA384", "ECDHE-ECDSA-AES128-GCM-SHA256", "ECDHE-ECDSA-CHACHA20-POLY1305",
    "ECDHE-RSA-AES256-GCM-SHA384",   "ECDHE-RSA-AES128-GCM-SHA256",   "ECDHE-RSA-CHACHA20-POLY1305",
};
const std::vector<std::string> kOwnGroups = {"X25519", "P-256", "P-384"};

// The suites of a ClientHello without the renegotiation signal, which is no suite (an initial
// handshake that allows TLS 1.2 carries it).
std::vector<std::string> suites_of(const TestRequest& request) {
  std::vector<std::string> suites;
  for (const std::string& name : request.ciphers_offered)
    if (name != "TLS_EMPTY_RENEGOTIATION_INFO_SCSV") suites.push_back(name);
  return suites;
}

TEST(HttpsClient, OffersExactlyItsOwnSuitesAndGroups) {
  TestHttpsServer server(
      [](const TestRequest&, TestConnection& connection) { connection.respond(200, "ok"); });
  UpdateClient client = test::client_for(server.base_url());
  auto got = test::fetch(client, "/");
  ASSERT_TRUE(got.has_value()) << got.error().text;
  ASSERT_EQ(server.requests().size(), 1u);
  const TestRequest request = server.requests()[0];
  EXPECT_EQ(suites_of(request), kOwnSuites);
  EXPECT_EQ(request.groups_offered, kOwnGroups);
}

// An OpenSSL configuration that, were it read, would turn TLS 1.3 off and change the suites and
// groups. The client runs as its own process, since this one has read its configuration long ago.
TEST(HttpsClient, AnOpensslConfigurationChangesNothing) {
  TestHttpsServer server(
      [](const TestRequest&, TestConnection& connection) { connection.respond(200, "ok"); });
  test::TempDir folder;
  const std::filesystem::path config = folder.path() / "openssl.cnf";
  std::ofstream(config)
      << "openssl_conf = init\n[init]\nssl_conf = ssl\n[ssl]\nsystem_default = tls\n[tls]\n"
         "Protocol = -TLSv1.3\nCiphersuites = TLS_AES_128_GCM_SHA256\n"
         "CipherString = ECDHE-RSA-AES128-SHA:AES128-SHA:@SECLEVEL=0\nGroups = P-521:X448\n";
  const std::string command = "OPENSSL_CONF='" + config.string() + "' '" KESTRANO_FETCH_RUNNER "' '" +
                              server.base_url() + "/conf' 2>&1";
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    EXPECT_EQ(::pclose(pipe), 0) << output;
  }
  EXPECT_EQ(output, "200 ok\n");
  ASSERT_EQ(server.requests().size(), 1u);
  const TestRequest request = server.requests()[0];
  EXPECT_EQ(request.tls_version, "TLSv1.3");
  EXPECT_EQ(suites_of(request), kOwnSuites);
  EXPECT_EQ(request.groups_offered, kOwnGroups);
}

// libcurl quotes a proxy setting it cannot use whole; what the client passes on keeps the rest.
TEST(HttpsClient, ErrorTextsHoldNoUserInfoOfAProxy) {
  struct Case {
    const char* proxy;
    const char* text;
  } cases[] = {
      {"http://user:s3cret@127.0.0.1:99999",
       "Couldn't resolve proxy name: Unsupported proxy syntax in 'http://127.0.0.1:99999'"},
      {"http://user:s3cret@127.0.0.1:28460x",
       "Couldn't resolve proxy name: Unsupported proxy syntax in 'http://127.0.0.1:28460x'"},
      {"gopher://user:s3cret@127.0.0.1:8080",
       "Couldn't connect to server: Unsupported proxy scheme for 'gopher://127.0.0.1:8080'"},
      {"user:s3cret@127.0.0.1:99999",
       "Couldn't resolve proxy name: Unsupported proxy syntax in '127.0.0.1:99999'"},
      {"http://us%40er:s3cret%2F@127.0.0.1:99999",
       "Couldn't resolve proxy name: Unsupported proxy syntax in 'http://127.0.0.1:99999'"},
      {"http://user:s3/cr@et@127.0.0.1:99999",
       "Couldn't resolve proxy name: Unsupported proxy syntax in 'http://127.0.0.1:99999'"},
  };
  const char* names[] = {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy", "NO_PROXY", "no_proxy"};
  for (const char* name : names) ::unsetenv(name);
  for (const Case& c : cases) {
    ::setenv("HTTPS_PROXY", c.proxy, 1);
    UpdateClient client = test::client_for("https://127.0.0.1:" + std::to_string(test::free_loopback_port()));
    auto got = test::fetch(client, "/");
    ASSERT_FALSE(got.has_value()) << c.proxy;
    EXPECT_EQ(got.error().text, c.text) << c.proxy;
    EXPECT_EQ(got.error().text.find("s3"), std::string::npos) << c.proxy;
  }
  ::unsetenv("HTTPS_PROXY");
}

// Bodies read whole stop at 1 MiB; a longer one, also one without an end, is not read on.
TEST(HttpsClient, ReadsAWholeBodyOfAtMostOneMebibyte) {
  constexpr std::size_t kBound = 1 << 20;
  constexpr std::uint64_t kHuge = 256ull << 20;
  std::atomic<std::uint64_t> sent{0};
  TestHttpsServer server([&](const TestRequest& request, TestConnection& connection) {
    if (request.target == "/bound") {
      connection.respond(200, std::string(kBound, 'b'));
    } else if (request.target == "/above") {
      connection.respond(200, std::string(kBound + 1, 'a'));
    } else {
      // No length: the client cannot know where it ends, and it does not end before 256 MiB.
      connection.write("HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n");
      const std::string chunk = "10000\r\n" + std::string(0x10000, 'h') + "\r\n";
      while (sent < kHuge && connection.write(chunk)) sent += 0x10000;
      connection.write("0\r\n\r\n");
    }
  });
  UpdateClient client = test::client_for(server.base_url());
  auto bound = test::fetch(client, "/bound");
  ASSERT_TRUE(bound.has_value()) << bound.error().text;
  EXPECT_EQ(bound->body.size(), kBound);
  for (const char* path : {"/above", "/huge"}) {
    auto got = test::fetch(client, path);
    ASSERT_FALSE(got.has_value()) << path;
    EXPECT_EQ(got.error(), HttpError{"answer longer than 1048576 bytes"}) << path;
  }
  EXPECT_LT(sent.load(), kHuge);
}

TEST(HttpsClient, PassesEncodedBodiesThroughUndecoded) {
  // The length is given because the bytes contain NULs, at which the plain C string constructor
  // would stop, leaving only three of the eight.
  const std::string gzip_bytes("\x1f\x8b\x08\x00\x00\x00\x00\x00", 8);
  TestHttpsServer server([&](const TestRequest&, TestConnection& connection) {
    connection.respond(200, gzip_bytes, {{"content-encoding", "gzip"}});
  });
  UpdateClient client = test::client_for(server.base_url());
  auto got = test::fetch(client, "/");
  ASSERT_TRUE(got.has_value()) << got.error().text;
  EXPECT_EQ(got->body, gzip_bytes);
}

// /hop/N answers with a redirect to /hop/N-1; /hop/0 is the end.
void redirecting(const TestRequest& request, TestConnection& connection) {
  // Drops the five characters of "/hop/", so "/hop/10" gives 10. A target without a number there
  // makes stoi throw.
  int left = std::stoi(request.target.substr(5));
  if (left == 0) {
    connection.respond(200, "arrived");
    return;
  }
  connection.respond(302, "", {{"location", "/hop/" + std::to_string(left - 1)}});
}

TEST(HttpsClient, FollowsTenRedirectsButNotEleven) {
  TestHttpsServer server(redirecting);
  UpdateClient client = test::client_for(server.base_url());
  auto ten = test::fetch(client, "/hop/10");
  ASSERT_TRUE(ten.has_value()) << ten.error().text;
  EXPECT_EQ(ten->status, 200);
  EXPECT_EQ(ten->body, "arrived");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 11u);
  for (const TestRequest& request : requests)
    EXPECT_EQ(request.header("user-agent"), "Kestrano-Desktop/" KESTRANO_VERSION);

  auto eleven = test::fetch(client, "/hop/11");
  ASSERT_FALSE(eleven.has_value());
  EXPECT_NE(eleven.error().text.find("redirect"), std::string::npos) << eleven.error().text;
}

TEST(HttpsClient, RefusesRedirectsAwayFromHttps) {
  TestHttpsServer server([](const TestRequest&, TestConnection& connection) {
    connection.respond(302, "", {{"location", "http://127.0.0.1:9/plain"}});
  });
  UpdateClient client = test::client_for(server.base_url());
  auto got = test::fetch(client, "/");
  ASSERT_FALSE(got.has_value());
}

TEST(HttpsClient, RefusesServersItCannotTrustOrThatSpeakOldTls) {
  struct Case {
    const char* what;
    test::TestServerOptions options;
  } cases[] = {
      {"certificate for another host", {{"other.example"}, false}},
      {"TLS 1.1 only", {{"127.0.0.1"}, true}},
  };
  for (const Case& c : cases) {
    TestHttpsServer server(
        [](const TestRequest&, TestConnection& connection) { connection.respond(200, "no"); }, c.options);
    UpdateClient client = test::client_for(server.base_url());
    auto got = test::fetch(client, "/");
    EXPECT_FALSE(got.has_value()) << c.what;
    EXPECT_GE(server.connections(), 1) << c.what;
    EXPECT_TRUE(server.requests().empty()) << c.what;
  }
}

TEST(HttpsClient, TrustsOnlyWhatOpensslsDefaultPathsName) {
  TestHttpsServer server(
      [](const TestRequest&, TestConnection& connection) { connection.respond(200, "ok"); });
  test::TempDir folder;
  std::ofstream(folder.path() / "empty.pem") << "";
  ::setenv("SSL_CERT_FILE", (folder.path() / "empty.pem").c_str(), 1);
  UpdateClient client = test::client_for(server.base_url());
  auto untrusted = test::fetch(client, "/");
  EXPECT_FALSE(untrusted.has_value());

  // The same CA handed over through SSL_CERT_DIR, the hashed-folder form.
  ::unsetenv("SSL_CERT_FILE");
  std::filesystem::path hashed = folder.path() / "certs";
  std::filesystem::create_directories(hashed);
  std::string command = "cp " + (test::TestCa::shared().folder() / "ca.pem").string() + " " +
                        hashed.string() + "/ca.pem && openssl rehash " + hashed.string() + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  ::setenv("SSL_CERT_DIR", hashed.c_str(), 1);
  ::setenv("SSL_CERT_FILE", (folder.path() / "empty.pem").c_str(), 1);
  auto trusted = test::fetch(client, "/");
  EXPECT_TRUE(trusted.has_value()) << (trusted ? "" : trusted.error().text);

  ::unsetenv("SSL_CERT_DIR");
  ::setenv("SSL_CERT_FILE", (test::TestCa::shared().folder() / "ca.pem").c_str(), 1);
}

// The head promises 100000 bytes and the connection ends after 5000. The fetch must fail as a
// whole instead of returning status 200 with a shortened body.
TEST(HttpsClient, ABodyCutOffMidwayIsATransportError) {
  TestHttpsServer server([](const TestRequest&, TestConnection& connection) {
    connection.write("HTTP/1.1 200 OK\r\ncontent-length: 100000\r\n\r\n");
    connection.write(std::string(5000, 'x'));
    connection.drop();
  });
  UpdateClient client = test::client_for(server.base_url());
  auto got = test::fetch(client, "/");
  ASSERT_FALSE(got.has_value());
}

TEST(HttpsClient, ANewConnectionThatFailsIsATransportError) {
  std::uint16_t port = test::free_loopback_port();
  test::TestCa::shared();
  UpdateClient client = test::client_for("https://127.0.0.1:" + std::to_string(port));
  auto got = test::fetch(client, "/");
  ASSERT_FALSE(got.has_value());
  EXPECT_FALSE(got.error().text.empty());
}

// The only slow test, its requests side by side: 60 s of silence after the head fails the
// request; a body that keeps trickling (a byte every 5 s, far below any average-speed limit) runs
// past 60 s and succeeds, and so do a header line and a chunk's size line sent a byte every 25 s
// (no line is complete for 75 s); a server that takes the TCP connection but never answers the
// TLS handshake fails at the 10 s connect limit.
TEST(HttpsClient, SilenceOfSixtySecondsFailsButASlowSteadyBodyDoesNot) {
  // Connections wait in the backlog: TCP is set up, TLS never is.
  int mute = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(mute, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(mute, 8), 0);
  socklen_t length = sizeof address;
  ::getsockname(mute, reinterpret_cast<sockaddr*>(&address), &length);

  TestHttpsServer server([](const TestRequest& request, TestConnection& connection) {
    if (request.target == "/silent") {
      connection.write("HTTP/1.1 200 OK\r\ncontent-length: 10\r\n\r\n");
      connection.sleep_for(std::chrono::seconds(90));
      return;
    }
    const auto trickle = [&connection](std::string_view bytes) {
      for (char byte : bytes) {
        if (!connection.sleep_for(std::chrono::seconds(25)) || !connection.write(std::string(1, byte)))
          return false;
      }
      return true;
    };
    if (request.target == "/header-line") {
      connection.write("HTTP/1.1 200 OK\r\ncontent-length: 2\r\nx-slow: ");
      if (trickle("abc")) connection.write("\r\n\r\nok");
      return;
    }
    if (request.target == "/chunk-size") {
      connection.write("HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n2\r\nok\r\n");
      if (trickle("1\r\n")) connection.write("!\r\n0\r\n\r\n");
      return;
    }
    const int bytes = 14;
    connection.write("HTTP/1.1 200 OK\r\ncontent-length: " + std::to_string(bytes) + "\r\n\r\n");
    for (int i = 0; i < bytes; ++i) {
      if (!connection.write("s") || !connection.sleep_for(std::chrono::seconds(5))) return;
    }
  });
  UpdateClient client = test::client_for(server.base_url());
  auto started = std::chrono::steady_clock::now();
  Result<test::Fetched, HttpError> silent = unexpected(HttpError{"not run"});
  std::chrono::steady_clock::duration silent_took{};
  std::thread silent_thread([&] {
    silent = test::fetch(client, "/silent");
    silent_took = std::chrono::steady_clock::now() - started;
  });
  Result<test::Fetched, HttpError> handshake = unexpected(HttpError{"not run"});
  std::chrono::steady_clock::duration handshake_took{};
  std::thread handshake_thread([&] {
    UpdateClient muted = test::client_for("https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
    handshake = test::fetch(muted, "/");
    handshake_took = std::chrono::steady_clock::now() - started;
  });
  Result<test::Fetched, HttpError> header_line = unexpected(HttpError{"not run"});
  std::thread header_thread([&] { header_line = test::fetch(client, "/header-line"); });
  Result<test::Fetched, HttpError> chunk_size = unexpected(HttpError{"not run"});
  std::thread chunk_thread([&] { chunk_size = test::fetch(client, "/chunk-size"); });
  auto steady = test::fetch(client, "/steady");
  auto steady_took = std::chrono::steady_clock::now() - started;
  silent_thread.join();
  handshake_thread.join();
  header_thread.join();
  chunk_thread.join();
  ::close(mute);

  ASSERT_FALSE(handshake.has_value());
  EXPECT_GE(handshake_took, std::chrono::milliseconds(9500));
  EXPECT_LT(handshake_took, std::chrono::seconds(30));

  ASSERT_FALSE(silent.has_value());
  EXPECT_GE(silent_took, std::chrono::seconds(59));
  ASSERT_TRUE(steady.has_value()) << steady.error().text;
  EXPECT_EQ(steady->body, std::string(14, 's'));
  EXPECT_GT(steady_took, std::chrono::seconds(61));
  ASSERT_TRUE(header_line.has_value()) << header_line.error().text;
  EXPECT_EQ(header_line->body, "ok");
  ASSERT_TRUE(chunk_size.has_value()) << chunk_size.error().text;
  EXPECT_EQ(chunk_size->body, "ok!");
}

// tinyproxy on a free loopback port with its own configuration, logging every connection.
class Tinyproxy {
 public:
  Tinyproxy() {
    std::string program = test::find_program({"tinyproxy"});
    if (program.empty()) throw std::runtime_error("tinyproxy is not installed");
    port_ = test::free_loopback_port();
    std::filesystem::permissions(folder_.path(), std::filesystem::perms::all);
    log_ = folder_.path() / "tinyproxy.log";
    std::ofstream(log_) << "";
    std::filesystem::permissions(log_, std::filesystem::perms::all);
    std::ofstream config(folder_.path() / "tinyproxy.conf");
    config << "Port " << port_ << "\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 30\nMaxClients 20\n"
           << "LogFile \"" << log_.string() << "\"\nLogLevel Connect\n";
    if (::geteuid() == 0) config << "User nobody\nGroup nogroup\n";
    config.close();
    process_ = test::ChildProcess::start_server(
        {program, "-d", "-c", (folder_.path() / "tinyproxy.conf").string()}, folder_.path() / "stdout.log");
    if (process_.pid() <= 0) throw std::runtime_error("cannot start " + program);
    if (!test::wait_for_port(port_)) throw std::runtime_error("tinyproxy did not start");
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string log() const {
    std::ifstream in(log_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  test::TempDir folder_;
  std::filesystem::path log_;
  std::uint16_t port_ = 0;
  test::ChildProcess process_;
};

TEST(HttpsClient, GoesThroughTheProxyFromTheEnvironmentUnlessTheHostIsExempt) {
  TestHttpsServer server(
      [](const TestRequest&, TestConnection& connection) { connection.respond(200, "via"); });
  Tinyproxy proxy;
  const std::string target = "127.0.0.1:" + std::to_string(server.port());
  for (const char* name : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) {
    for (const char* other : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy", "NO_PROXY", "no_proxy"})
      ::unsetenv(other);
    ::setenv(name, proxy.url().c_str(), 1);
    std::size_t before = proxy.log().size();
    UpdateClient client = test::client_for(server.base_url());
    auto got = test::fetch(client, "/");
    ASSERT_TRUE(got.has_value()) << name << ": " << got.error().text;
    EXPECT_EQ(got->body, "via");
    EXPECT_NE(proxy.log().substr(before).find("CONNECT " + target), std::string::npos) << name << "\n"
                                                                                       << proxy.log();

    for (const char* exempt : {"NO_PROXY", "no_proxy"}) {
      ::setenv(exempt, "127.0.0.1", 1);
      std::size_t mark = proxy.log().size();
      int requests_before = static_cast<int>(server.requests().size());
      UpdateClient direct = test::client_for(server.base_url());
      auto plain = test::fetch(direct, "/");
      ASSERT_TRUE(plain.has_value()) << exempt << ": " << plain.error().text;
      EXPECT_EQ(static_cast<int>(server.requests().size()), requests_before + 1);
      EXPECT_EQ(proxy.log().substr(mark).find("CONNECT"), std::string::npos) << exempt;
      ::unsetenv(exempt);
    }
    ::unsetenv(name);
  }
}

// An https:// proxy on loopback: CONNECT over TLS with a certificate of the test CA, then a plain
// relay to the port named (always on 127.0.0.1). Its requests hold the ClientHello of each hop.
class TlsProxy {
 public:
  explicit TlsProxy(test::TestServerOptions options = {})
      : server_(
            [](const TestRequest& request, TestConnection& connection) {
              auto colon = request.target.rfind(':');
              if (request.method != "CONNECT" || colon == std::string::npos) {
                connection.respond(405, "");
                return;
              }
              const auto port = static_cast<std::uint16_t>(std::stoi(request.target.substr(colon + 1)));
              if (connection.write("HTTP/1.1 200 Connection established\r\n\r\n")) connection.relay(port);
            },
            std::move(options)) {}

  // With the user-info "user:s3cret".
  std::string url() const { return "https://user:s3cret@127.0.0.1:" + std::to_string(server_.port()); }
  std::vector<TestRequest> requests() const { return server_.requests(); }
  int connections() const { return server_.connections(); }

 private:
  TestHttpsServer server_;
};

void clear_proxy_settings(test::EnvGuard& env) {
  for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy",
                           "NO_PROXY", "no_proxy"})
    env.unset(name);
}

// The hop to an https:// proxy carries the proxy's credentials and then the tunnel: it is held to
// the same TLS as a connection straight to the server.
TEST(HttpsClient, TheHopToAnHttpsProxyOffersWhatADirectConnectionOffers) {
  TestHttpsServer server(
      [](const TestRequest&, TestConnection& connection) { connection.respond(200, "via"); });
  TlsProxy proxy;
  test::EnvGuard env;
  clear_proxy_settings(env);
  auto direct = test::fetch(test::client_for(server.base_url()), "/");
  ASSERT_TRUE(direct.has_value()) << direct.error().text;

  env.set("HTTPS_PROXY", proxy.url());
  auto proxied = test::fetch(test::client_for(server.base_url()), "/");
  ASSERT_TRUE(proxied.has_value()) << proxied.error().text;
  EXPECT_EQ(proxied->body, "via");

  ASSERT_EQ(server.requests().size(), 2u);
  ASSERT_EQ(proxy.requests().size(), 1u);
  const TestRequest own = server.requests()[0];
  const TestRequest hop = proxy.requests()[0];
  const TestRequest inner = server.requests()[1];
  EXPECT_EQ(hop.method, "CONNECT");
  EXPECT_EQ(hop.target, "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(hop.header("proxy-authorization"), "Basic dXNlcjpzM2NyZXQ=");
  EXPECT_EQ(own.versions_offered, (std::vector<std::string>{"TLSv1.3", "TLSv1.2"}));
  EXPECT_EQ(suites_of(own), kOwnSuites);
  EXPECT_EQ(own.groups_offered, kOwnGroups);
  for (const TestRequest* other : {&hop, &inner}) {
    EXPECT_EQ(other->versions_offered, own.versions_offered) << other->method;
    EXPECT_EQ(suites_of(*other), suites_of(own)) << other->method;
    EXPECT_EQ(other->groups_offered, own.groups_offered) << other->method;
  }
}

// What the client refuses of a server it refuses of the proxy as well; nothing reaches the server.
TEST(HttpsClient, RefusesAnHttpsProxyItWouldRefuseAsTheServer) {
  TestHttpsServer server(
      [](const TestRequest&, TestConnection& connection) { connection.respond(200, "no"); });
  struct Case {
    const char* what;
    test::TestServerOptions options;
    const char* error;
  } cases[] = {
      {"a CBC suite only", {{"127.0.0.1"}, false, 0, "ECDHE-ECDSA-AES128-SHA"}, "SSL connect error"},
      {"TLS 1.1 only", {{"127.0.0.1"}, true}, "SSL connect error"},
      {"certificate for another host",
       {{"other.example"}},
       "SSL peer certificate or SSH remote key was not OK"},
  };
  test::EnvGuard env;
  clear_proxy_settings(env);
  for (const Case& c : cases) {
    TlsProxy proxy(c.options);
    env.set("HTTPS_PROXY", proxy.url());
    auto got = test::fetch(test::client_for(server.base_url()), "/");
    ASSERT_FALSE(got.has_value()) << c.what;
    EXPECT_EQ(got.error().text.substr(0, got.error().text.find(':')), c.error)
        << c.what << ": " << got.error().text;
    EXPECT_GE(proxy.connections(), 1) << c.what;
    EXPECT_TRUE(proxy.requests().empty()) << c.what;
  }
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace kestrano
