#pragma once
// A private X server for tests: Xvfb on a display number it picks itself (told through
// -displayfd), TCP off, stopped with its process group when its object goes.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>

#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"

namespace kestrano::test {

class Xvfb {
 public:
  struct Options {
    // Width x height x depth of screen 0.
    std::string screen = "1280x1024x24";
    // What the server prints; empty: a file in a folder of the server's own.
    std::filesystem::path log;
  };

  Xvfb() : Xvfb(Options{}) {}

  explicit Xvfb(Options options) {
    if (options.log.empty()) {
      log_folder_.emplace();
      options.log = *log_folder_ / "xvfb.log";
    }
    log_ = options.log;
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return;
    // -noreset: what a short-lived client leaves on the root window (xrdb's resources) stays after
    // it disconnects, as on a desktop where other clients keep the server from resetting.
    process_ = ChildProcess::start_server({"Xvfb", "-displayfd", std::to_string(pipe_fds[1]), "-nolisten",
                                           "tcp", "-screen", "0", options.screen, "-noreset"},
                                          log_, std::nullopt, pipe_fds[0]);
    ::close(pipe_fds[1]);
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (process_.pid() > 0 && std::chrono::steady_clock::now() < deadline) {
      pollfd ready{pipe_fds[0], POLLIN, 0};
      if (::poll(&ready, 1, 200) <= 0) continue;
      char c = 0;
      // End of file: the server ended before it named its display.
      if (::read(pipe_fds[0], &c, 1) != 1) break;
      if (c == '\n') {
        if (!number.empty()) display_ = ":" + number;
        break;
      }
      number += c;
    }
    ::close(pipe_fds[0]);
  }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  // ":N", empty when the server did not start.
  const std::string& display() const { return display_; }
  bool running() const { return !display_.empty(); }

  const std::filesystem::path& log() const { return log_; }
  // What the server printed, for failure messages.
  std::string log_text() const {
    std::ifstream in(log_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  // Before the process, so that the server has ended when its log's folder goes.
  std::optional<TempDir> log_folder_;
  std::filesystem::path log_;
  ChildProcess process_;
  std::string display_;
};

// An Xvfb that is this process's display while the object lives: DISPLAY names it and
// WAYLAND_DISPLAY is unset, so SDL and the X tools started meanwhile connect to it. Both are
// given back their former values at the end.
class XvfbDisplay {
 public:
  explicit XvfbDisplay(Xvfb::Options options = {}) : xvfb_(std::move(options)) {
    if (!xvfb_.running()) return;
    save("DISPLAY", saved_display_);
    save("WAYLAND_DISPLAY", saved_wayland_);
    ::setenv("DISPLAY", xvfb_.display().c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
  }
  ~XvfbDisplay() {
    if (!xvfb_.running()) return;
    restore("DISPLAY", saved_display_);
    restore("WAYLAND_DISPLAY", saved_wayland_);
  }
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  bool running() const { return xvfb_.running(); }
  const std::string& display() const { return xvfb_.display(); }
  std::string log_text() const { return xvfb_.log_text(); }

 private:
  static void save(const char* name, std::optional<std::string>& slot) {
    if (const char* value = std::getenv(name)) slot = value;
  }
  static void restore(const char* name, const std::optional<std::string>& slot) {
    if (slot)
      ::setenv(name, slot->c_str(), 1);
    else
      ::unsetenv(name);
  }

  Xvfb xvfb_;
  std::optional<std::string> saved_display_;
  std::optional<std::string> saved_wayland_;
};

}  // namespace kestrano::test
