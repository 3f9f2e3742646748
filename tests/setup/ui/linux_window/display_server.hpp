#pragma once
// A real X server for window tests: Xvfb on a display number it picks itself, stopped with the
// test. While it runs, DISPLAY names it and WAYLAND_DISPLAY is unset, so SDL connects to it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

extern char** environ;

namespace kestrano::testing {

class XvfbDisplay {
 public:
  XvfbDisplay() {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) {
      ADD_FAILURE() << "pipe failed";
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // -noreset: what a short-lived client leaves on the root window (xrdb's resources) stays after
    // it disconnects, as on a desktop where other clients keep the server from resetting.
    const char* argv[] = {"/usr/bin/Xvfb", "-displayfd", "3",           "-nolisten", "tcp",
                          "-screen",       "0",          "1280x1024x24", "-noreset",  nullptr};
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    std::string number;
    char c = 0;
    while (pid_ > 0 && ::read(pipe_fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    ::close(pipe_fds[0]);
    if (number.empty()) {
      ADD_FAILURE() << "Xvfb did not start";
      return;
    }
    display_ = ":" + number;
    save("DISPLAY", saved_display_);
    save("WAYLAND_DISPLAY", saved_wayland_);
    ::setenv("DISPLAY", display_.c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
  }
  ~XvfbDisplay() {
    restore("DISPLAY", saved_display_);
    restore("WAYLAND_DISPLAY", saved_wayland_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  bool running() const { return !display_.empty(); }
  const std::string& display() const { return display_; }

 private:
  static void save(const char* name, std::optional<std::string>& slot) {
    const char* value = std::getenv(name);
    if (value != nullptr) slot = value;
  }
  static void restore(const char* name, const std::optional<std::string>& slot) {
    if (slot)
      ::setenv(name, slot->c_str(), 1);
    else
      ::unsetenv(name);
  }

  pid_t pid_ = 0;
  std::string display_;
  std::optional<std::string> saved_display_;
  std::optional<std::string> saved_wayland_;
};

}  // namespace kestrano::testing
