#pragma once
// A real X server for window tests: Xvfb on a display number it picks itself, stopped with the
// test. While it runs, DISPLAY names it and WAYLAND_DISPLAY is unset, so SDL connects to it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "tests/support/child_process.hpp"

namespace kestrano::testing {

class XvfbDisplay {
 public:
  XvfbDisplay() {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) {
      ADD_FAILURE() << "pipe failed";
      return;
    }
    // -noreset: what a short-lived client leaves on the root window (xrdb's resources) stays after
    // it disconnects, as on a desktop where other clients keep the server from resetting.
    process_ = test::ChildProcess::start({"/usr/bin/Xvfb", "-displayfd", std::to_string(pipe_fds[1]),
                                          "-nolisten", "tcp", "-screen", "0", "1280x1024x24", "-noreset"},
                                         {.output = "/dev/null",
                                          .errors = "/dev/null",
                                          .close_fd = pipe_fds[0],
                                          .stop = test::ChildProcess::Stop::terminate});
    ::close(pipe_fds[1]);
    std::string number;
    char c = 0;
    while (process_.pid() > 0 && ::read(pipe_fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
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
  }
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  bool running() const { return !display_.empty(); }
  const std::string& display() const { return display_; }

 private:
  // An empty slot means the variable was unset, which differs from set but empty; restore relies
  // on this to choose unsetenv.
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

  test::ChildProcess process_;
  std::string display_;
  std::optional<std::string> saved_display_;
  std::optional<std::string> saved_wayland_;
};

}  // namespace kestrano::testing
