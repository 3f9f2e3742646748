#pragma once
// Releases as the maker publishes them, for the install job's tests: a bundle folder zipped by the
// real zip tool, the release record signed with the test key pair made at build time, and the
// loopback update server (on the port built into the tests' settings) that answers the
// newest-release query and serves packages with ranges.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/wait.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "job_fixture.hpp"
#include "setup/online/settings.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/https_server.hpp"
#include "tests/support/temp_dir.hpp"
#include "update/base64.hpp"
#include "update/records.hpp"
#include "update/verify.hpp"

namespace kestrano::testing {

// The port of the update server built into the settings the test binary is linked with (the
// channel is read from those settings themselves).
inline constexpr std::uint16_t update_port = KESTRANO_TEST_UPDATE_PORT;

struct BundleSpec {
  std::string version = "1.0.0";
  std::string id = "r100";
  // Extra files of the bundle (relative path → content) beside kestrano and kestrano-updater.
  std::map<std::string, std::string> files;
  // Many small files, so that unpacking and deleting take a while.
  int filler_files = 0;
  std::optional<std::string> minimum_glibc;
};

struct PublishedRelease {
  Release release;
  std::string package;                       // the bytes the server serves
  std::map<std::string, std::string> files;  // every file of the bundle, relative to it
};

inline std::string base64_encode(const unsigned char* bytes, std::size_t size) {
  std::string out(4 * ((size + 2) / 3), '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes, static_cast<int>(size));
  return out;
}

// Signs `release` (its signature field is replaced) with the private half of the tests' key.
inline void sign_release(Release& release) {
  const auto text = signed_release_text(release);
  ASSERT_TRUE(text.has_value());
  FILE* file = std::fopen(KESTRANO_TEST_RELEASE_KEY_PEM, "r");
  ASSERT_NE(file, nullptr);
  EVP_PKEY* key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  ASSERT_NE(key, nullptr);
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  unsigned char signature[64];
  std::size_t length = sizeof signature;
  ASSERT_EQ(EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key), 1);
  ASSERT_EQ(EVP_DigestSign(context, signature, &length, reinterpret_cast<const unsigned char*>(text->data()),
                           text->size()),
            1);
  EVP_MD_CTX_free(context);
  EVP_PKEY_free(key);
  release.signature = base64_encode(signature, length);
}

inline std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[32];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  return hex_lower(std::span<const std::uint8_t>(digest, 32));
}

// A release record for `package`, signed.
inline Release release_for(const std::string& package, const std::string& id, const std::string& version) {
  Release release;
  release.id = id;
  release.version = version;
  release.build = 7;
  release.platform = "linux";
  release.arch = "x86_64";
  release.channel = std::string(release_channel());
  release.notes = "Заметки к выпуску " + version;
  release.size = package.size();
  release.sha256 = sha256_hex(package);
  sign_release(release);
  return release;
}

// Builds the bundle folder "Kestrano" in `work`, zips it with the zip tool and signs the release.
inline PublishedRelease publish(const std::filesystem::path& work, const BundleSpec& spec) {
  PublishedRelease published;
  const auto source = work / ("source-" + spec.id);
  const auto bundle = source / "Kestrano";
  published.files["kestrano"] = "#!/bin/sh\n# Kestrano " + spec.version + "\nexec sleep 1000\n";
  published.files["kestrano-updater"] = "#!/bin/sh\nexit 0\n";
  for (const auto& [path, content] : spec.files) published.files[path] = content;
  for (int i = 0; i < spec.filler_files; ++i) {
    published.files["data/" + std::to_string(i % 50) + "/f" + std::to_string(i)] =
        "filler " + std::to_string(i) + " of " + spec.version;
  }
  if (spec.minimum_glibc) published.files["minimum-glibc"] = *spec.minimum_glibc;
  for (const auto& [path, content] : published.files) write_file(bundle / path, content);
  std::filesystem::permissions(bundle / "kestrano", std::filesystem::perms::owner_all |
                                                        std::filesystem::perms::group_read |
                                                        std::filesystem::perms::group_exec);
  std::filesystem::permissions(bundle / "kestrano-updater", std::filesystem::perms::owner_all);

  const auto zip_file = work / (spec.id + ".zip");
  test::ChildProcess zip = test::ChildProcess::start(
      {"/bin/sh", "-c", "cd \"$0\" && exec zip -q -r \"$1\" Kestrano", source.native(), zip_file.native()});
  const int status = zip.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  published.package = read_file(zip_file);
  published.release = release_for(published.package, spec.id, spec.version);
  return published;
}

inline nlohmann::json release_json(const Release& release) {
  nlohmann::json json = {{"id", release.id},         {"version", release.version},
                         {"build", release.build},   {"platform", release.platform},
                         {"arch", release.arch},     {"channel", release.channel},
                         {"notes", release.notes},   {"size", release.size},
                         {"sha256", release.sha256}, {"signature", release.signature}};
  if (release.url) json["url"] = *release.url;
  return json;
}

// The update server of the tests, on the built-in loopback port. Answers the newest-release query
// with the current release and serves its package; a stall point makes the package answer stop
// after that many bytes until the test lets it go on (or the server stops).
class UpdateServer {
 public:
  // Another test run on the same port (a second build's, say) makes this one wait its turn.
  UpdateServer() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    for (;;) {
      try {
        server_.emplace([this](const test::TestRequest& request,
                               test::TestConnection& connection) { handle(request, connection); },
                        test::TestServerOptions{.port = update_port});
        return;
      } catch (const std::runtime_error&) {
        if (std::chrono::steady_clock::now() > deadline) throw;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
  }

  void offer(const Release& release, std::string package) {
    std::lock_guard lock(mutex_);
    release_ = release;
    package_ = std::move(package);
  }
  // Replaces the package bytes only (the record keeps its size and digest).
  void replace_package(std::string package) {
    std::lock_guard lock(mutex_);
    package_ = std::move(package);
  }
  // The package answer stops after `bytes` bytes of the body and waits (none: answers in full).
  void stall_package_after(std::optional<std::uint64_t> bytes) {
    std::lock_guard lock(mutex_);
    stall_after_ = bytes;
  }
  // Called while the newest-release query is answered, before the answer goes out.
  void on_query(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    on_query_ = std::move(hook);
  }
  // Blocks until a package answer has stalled.
  bool wait_for_stall(std::chrono::seconds patience = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    return stalled_changed_.wait_for(lock, patience, [this] { return stalled_; });
  }

  std::vector<test::TestRequest> package_requests() const {
    std::vector<test::TestRequest> found;
    for (auto& request : server_->requests()) {
      if (request.target.starts_with("/v1/updates/packages/")) found.push_back(request);
    }
    return found;
  }
  std::vector<test::TestRequest> requests() const { return server_->requests(); }

 private:
  void handle(const test::TestRequest& request, test::TestConnection& connection) {
    std::unique_lock lock(mutex_);
    if (request.target.starts_with("/v1/updates/latest?")) {
      auto hook = on_query_;
      nlohmann::json body = {{"release", release_ ? release_json(*release_) : nlohmann::json(nullptr)}};
      lock.unlock();
      if (hook) hook();
      connection.respond(200, body.dump(), {{"content-type", "application/json"}});
      return;
    }
    if (release_ && request.target == "/v1/updates/packages/" + release_->id) {
      const std::string package = package_;
      const auto stall = stall_after_;
      lock.unlock();
      if (!stall) {
        connection.serve(request, package);
        return;
      }
      const std::size_t sent = std::min<std::size_t>(*stall, package.size());
      connection.write("HTTP/1.1 200 OK\r\ncontent-length: " + std::to_string(package.size()) +
                       "\r\nconnection: close\r\n\r\n");
      connection.write(std::string_view(package).substr(0, sent));
      {
        std::lock_guard relock(mutex_);
        stalled_ = true;
      }
      stalled_changed_.notify_all();
      connection.sleep_for(std::chrono::minutes(5));
      return;
    }
    connection.respond(404, R"({"code":"not_found"})", {{"content-type", "application/json"}});
  }

  mutable std::mutex mutex_;
  std::condition_variable stalled_changed_;
  std::optional<Release> release_;
  std::string package_;
  std::optional<std::uint64_t> stall_after_;
  bool stalled_ = false;
  std::function<void()> on_query_;
  std::optional<test::TestHttpsServer> server_;
};

}  // namespace kestrano::testing
