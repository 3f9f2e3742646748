#pragma once
// A real server started by a test as a child process, stopped (SIGTERM, then SIGKILL) and reaped
// when the object goes.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kestrano::test {

class ChildProcess {
 public:
  // Starts argv[0] (looked up in PATH) with its output going to `log`. Throws when it cannot.
  ChildProcess(std::vector<std::string> argv, const std::filesystem::path& log);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// True once something accepts TCP connections on 127.0.0.1:`port`, false after `limit`.
bool wait_for_port(std::uint16_t port, std::chrono::milliseconds limit = std::chrono::seconds(10));

// The first of `names` found as an executable in PATH or in the usual sbin folders, or "".
std::string find_program(const std::vector<std::string>& names);

}  // namespace kestrano::test
