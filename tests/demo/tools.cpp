/*
 * Runs a command as a child process and returns its exit code with everything it printed. Spawned
 * sends both output streams to one temporary file of its own, and wait() reaps the child before
 * reading that file, so the text is complete. run_tool wraps this into a single blocking call.
 */
#include "tests/demo/tools.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>

extern char** environ;

namespace kestrano::test {

namespace {

std::vector<std::string> environment_for(const ToolOptions& options) {
  std::vector<std::string> result;
  auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  auto dropped = [&](const std::string& name) {
    for (const auto& unset : options.unset_env) {
      if (unset == name) return true;
    }
    // Inherited entries that are about to be set are dropped too, so a name never appears with
    // both its old and new value. A name in both lists ends up set.
    for (const auto& set : options.set_env) {
      if (name_of(set) == name) return true;
    }
    return false;
  };
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!dropped(name_of(*entry))) result.emplace_back(*entry);
  }
  result.insert(result.end(), options.set_env.begin(), options.set_env.end());
  return result;
}

std::filesystem::path output_file() {
  static std::atomic<int> counter{0};
  return std::filesystem::temp_directory_path() /
         ("kestrano-demo-tool-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".out");
}

}  // namespace

Spawned::Spawned(const std::vector<std::string>& argv, const ToolOptions& options)
    : output_(output_file()),
      child_(ChildProcess::start(argv, ChildProcess::Options{.search_path = true,
                                                             .environment = environment_for(options),
                                                             .output = output_,
                                                             .errors = output_,
                                                             .folder = options.folder})) {
  if (child_.pid() <= 0) throw std::runtime_error("cannot start " + argv[0]);
}

Spawned::~Spawned() {
  // The child is stopped before its output file goes; the error code keeps a failed removal from
  // throwing out of the destructor.
  child_.stop();
  std::error_code ignored;
  std::filesystem::remove(output_, ignored);
}

std::string Spawned::output() const { return read_file(output_); }

ToolRun Spawned::wait() {
  ToolRun run;
  const int status = child_.wait();
  // A tool ended by SIGTERM (15) gives 143.
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.output = output();
  return run;
}

ToolRun run_tool(const std::vector<std::string>& argv, const ToolOptions& options) {
  Spawned tool(argv, options);
  return tool.wait();
}

}  // namespace kestrano::test
