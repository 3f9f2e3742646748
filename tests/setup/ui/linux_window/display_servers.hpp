#pragma once
// Real display servers for the window tests: a Wayland compositor running as a client of the test's
// own Xvfb (tests/support/xvfb.hpp), stopped with its process group when its object goes.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"

namespace kestrano::testing {

// A compositor with its X11 backend inside `display`, serving the socket `socket` in
// `runtime_dir`. `ready` once the socket exists.
class Compositor {
 public:
  Compositor(const std::vector<std::string>& argv, const std::vector<std::string>& extra_environment,
             const std::filesystem::path& runtime_dir, const std::string& socket,
             const std::filesystem::path& log)
      : log_(log) {
    std::vector<std::string> env;
    for (const std::string& e : test::current_environment()) {
      // A SWAYSOCK of the developer's own session would send sway's control socket there.
      if (e.starts_with("WAYLAND_DISPLAY=") || e.starts_with("XDG_RUNTIME_DIR=") ||
          e.starts_with("SWAYSOCK="))
        continue;
      env.push_back(e);
    }
    env.push_back("XDG_RUNTIME_DIR=" + runtime_dir.string());
    for (const std::string& e : extra_environment) env.push_back(e);
    process_ = test::ChildProcess::start_server(argv, log, env);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline && process_.running()) {
      if (std::filesystem::exists(runtime_dir / socket)) {
        ready_ = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  bool ready() const { return ready_ && process_.running(); }

  // What the compositor printed, for failure messages.
  std::string log_text() const {
    std::string text;
    if (FILE* f = fopen(log_.c_str(), "r")) {
      char buffer[4096];
      std::size_t n = 0;
      while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
      fclose(f);
    }
    return text;
  }

 private:
  std::filesystem::path log_;
  test::ChildProcess process_;
  bool ready_ = false;
};

// Runs `command` through the shell and returns what it printed on standard output.
inline std::string command_output(const std::string& command) {
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    pclose(pipe);
  }
  return output;
}

}  // namespace kestrano::testing
