// How quickly run_command notices that a tool has ended, and what its 10 ms polling costs,
// beside a plain blocking posix_spawnp + waitpid of the same program.
//
//   commands_bench [runs]
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "setup/linux/commands.hpp"

// Spawns `true` through three routes inside one loop, so a change in machine load falls on each
// route alike, and prints a median per route. It then runs `sleep 1` once per route between two
// readings of this process's own CPU time, which shows what waiting costs apart from how long it
// lasts.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Sorts its own copy, so the caller's samples keep their order. An even count gives the upper of
// the two middle values: 50 samples yield index 25, the 26th smallest. The list must not be empty.
double median_ms(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double cpu_seconds() {
  // RUSAGE_SELF leaves children out, so the CPU time used by the spawned program itself is not
  // counted here.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double plain_spawn_ms(char* const* argv) {
  const auto start = Clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv, environ) != 0) return -1;
  int status;
  // Blocks until the child ends and reaps it, so the time returned covers both start and exit.
  waitpid(pid, &status, 0);
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double ours_ms(const std::string& program, const std::vector<std::string>& arguments,
               kestrano::detail::ChildWait wait) {
  const auto start = Clock::now();
  (void)kestrano::detail::run_command(program, arguments, kestrano::StdoutMode::Null,
                                      std::chrono::seconds(10), wait);
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is not a number; raising that to 1 keeps the sample lists non-empty
  // for median_ms.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  using kestrano::detail::ChildWait;

  // The argv type of posix_spawnp is an array of non-const char pointers ended by a null, hence
  // writable arrays instead of string literals.
  char true_name[] = "true";
  char* true_argv[] = {true_name, nullptr};
  std::vector<double> plain, pidfd, waitpid_poll;
  for (int i = 0; i < runs; ++i) {
    plain.push_back(plain_spawn_ms(true_argv));
    pidfd.push_back(ours_ms("true", {}, ChildWait::ProcessFd));
    waitpid_poll.push_back(ours_ms("true", {}, ChildWait::WaitPid));
  }
  std::printf("start and end of `true`, median of %d runs\n", runs);
  std::printf("  posix_spawnp + blocking waitpid   %7.2f ms\n", median_ms(plain));
  std::printf("  run_command, process fd           %7.2f ms\n", median_ms(pidfd));
  std::printf("  run_command, waitpid WNOHANG      %7.2f ms\n", median_ms(waitpid_poll));

  char sleep_name[] = "sleep";
  char one[] = "1";
  char* sleep_argv[] = {sleep_name, one, nullptr};
  double before = cpu_seconds();
  const double plain_sleep = plain_spawn_ms(sleep_argv);
  const double plain_cpu = cpu_seconds() - before;
  before = cpu_seconds();
  const double ours_sleep = ours_ms("sleep", {"1"}, ChildWait::ProcessFd);
  const double ours_cpu = cpu_seconds() - before;
  std::printf("`sleep 1`: wall time and CPU time of the waiting process\n");
  std::printf("  posix_spawnp + blocking waitpid   %7.1f ms wall  %6.2f ms CPU\n", plain_sleep,
              plain_cpu * 1000);
  std::printf("  run_command (10 ms polling)       %7.1f ms wall  %6.2f ms CPU\n", ours_sleep,
              ours_cpu * 1000);
  return 0;
}
