/*
 * Starts a child process whose output streams both go to a temporary file, then hands back its
 * exit status with the collected text. The constructor prepares arguments and environment, forks,
 * and blocks on a pipe until the child has either become the requested program or reported why it
 * could not. wait() reaps the child before reading the file, and the destructor deletes that file,
 * so the text must be fetched while the object lives.
 */
#include "tests/demo/tools.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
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
    // Inherited entries that set_env replaces are skipped, so a name does not appear twice.
    // unset_env filters inherited entries only: a name in both lists still ends up set.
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
  // The process id separates concurrent test programs, the counter separates tools within one.
  static std::atomic<int> counter{0};
  return std::filesystem::temp_directory_path() /
         ("kestrano-demo-tool-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".out");
}

}  // namespace

Spawned::Spawned(const std::vector<std::string>& argv, const ToolOptions& options) : output_(output_file()) {
  std::vector<std::string> arguments = argv;
  std::vector<std::string> environment = environment_for(options);
  std::vector<char*> args;
  // These pointers lead into the local string vectors, which must stay unchanged until the exec.
  for (auto& argument : arguments) args.push_back(argument.data());
  args.push_back(nullptr);
  std::vector<char*> env;
  for (auto& entry : environment) env.push_back(entry.data());
  env.push_back(nullptr);

  const int out = ::open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) throw std::runtime_error("cannot open " + output_.string());
  int report[2];
  // Close-on-exec makes a successful exec close the write end, so the parent reads 0 bytes; a
  // failure sends errno instead.
  if (::pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  pid_ = ::fork();
  if (pid_ == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    int error = 0;
    // The folder changes first, so a relative argv[0] with a slash is resolved from there.
    if (!options.folder.empty() && ::chdir(options.folder.c_str()) != 0) {
      error = errno;
    } else {
      ::execvpe(args[0], args.data(), env.data());
      error = errno;
    }
    (void)::write(report[1], &error, sizeof error);
    ::_exit(127);
  }
  ::close(out);
  ::close(report[1]);
  int error = 0;
  const ssize_t got = pid_ < 0 ? 0 : ::read(report[0], &error, sizeof error);
  ::close(report[0]);
  if (pid_ < 0) throw std::runtime_error("fork");
  // A throwing constructor runs no destructor, so the failed child is reaped here.
  if (got == sizeof error) {
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(error));
  }
}

Spawned::~Spawned() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  std::error_code ignored;
  std::filesystem::remove(output_, ignored);
}

std::string Spawned::output() const { return read_file(output_); }

ToolRun Spawned::wait() {
  ToolRun run;
  int status = 0;
  while (pid_ > 0 && ::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  // Clearing the id keeps the destructor from signalling a process already reaped.
  pid_ = -1;
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.output = output();
  return run;
}

ToolRun run_tool(const std::vector<std::string>& argv, const ToolOptions& options) {
  Spawned tool(argv, options);
  return tool.wait();
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace kestrano::test
