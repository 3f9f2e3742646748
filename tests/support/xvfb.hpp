#pragma once
// A private X server for tests: Xvfb on a display number it picks itself (told through
// -displayfd), TCP off, stopped with its process group when its object goes.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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

// A window manager from the distribution on `display`: openbox with every setting at its default
// (an empty configuration of its own, and a home folder of its own for what it writes), stopped
// with its process group when its object goes. `ready` once it manages the screen, which it tells
// through _NET_SUPPORTING_WM_CHECK on the root window.
class Openbox {
 public:
  explicit Openbox(const std::string& display) {
    const std::filesystem::path config = folder_.path() / "rc.xml";
    std::ofstream(config)
        << "<?xml version=\"1.0\"?>\n<openbox_config xmlns=\"http://openbox.org/3.4/rc\"/>\n";
    std::vector<std::string> environment;
    for (const std::string& e : current_environment()) {
      if (e.starts_with("DISPLAY=") || e.starts_with("HOME=") || e.starts_with("XDG_")) continue;
      environment.push_back(e);
    }
    const std::string home = folder_.path().string();
    for (const char* name :
         {"HOME=", "XDG_CONFIG_HOME=", "XDG_CACHE_HOME=", "XDG_DATA_HOME=", "XDG_STATE_HOME="}) {
      environment.push_back(name + home);
    }
    environment.push_back("DISPLAY=" + display);
    process_ = ChildProcess::start_server({"openbox", "--config-file", config.string()},
                                          folder_.path() / "log", environment);
    const std::string check = "xprop -display " + display + " -root _NET_SUPPORTING_WM_CHECK 2>/dev/null";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (process_.running() && std::chrono::steady_clock::now() < deadline) {
      if (output_of(check).find("window id") != std::string::npos) {
        ready_ = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  Openbox(const Openbox&) = delete;
  Openbox& operator=(const Openbox&) = delete;

  bool ready() const { return ready_ && process_.running(); }

  // What openbox printed, for failure messages.
  std::string log_text() const {
    std::ifstream in(folder_.path() / "log", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  static std::string output_of(const std::string& command) {
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char buffer[256];
      std::size_t n = 0;
      while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
      ::pclose(pipe);
    }
    return output;
  }

  // Before the process, so that openbox has ended when its folder goes.
  TempDir folder_;
  ChildProcess process_;
  bool ready_ = false;
};

}  // namespace kestrano::test
