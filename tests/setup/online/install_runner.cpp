// A stand-alone installer process for the crash tests: runs one install job as the interface
// does (on a worker thread, layout from the environment) and reports on standard output every
// phase it sees ("phase N") and the outcome ("done VERSION", "failed KIND TEXT", or "crashed WHAT"
// when the job ended by an exception), so a test can kill it with SIGKILL at a chosen moment.
//
// Two more ways to end it, chosen by the environment:
// - KESTRANO_TEST_KILL_AT_RENAME="N before" or "N after": the process reports "killed at rename N"
//   and kills itself with SIGKILL just before or just after the N-th rename (rename, renameat or
//   renameat2, also a failed one) whose source or target is the program folder. The runner's own
//   definitions of these functions stand in front of the C library's for every caller in the
//   process and make the same system calls.
// - KESTRANO_TEST_TIGHT_MEMORY_AT_UNPACKING=1: once the job is in the Unpacking phase, the address
//   space may grow by 16 MiB more at most, so a larger allocation fails as it does when memory
//   runs out.
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <thread>

#include "setup/linux/layout.hpp"
#include "setup/online/install_job.hpp"

namespace {

void say(const std::string& line) {
  const std::string text = line + "\n";
  (void)!::write(1, text.data(), text.size());
}

struct KillPoint {
  std::string program_folder;
  int at = 0;  // 0: never
  bool after = false;
  std::atomic<int> seen{0};
};
KillPoint kill_point;

// The number of this rename among those that name the program folder, 0 for any other.
int rename_starts(const char* from, const char* to) {
  if (kill_point.at == 0 || (kill_point.program_folder != from && kill_point.program_folder != to)) return 0;
  const int number = ++kill_point.seen;
  if (number == kill_point.at && !kill_point.after) {
    say("killed at rename " + std::to_string(number));
    ::raise(SIGKILL);
  }
  return number;
}

void rename_ended(int number) {
  if (number != 0 && number == kill_point.at && kill_point.after) {
    say("killed at rename " + std::to_string(number));
    ::raise(SIGKILL);
  }
}

void read_kill_point(const std::filesystem::path& program_folder) {
  const char* spec = std::getenv("KESTRANO_TEST_KILL_AT_RENAME");
  if (spec == nullptr) return;
  char when[16] = {};
  if (std::sscanf(spec, "%d %15s", &kill_point.at, when) != 2) std::abort();
  kill_point.after = std::strcmp(when, "after") == 0;
  kill_point.program_folder = program_folder.native();
}

void limit_address_space_growth() {
  long pages = 0;
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr || std::fscanf(statm, "%ld", &pages) != 1) std::abort();
  std::fclose(statm);
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) != 0) std::abort();
  limit.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (16u << 20);
  if (::setrlimit(RLIMIT_AS, &limit) != 0) std::abort();
}

}  // namespace

extern "C" int rename(const char* from, const char* to) noexcept {
  const int number = rename_starts(from, to);
  const int result = static_cast<int>(::syscall(SYS_rename, from, to));
  rename_ended(number);
  return result;
}

extern "C" int renameat(int from_dir, const char* from, int to_dir, const char* to) noexcept {
  const int number = rename_starts(from, to);
  const int result = static_cast<int>(::syscall(SYS_renameat, from_dir, from, to_dir, to));
  rename_ended(number);
  return result;
}

extern "C" int renameat2(int from_dir, const char* from, int to_dir, const char* to,
                         unsigned flags) noexcept {
  const int number = rename_starts(from, to);
  const int result = static_cast<int>(::syscall(SYS_renameat2, from_dir, from, to_dir, to, flags));
  rename_ended(number);
  return result;
}

int main() {
  using namespace kestrano;
  InstallJobInput input{build_install_layout(), std::make_shared<JobProgress>(),
                        std::make_shared<CancelFlag>(), DesktopShortcut::create, RunningApp::leave};
  read_kill_point(input.layout.install_dir);
  const bool tight_memory = std::getenv("KESTRANO_TEST_TIGHT_MEMORY_AT_UNPACKING") != nullptr;
  auto progress = input.progress;
  std::atomic<bool> finished{false};
  JobResult result = unexpected(JobError::io("not run"));
  std::optional<std::string> crash;
  std::thread worker([&] {
    // As the interface's worker does: the exception ends the job, the process goes on.
    try {
      result = run_install_job(std::move(input));
    } catch (const std::exception& error) {
      crash = error.what();
    }
    finished = true;
  });
  int seen = -1;
  while (!finished) {
    const int phase = static_cast<int>(progress->current_phase());
    if (phase != seen) {
      if (tight_memory && phase == static_cast<int>(JobPhase::Unpacking)) limit_address_space_growth();
      say("phase " + std::to_string(seen = phase));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  worker.join();
  if (crash) {
    say("crashed " + *crash);
    return 2;
  }
  if (result) {
    say("done " + *result);
    return 0;
  }
  say("failed " + std::to_string(static_cast<int>(result.error().kind)) + " " + result.error().text);
  return 1;
}
