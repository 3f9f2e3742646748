// The demo update server, started as the demo starts it, asked with curl over HTTPS against the
// CA it made: its answers must be what the installer can read, verify, download and unpack.
#include "tests/demo/demo_server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "setup/linux/archive.hpp"
#include "setup/linux/glibc.hpp"
#include "tests/demo/tools.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/run_coroutine.hpp"
#include "tests/support/test_ca.hpp"
#include "update/api_error.hpp"
#include "update/base64.hpp"
#include "update/records.hpp"
#include "update/remote/client.hpp"
#include "update/remote/download.hpp"
#include "update/verify.hpp"
#include "update/version.hpp"

namespace kestrano {
namespace {

namespace fs = std::filesystem;
using test::Answer;
using test::DemoServer;
using test::read_file;
using test::run_tool;
using test::Spawned;

// KESTRANO_VERSION is joined in as a neighbouring string literal, so the macro must expand to a
// quoted string.
constexpr const char* kLatestPath = "/v1/updates/latest?arch=x86_64&version=" KESTRANO_VERSION "&build=0";
constexpr const char* kPackageId = "kestrano-1402-linux-x86_64";
constexpr const char* kOldSystemId = "kestrano-1402-linux-x86_64-glibc99";

// An empty result has two causes: an answer that does not parse, which is also recorded as a test
// failure, and a well-formed answer that offers no release, which is not. The no-release case
// relies on the second staying silent.
std::optional<Release> served_release(const Answer& answer) {
  const auto latest = read_latest(answer.body);
  if (!latest) {
    ADD_FAILURE() << "the answer does not read: " << latest.error() << "\n" << answer.body;
    return std::nullopt;
  }
  return latest->release;
}

// An unusable key is recorded as a failure besides returning false; otherwise the bad-signature
// case, which expects false, would pass without any signature having been checked. The size test
// also has to come before the fixed-size span, which may only be built over exactly 32 bytes.
bool verifies(const Release& release, const DemoServer& server) {
  const auto key = server.release_key();
  if (!key || key->size() != 32) {
    ADD_FAILURE() << "the printed release key is not 32 bytes of Base64";
    return false;
  }
  return verify_release_signature(release, std::span<const std::uint8_t, 32>(key->data(), 32));
}

// `name` must be given in lower case. The search runs on a lowered copy of the same length, so its
// offsets also fit the original, from which the value is cut with its case kept. For
// "content-range" (13 characters) the value is looked for from start + 15, past the line feed, the
// name and the colon.
std::string header(const std::string& headers, const std::string& name) {
  std::string lower = headers;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto start = lower.find("\n" + name + ":");
  if (start == std::string::npos) return "";
  const auto value = headers.find_first_not_of(' ', start + name.size() + 2);
  return headers.substr(value, headers.find('\r', value) - value);
}

// Downloads the release's package and unpacks it with the installer's own reader.
Result<fs::path, std::string> download_and_unpack(const DemoServer& server, const Release& release) {
  // The checks here are EXPECTs because gtest's ASSERT macros need a function that returns void; a
  // mismatch is recorded and the unpacking is still tried.
  const Answer package = server.get("/v1/updates/packages/" + release.id);
  EXPECT_EQ(package.status, 200);
  EXPECT_EQ(package.body.size(), release.size);
  const fs::path file = server.scratch(release.id + ".part");
  // The unnamed stream closes at the end of this statement, so the hash below reads a fully
  // written file.
  std::ofstream(file, std::ios::binary) << package.body;
  EXPECT_EQ(sha256_file_hex(file).value_or(""), release.sha256);
  return unpack_release(file, server.scratch("staging-" + release.id));
}

TEST(DemoServer, ServesASignedReleaseWhosePackageUnpacksIntoTheStandInBundle) {
  const DemoServer server("normal");
  ASSERT_TRUE(server.ready()) << server.log();
  EXPECT_TRUE(server.url().starts_with("https://127.0.0.1:")) << server.url();

  const Answer answer = server.get(kLatestPath);
  ASSERT_EQ(answer.status, 200) << answer.body;
  const auto release = served_release(answer);
  ASSERT_TRUE(release);
  EXPECT_EQ(release->id, kPackageId);
  EXPECT_EQ(release->platform, "linux");
  EXPECT_EQ(release->arch, "x86_64");
  EXPECT_EQ(release->channel, "stable");
  EXPECT_TRUE(verifies(*release, server));

  // Another key must not accept the release.
  auto other_key = *server.release_key();
  // One flipped bit keeps the key at 32 bytes, so the refusal comes from the key's value and not
  // from its length.
  other_key[0] ^= 1;
  EXPECT_FALSE(verify_release_signature(*release, std::span<const std::uint8_t, 32>(other_key.data(), 32)));

  const auto bundle = download_and_unpack(server, *release);
  ASSERT_TRUE(bundle) << bundle.error();
  EXPECT_EQ(bundle->filename(), "kestrano-1.4.2");
  EXPECT_TRUE(bundle_is_complete(*bundle));
  EXPECT_EQ(read_file(*bundle / "kestrano"), read_file(KESTRANO_DEMO_APP));
  EXPECT_FALSE(fs::exists(*bundle / "minimum-glibc"));
  EXPECT_EQ(check_minimum_glibc(*bundle), std::nullopt);
}

TEST(DemoServer, AnswersRangesAsAResumedDownloadNeedsThem) {
  const DemoServer server("normal");
  ASSERT_TRUE(server.ready()) << server.log();
  const auto release = served_release(server.get(kLatestPath));
  ASSERT_TRUE(release);
  const std::string path = "/v1/updates/packages/" + release->id;
  const std::string whole = server.get(path).body;
  ASSERT_EQ(whole.size(), release->size);

  // For a package of 5000 bytes this expects "bytes 100-4999/5000" and a body of 4900 bytes: the
  // last position is inclusive, hence the size - 1.
  const Answer rest = server.get(path, {"-H", "range: bytes=100-"});
  EXPECT_EQ(rest.status, 206);
  EXPECT_EQ(header(rest.headers, "content-range"),
            "bytes 100-" + std::to_string(release->size - 1) + "/" + std::to_string(release->size));
  EXPECT_EQ(rest.body, whole.substr(100));

  // The last byte lies at size - 1, so a range that starts at size is the smallest one with
  // nothing left to send.
  const Answer beyond = server.get(path, {"-H", "range: bytes=" + std::to_string(release->size) + "-"});
  EXPECT_EQ(beyond.status, 416);
  EXPECT_EQ(header(beyond.headers, "content-range"), "bytes */" + std::to_string(release->size));

  const Answer missing = server.get("/v1/updates/packages/no-such-release");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(error_body_code(missing.body), "not_found");
}

// The fields are read in stages: `code` only for a status other than 200, `has_release` only for
// 200, and the signature, id and size only when a release is offered.
struct ModeCase {
  const char* mode;
  int status;
  const char* code;  // of a refusal
  bool has_release;
  bool signature_holds;
  const char* id;
  std::uint64_t size;  // 0: the real package's size
};

TEST(DemoServer, EachModeAnswersTheNewestReleaseQueryAsAsked) {
  // The no-space size is 2^46 bytes, or 64 TiB. It is only announced, so the loop moves on after
  // comparing it and never downloads that package.
  const ModeCase cases[] = {
      {"normal", 200, "", true, true, kPackageId, 0},
      {"slow", 200, "", true, true, kPackageId, 0},
      {"refused", 500, "maintenance", false, false, "", 0},
      {"no-release", 200, "", false, false, "", 0},
      {"bad-signature", 200, "", true, false, kPackageId, 0},
      {"no-space", 200, "", true, true, kPackageId, std::uint64_t{1} << 46},
      {"old-system", 200, "", true, true, kOldSystemId, 0},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.mode);
    // Each case gets a server with a state folder of its own, so no control file, key or package
    // carries over from the case before.
    const DemoServer server(c.mode);
    ASSERT_TRUE(server.ready()) << server.log();
    const Answer answer = server.get(kLatestPath);
    ASSERT_EQ(answer.status, c.status) << answer.body;
    if (c.status != 200) {
      EXPECT_EQ(error_body_code(answer.body), c.code);
      // A refusal covers the package address too, not just the query for the newest release.
      EXPECT_EQ(server.get("/v1/updates/packages/" + std::string(kPackageId)).status, c.status);
      continue;
    }
    const auto release = served_release(answer);
    ASSERT_EQ(release.has_value(), c.has_release);
    if (!release) continue;
    EXPECT_EQ(release->id, c.id);
    EXPECT_EQ(verifies(*release, server), c.signature_holds);
    if (c.size != 0) {
      EXPECT_EQ(release->size, c.size);
      continue;
    }
    if (std::string(c.mode) == "old-system") {
      const auto bundle = download_and_unpack(server, *release);
      ASSERT_TRUE(bundle) << bundle.error();
      EXPECT_EQ(check_minimum_glibc(*bundle), "99");
    }
  }
}

TEST(DemoServer, OfflineDropsConnectionsAndTheControlFileSwitchesModesWhileRunning) {
  const DemoServer server("offline");
  // Being ready is judged from the lines the server logs, not from a request, so it holds in
  // offline mode as well.
  ASSERT_TRUE(server.ready()) << server.log();
  const Answer offline = server.get(kLatestPath);
  EXPECT_NE(offline.curl_exit, 0);
  // Without an HTTP answer curl prints the code 000, which get() turns into 0.
  EXPECT_EQ(offline.status, 0);

  // The request follows the write at once, so the server has to pick up the control file by its
  // very next request.
  server.set_mode("normal");
  EXPECT_EQ(server.get(kLatestPath).status, 200);
  server.set_mode("refused");
  EXPECT_EQ(server.get(kLatestPath).status, 500);
  server.set_mode("no-such-mode");
  EXPECT_EQ(server.get(kLatestPath).status, 200) << "an unknown mode serves as normal";
}

TEST(DemoServer, SlowDownloadTricklesBreaksOffWhenGoingOfflineAndResumes) {
  const DemoServer server("slow");
  ASSERT_TRUE(server.ready()) << server.log();
  const auto release = served_release(server.get(kLatestPath));
  ASSERT_TRUE(release);
  const std::string path = "/v1/updates/packages/" + release->id;
  const fs::path part = server.scratch("slow.part");

  // get() would block until curl ends; a spawned curl leaves the test free to switch the mode in
  // the middle of the transfer.
  Spawned download(server.curl_arguments(path, part, server.scratch("slow-headers")));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Existence is tested first because file_size throws for a missing file, and curl may not have
  // created it yet.
  while ((!fs::exists(part) || fs::file_size(part) == 0) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  server.set_mode("offline");
  const auto broken = download.wait();
  EXPECT_EQ(broken.exit_code, 18) << "curl reports a transfer that ended before its length: "
                                  << broken.output;
  const auto kept = fs::file_size(part);
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, release->size);

  server.set_mode("normal");
  const fs::path rest = server.scratch("rest");
  // Offsets count from zero, so the number of bytes kept is also the offset of the first one
  // missing: with 300 kept, bytes 0 to 299 are there and the range starts at 300.
  const Answer resumed = server.get(path, {"-H", "range: bytes=" + std::to_string(kept) + "-"});
  EXPECT_EQ(resumed.status, 206);
  // Without the append flag, opening the stream would empty the part file and lose the first half.
  std::ofstream(part, std::ios::binary | std::ios::app) << resumed.body;
  EXPECT_EQ(sha256_file_hex(part).value_or(""), release->sha256);
}

TEST(DemoServer, TheInstallersOwnDownloadBreaksOffWithTheServerAndResumesOnTheNextTry) {
  const DemoServer server("slow");
  ASSERT_TRUE(server.ready()) << server.log();
  const auto release = served_release(server.get(kLatestPath));
  ASSERT_TRUE(release);
  // The installer trusts the demo CA the way the demo makes it do.
  ::setenv("SSL_CERT_FILE", server.ca_file().c_str(), 1);
  ::unsetenv("SSL_CERT_DIR");
  auto client = new_update_client(server.url() + "/");
  ASSERT_TRUE(client) << client.error();
  // scratch() only builds a path, so the cache folder does not exist yet and the download has to
  // create it.
  const fs::path part = server.scratch("cache") / (release->id + ".part");

  // The server goes offline as soon as the first bytes are on disk.
  std::uint64_t seen = 0;
  ProgressCallback going_offline = [&](std::uint64_t bytes) {
    // `seen` is updated after the test, so the mode is written once, at the first report above
    // zero; a report of zero bytes does not trigger it.
    if (seen == 0 && bytes > 0) server.set_mode("offline");
    seen = bytes;
  };
  const auto broken = test::run_coroutine(download_package(*client, *release, part, going_offline));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind, ApiErrorKind::Network) << broken.error().text;
  const auto kept = fs::file_size(part);
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, release->size);

  server.set_mode("normal");
  std::vector<std::uint64_t> reports;
  // Reports are running totals that include what was already on disk, not the size of each chunk,
  // so the first must equal `kept` and the last the whole size.
  ProgressCallback counting = [&](std::uint64_t bytes) { reports.push_back(bytes); };
  const auto resumed = test::run_coroutine(download_package(*client, *release, part, counting));
  ASSERT_TRUE(resumed) << resumed.error().text;
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.front(), kept) << "the second try continues the part file";
  EXPECT_EQ(reports.back(), release->size);
  EXPECT_EQ(sha256_file_hex(part).value_or(""), release->sha256);
  // The server's log confirms from the other side that the range was really sent.
  EXPECT_NE(server.log().find("range 'bytes=" + std::to_string(kept) + "-'"), std::string::npos)
      << server.log();
}

}  // namespace
}  // namespace kestrano
