// bench_unpack PACKAGE WORK RUNS: unpacks PACKAGE with unpack_release (in this process), with
// `unzip -q` and with `bsdtar -xf`, RUNS times each in alternation, every time into an empty folder
// under WORK, and prints the median wall time of each and the ratios. One untimed round first warms
// the page cache and checks that the three trees hold the same bytes.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/measure.hpp"
#include "setup/linux/archive.hpp"

// Puts three unpackers behind one function signature, so main can loop over them whether they run
// in this process or start a program. The table in main holds each one with its timings: the
// warming pass sets the expected tally, the timed rounds append seconds, and the closing lines
// read the medians. The table's order matters, since entry 0 is both the reference tree and the
// side the ratios are about. Any failure goes through die, so figures are printed only when every
// run succeeded.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Marked noreturn, so callers can go on to use a checked result without an else branch. Trees
// already under WORK stay there.
[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "bench_unpack: %s\n", message.c_str());
  std::exit(1);
}

// Finds the program through PATH and returns only if it exited with status 0. Its standard output
// is dropped, but standard error is inherited, so its own messages still appear.
void run(const std::vector<std::string>& argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  // The cast only satisfies the spawn signature; the pointers borrow from argv's strings, which
  // outlive the call. The list must end with a null.
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0)
    die("cannot start " + argv[0]);
  posix_spawn_file_actions_destroy(&actions);
  int status;
  // A program killed by a signal has no exit status, so WIFEXITED has to be asked before
  // WEXITSTATUS.
  if (::waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    die(argv[0] + " failed");
}

// main removes the target before each call, so unpack has to work with a folder that does not
// exist yet.
struct Tool {
  const char* name;
  void (*unpack)(const fs::path& package, const fs::path& target);
  std::vector<double> seconds;
};

void ours(const fs::path& package, const fs::path& target) {
  auto result = kestrano::unpack_release(package, target);
  if (!result) die("unpack_release: " + result.error());
}
void unzip(const fs::path& package, const fs::path& target) {
  run({"unzip", "-q", package.string(), "-d", target.string()});
}
void bsdtar(const fs::path& package, const fs::path& target) {
  // bsdtar's -C enters a folder that must already exist, while unzip makes its -d folder itself.
  // Making it here counts in bsdtar's time.
  fs::create_directories(target);
  run({"bsdtar", "-xf", package.string(), "-C", target.string()});
}

using kestrano::bench::median;
using kestrano::bench::tally;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) die("usage: bench_unpack PACKAGE WORK RUNS");
  const fs::path package = argv[1], work = argv[2];
  const int runs = std::atoi(argv[3]);
  std::vector<Tool> tools = {
      {"unpack_release", ours, {}}, {"unzip -q", unzip, {}}, {"bsdtar -xf", bsdtar, {}}};

  std::pair<std::uintmax_t, std::uintmax_t> expected{};
  for (Tool& tool : tools) {
    fs::path target = work / "warm";
    fs::remove_all(target);
    tool.unpack(package, target);
    auto counted = tally(target);
    // The first tool is compared with its own tally and passes; the check starts to tell something
    // with the second.
    if (&tool == &tools.front()) expected = counted;
    if (counted != expected) die(std::string(tool.name) + " unpacked another tree");
    fs::remove_all(target);
  }
  std::printf("package: %s, %.1f MB; tree: %ju files, %.1f MB\n", package.c_str(),
              static_cast<double>(fs::file_size(package)) / 1e6, expected.first,
              static_cast<double>(expected.second) / 1e6);

  for (int round = 0; round < runs; ++round) {
    // Each tool goes first in turn, so none always runs right after another's writes.
    for (std::size_t k = 0; k < tools.size(); ++k) {
      // Round 0 runs entries 0, 1, 2, round 1 runs 1, 2, 0, round 2 runs 2, 0, 1, and round 3
      // starts over.
      Tool& tool = tools[(round + k) % tools.size()];
      fs::path target = work / "out";
      fs::remove_all(target);
      ::sync();
      // Removal and sync are done before the clock starts, so the previous tool's pending writes
      // are not charged to this one.
      auto start = Clock::now();
      tool.unpack(package, target);
      tool.seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
  }
  fs::remove_all(work / "out");

  // The smaller of the two medians, so the last ratio is at most 1.00 only if unpack_release keeps
  // up with both others.
  double fastest_other = std::min(median(tools[1].seconds), median(tools[2].seconds));
  for (const Tool& tool : tools) {
    // The rate counts unpacked bytes, not package bytes, in millions: a 300 MB tree in 0.5 s gives
    // 600 MB/s.
    double m = median(tool.seconds);
    std::printf("%-16s median %.3f s over %d runs (%.0f MB/s of output); runs:", tool.name, m, runs,
                static_cast<double>(expected.second) / 1e6 / m);
    for (double s : tool.seconds) std::printf(" %.3f", s);
    std::printf("\n");
  }
  double ours_median = median(tools[0].seconds);
  std::printf("unpack_release / unzip  = %.2f\n", ours_median / median(tools[1].seconds));
  std::printf("unpack_release / bsdtar = %.2f\n", ours_median / median(tools[2].seconds));
  std::printf("unpack_release / fastest other = %.2f (goal: at most 1.00)\n", ours_median / fastest_other);
  return 0;
}
