// bench_install: the whole install of a package, by the install job and by a shell pipeline of the
// tools a user would use instead. Run by bench/install, which builds the package and starts nginx.
//   bench_install url                 prints the update server's base URL built into this program
//   bench_install publish PACKAGE WWW moves PACKAGE to where the server serves it below WWW and
//                                     writes the signed newest-release answer beside it
//   bench_install run WWW WORK RUNS   RUNS installs each, alternating, every one into an empty
//                                     root under WORK; prints the median seconds and the ratio
// The pipeline is `curl -o` (the answer and the package on one connection), `sha256sum -c`,
// `unzip -q` and `mv` into place. One untimed round first warms the page cache and checks that both
// installed the same tree.
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench/measure.hpp"
#include "setup/linux/layout.hpp"
#include "setup/online/fetch.hpp"
#include "setup/online/install_job.hpp"
#include "setup/online/settings.hpp"
#include "update/verify.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kReleaseId = "bench1";
constexpr const char* kReleaseVersion = "1.0.0";

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "bench_install: %s\n", message.c_str());
  std::exit(1);
}

std::string base_url() {
  std::string url(kestrano::update_base_url());
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// The path and query the install job asks for the newest release; nginx ignores the query.
const std::string latest_path = "/v1/updates/latest";
std::string latest_query() {
  return latest_path + "?arch=" + std::string(kestrano::installer_arch) +
         "&version=" + std::string(kestrano::installer_version) +
         "&build=" + std::to_string(kestrano::installer_build);
}
std::string package_path() { return std::string("/v1/updates/packages/") + kReleaseId; }

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct FileClose {
  void operator()(FILE* file) const { std::fclose(file); }
};

std::string sign(const std::string& text) {
  std::unique_ptr<FILE, FileClose> file(std::fopen(KESTRANO_BENCH_RELEASE_KEY_PEM, "r"));
  if (!file) die("cannot open the release key " KESTRANO_BENCH_RELEASE_KEY_PEM);
  std::unique_ptr<EVP_PKEY, PkeyFree> key(PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr));
  if (!key) die("cannot read the release key");
  std::unique_ptr<EVP_MD_CTX, MdContextFree> context(EVP_MD_CTX_new());
  unsigned char signature[64];
  std::size_t length = sizeof signature;
  if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(context.get(), signature, &length, reinterpret_cast<const unsigned char*>(text.data()),
                     text.size()) != 1)
    die("signing failed");
  std::string encoded(4 * ((length + 2) / 3), '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), signature, static_cast<int>(length));
  return encoded;
}

int publish(const fs::path& package, const fs::path& www) {
  kestrano::Release release;
  release.id = kReleaseId;
  release.version = kReleaseVersion;
  release.build = 1;
  release.platform = std::string(kestrano::release_platform);
  release.arch = std::string(kestrano::installer_arch);
  release.channel = std::string(kestrano::release_channel());
  release.notes = "Benchmark release";
  release.size = fs::file_size(package);
  auto digest = kestrano::sha256_file_hex(package);
  if (!digest) die("cannot hash " + package.string() + ": " + digest.error().display());
  release.sha256 = *digest;
  const auto text = kestrano::signed_release_text(release);
  if (!text) die("the release cannot be signed");
  release.signature = sign(*text);

  const nlohmann::json answer = {{"release",
                                  {{"id", release.id},
                                   {"version", release.version},
                                   {"build", release.build},
                                   {"platform", release.platform},
                                   {"arch", release.arch},
                                   {"channel", release.channel},
                                   {"notes", release.notes},
                                   {"published_at", nullptr},
                                   {"size", release.size},
                                   {"sha256", release.sha256},
                                   {"signature", release.signature},
                                   {"url", nullptr},
                                   {"install", "button"}}},
                                 {"check_after", 3600},
                                 {"required", nullptr}};
  const fs::path served = www / package_path().substr(1);
  fs::create_directories(served.parent_path());
  fs::rename(package, served);
  std::ofstream(www / latest_path.substr(1)) << answer.dump();
  return 0;
}

void run_child(const std::vector<std::string>& argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0)
    die("cannot start " + argv[0]);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (::waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    die("the shell pipeline failed");
}

struct Way {
  const char* name;
  void (*install)(const fs::path& root, const std::string& sha256);
  std::vector<double> seconds;
};

void ours(const fs::path& root, const std::string&) {
  ::setenv("KESTRANO_SETUP_SANDBOX", root.c_str(), 1);
  kestrano::InstallJobInput input{kestrano::build_install_layout(), std::make_shared<kestrano::JobProgress>(),
                                  std::make_shared<kestrano::CancelFlag>(), kestrano::DesktopShortcut::create,
                                  kestrano::RunningApp::leave};
  const auto result = kestrano::run_install_job(std::move(input));
  if (!result) die("the install job failed: " + result.error().text);
  if (*result != kReleaseVersion) die("the install job installed " + *result);
}

// The same install by hand: fetch the answer and the package, check the digest (the one the answer
// carries), unpack beside the program folder and move the bundle into place, then drop the package.
void pipeline(const fs::path& root, const std::string& sha256) {
  const char* script =
      "set -e\n"
      "mkdir -p \"$1/cache\" \"$1/opt\"\n"
      "cd \"$1\"\n"
      "curl -sS --fail --cacert \"$SSL_CERT_FILE\" -o cache/latest.json \"$2\" -o cache/package.zip \"$3\"\n"
      "echo \"$4  cache/package.zip\" | sha256sum -c --quiet -\n"
      "unzip -q cache/package.zip -d opt/.staging\n"
      "mv opt/.staging/Kestrano opt/kestrano\n"
      "rm -r cache/package.zip opt/.staging\n";
  run_child({"/bin/sh", "-c", script, "sh", root.string(), base_url() + latest_query(),
             base_url() + package_path(), sha256});
}

using kestrano::bench::median;
using kestrano::bench::tally;

int run(const fs::path& www, const fs::path& work, int runs) {
  if (runs < 1) die("RUNS must be at least 1");
  const fs::path package = www / package_path().substr(1);
  auto digest = kestrano::sha256_file_hex(package);
  if (!digest) die("cannot hash " + package.string() + ": " + digest.error().display());
  std::vector<Way> ways = {{"run_install_job", ours, {}}, {"curl+sha256sum+unzip+mv", pipeline, {}}};
  const fs::path root = work / "root";

  std::pair<std::uintmax_t, std::uintmax_t> expected{};
  for (Way& way : ways) {
    fs::remove_all(root);
    way.install(root, *digest);
    const auto counted = tally(root / "opt" / "kestrano");
    if (&way == &ways.front()) expected = counted;
    if (counted != expected) die(std::string(way.name) + " installed another tree");
  }
  fs::remove_all(root);
  std::printf("package: %.1f MB; installed tree: %ju files, %.1f MB\n",
              static_cast<double>(fs::file_size(package)) / 1e6, expected.first,
              static_cast<double>(expected.second) / 1e6);

  for (int round = 0; round < runs; ++round) {
    // Each goes first in turn, so neither always runs right after the other's writes.
    for (std::size_t k = 0; k < ways.size(); ++k) {
      Way& way = ways[(round + k) % ways.size()];
      fs::remove_all(root);
      ::sync();
      const auto start = Clock::now();
      way.install(root, *digest);
      way.seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
  }
  fs::remove_all(root);

  for (const Way& way : ways) {
    std::printf("%-24s median %.3f s over %d runs; runs:", way.name, median(way.seconds), runs);
    for (double s : way.seconds) std::printf(" %.3f", s);
    std::printf("\n");
  }
  std::printf("run_install_job / pipeline = %.2f\n", median(ways[0].seconds) / median(ways[1].seconds));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  try {
    if (mode == "url" && argc == 2) {
      std::printf("%s\n", base_url().c_str());
      return 0;
    }
    if (mode == "publish" && argc == 4) return publish(argv[2], argv[3]);
    if (mode == "run" && argc == 5) return run(argv[2], argv[3], std::atoi(argv[4]));
  } catch (const std::exception& error) {
    // The folder work here throws (a full disk, a vanished file).
    die(error.what());
  }
  std::fprintf(stderr, "usage: bench_install url | publish PACKAGE WWW | run WWW WORK RUNS\n");
  return 2;
}
