#pragma once
// Tools run by the demo tests as real child processes, their standard output and error collected
// into one text.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/child_process.hpp"
#include "tests/support/test_files.hpp"

namespace kestrano::test {

struct ToolRun {
  int exit_code = -1;  // 128 + the signal for a tool killed by one
  std::string output;
};

struct ToolOptions {
  std::vector<std::string> set_env;    // "NAME=value" entries added to (or replacing in) the environment
  std::vector<std::string> unset_env;  // names removed from it
  std::filesystem::path folder;        // working folder; empty: the test's own
};

// A started tool; wait() reaps it. The destructor kills and reaps one that was not waited for.
class Spawned {
 public:
  explicit Spawned(const std::vector<std::string>& argv, const ToolOptions& options = {});
  ~Spawned();
  Spawned(const Spawned&) = delete;
  Spawned& operator=(const Spawned&) = delete;

  pid_t pid() const { return child_.pid(); }
  std::string output() const;  // what it has written so far
  ToolRun wait();

 private:
  std::filesystem::path output_;
  ChildProcess child_;
};

ToolRun run_tool(const std::vector<std::string>& argv, const ToolOptions& options = {});

}  // namespace kestrano::test
