// bench_download: one measured download.
//   bench_download ours URL SIZE PART    download_package of URL (SIZE bytes) into PART
//   bench_download child COMMAND...      runs COMMAND (e.g. curl -o) as a child
// Both print "SECONDS PEAK_RSS_KIB" on one line: wall time of the download and the peak resident
// memory of the process that did it. The part file is removed first so every run starts at 0.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include "update/remote/download.hpp"

namespace {

using Clock = std::chrono::steady_clock;

int run_ours(const std::string& url, std::uint64_t size, const std::filesystem::path& part) {
  std::filesystem::remove(part);
  // The package path is the whole of the URL after its origin.
  auto origin_end = url.find('/', url.find("//") + 2);
  auto client = kestrano::new_update_client(url.substr(0, origin_end));
  if (!client) {
    std::fprintf(stderr, "bench_download: %s\n", client.error().c_str());
    return 1;
  }
  kestrano::Release release;
  release.id = "bench";
  release.size = size;
  release.url = url.substr(origin_end);
  kestrano::ProgressCallback progress = [](std::uint64_t) {};

  auto started = Clock::now();
  std::optional<kestrano::Result<void, kestrano::ApiError>> result;
  {
    asio::io_context io(1);
    asio::co_spawn(
        io, kestrano::download_package(*client, release, part, progress),
        [&](std::exception_ptr, kestrano::Result<void, kestrano::ApiError> value) { result = value; });
    io.run();
  }
  double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  if (!result || !*result) {
    std::fprintf(stderr, "bench_download: download failed: %s\n",
                 result ? (*result).error().text.c_str() : "?");
    return 1;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%.4f %ld\n", seconds, usage.ru_maxrss);
  return 0;
}

int run_child(char** argv) {
  auto started = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    execvp(argv[0], argv);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "bench_download: %s failed\n", argv[0]);
    return 1;
  }
  std::printf("%.4f %ld\n", seconds, usage.ru_maxrss);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "ours" && argc == 5) return run_ours(argv[2], std::strtoull(argv[3], nullptr, 10), argv[4]);
  if (mode == "child" && argc > 2) return run_child(argv + 2);
  std::fprintf(stderr, "usage: bench_download ours URL SIZE PART | bench_download child COMMAND...\n");
  return 2;
}
