// Removing an installed program folder: the uninstall job against `rm -rf` of an identical tree.
//
//   uninstall_bench [files] [rounds] [work folder]   (run by bench/uninstall)
//
// Each round builds two identical trees of `files` small files (100 folders, 1 KiB each file),
// then times the uninstall job on one and `rm -rf` on the other, alternating which goes first.
// Prints the median seconds of both and their ratio.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "setup/online/uninstall_job.hpp"

// Both timed calls take the tree away, so each round has make_tree build the pair afresh before
// time_uninstall and time_rm run. Only the removal itself is timed, never the building. main
// collects the seconds in one vector per side and compares their medians at the end. A failed
// uninstall job, or an rm that cannot be started, ends the process at once with status 1 and
// leaves the work folder behind.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Spreads the files by index: i % 100 picks the part folder and i % 10 its parent, so file 237
// goes to lib7/part37.
void make_tree(const std::filesystem::path& folder, int files) {
  const std::string content(1024, 'k');
  for (int i = 0; i < files; ++i) {
    const auto sub = folder / ("lib" + std::to_string(i % 10)) / ("part" + std::to_string(i % 100));
    // The folder pattern repeats every 100 files, so the first 100 passes make all the folders;
    // file 237 reuses the one made for file 37.
    if (i < 100) std::filesystem::create_directories(sub);
    std::ofstream(sub / ("file" + std::to_string(i))) << content;
  }
}

// Of the paths handed over, main fills only opt/kestrano. The input is built before the clock
// starts, so its cost stays out of the figure.
double time_uninstall(const std::filesystem::path& root) {
  kestrano::UninstallJobInput input{{root / "opt/kestrano", root / "cache", root / "share/applications",
                                     root / "share/icons/hicolor", root / "Desktop", true},
                                    std::make_shared<kestrano::JobProgress>(),
                                    kestrano::RunningApp::leave};
  const auto start = Clock::now();
  const auto result = kestrano::run_uninstall_job(std::move(input));
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!result) {
    std::fprintf(stderr, "uninstall failed: %s\n", result.error().text.c_str());
    std::exit(1);
  }
  return seconds;
}

// The figure includes starting the rm process and waiting for it to end, not just the deleting.
double time_rm(const std::filesystem::path& folder) {
  // argv needs writable char pointers, so the words are named strings that live until the call is
  // over.
  std::string rm = "/bin/rm", flag = "-rf", target = folder.native();
  char* argv[] = {rm.data(), flag.data(), target.data(), nullptr};
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) != 0) std::exit(1);
  int status = 0;
  waitpid(pid, &status, 0);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Takes a copy, so sorting leaves the caller's order alone. Nine values give the one at index 4;
// four give the mean of those at 1 and 2.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 9;
  // The process id in the default name keeps two runs at the same time out of each other's trees.
  const std::filesystem::path work = argc > 3 ? std::filesystem::path(argv[3])
                                              : std::filesystem::temp_directory_path() /
                                                    ("kestrano-uninstall-bench-" + std::to_string(getpid()));
  std::vector<double> ours, theirs;
  for (int round = 0; round < rounds; ++round) {
    const auto root = work / "sb";
    const auto copy = work / "rm-copy";
    make_tree(root / "opt/kestrano", files);
    make_tree(copy, files);
    // Even rounds start with the uninstall job: of 9 rounds it goes first in five and rm in four.
    if (round % 2 == 0) {
      ours.push_back(time_uninstall(root));
      theirs.push_back(time_rm(copy));
    } else {
      theirs.push_back(time_rm(copy));
      ours.push_back(time_uninstall(root));
    }
  }
  std::filesystem::remove_all(work);
  const double a = median(ours), b = median(theirs);
  std::printf("uninstall of %d files, median of %d rounds\n", files, rounds);
  std::printf("  run_uninstall_job  %.4f s\n", a);
  std::printf("  rm -rf             %.4f s\n", b);
  std::printf("  ratio              %.2f (goal: at most 1.20)\n", a / b);
  return 0;
}
