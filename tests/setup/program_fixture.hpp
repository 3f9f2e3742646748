#pragma once
// The installer program started as users start it: a real process on a real X server (Xvfb),
// driven with xdotool, in folders of the test's own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "setup/linux/commands.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/xvfb.hpp"

extern char** environ;

namespace kestrano::testing {

using namespace std::chrono_literals;

// One run of kestrano-setup with its standard error in a file.
class Installer {
 public:
  Installer(const std::string& program, const std::vector<std::string>& args,
            const std::map<std::string, std::optional<std::string>>& changes,
            const std::filesystem::path& stderr_file)
      : stderr_file_(stderr_file) {
    std::map<std::string, std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      const std::size_t eq = text.find('=');
      if (eq != std::string::npos) env[text.substr(0, eq)] = text.substr(eq + 1);
    }
    for (const auto& [name, value] : changes) {
      if (value)
        env[name] = *value;
      else
        env.erase(name);
    }
    std::vector<std::string> env_text;
    for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    process_ = test::ChildProcess::start(
        argv, {.environment = std::move(env_text), .output = "/dev/null", .errors = stderr_file});
  }
  Installer(const Installer&) = delete;
  Installer& operator=(const Installer&) = delete;

  // The exit code once the process has ended within `timeout`; none (and the process killed)
  // otherwise or when it died of a signal.
  std::optional<int> exit_code(std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!process_.poll() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    if (!process_.poll()) {
      process_.stop();
      return std::nullopt;
    }
    const int status = *process_.poll();
    if (!WIFEXITED(status)) return std::nullopt;
    return WEXITSTATUS(status);
  }

  // Whether the process ends within `timeout`; it is left running otherwise.
  bool ends_within(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (running()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  pid_t pid() const { return process_.pid(); }

  bool running() { return process_.running(); }

  std::string standard_error() const {
    std::ifstream in(stderr_file_);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  std::filesystem::path stderr_file_;
  test::ChildProcess process_;
};

inline std::string xdotool(const std::vector<std::string>& args, std::chrono::seconds timeout = 5s) {
  const CommandResult result = run_command("xdotool", args, StdoutMode::Piped, timeout);
  return result.succeeded() ? result.output : std::string();
}

inline std::vector<std::string> lines(const std::string& output) {
  std::vector<std::string> result;
  for (std::size_t start = 0; start < output.size();) {
    std::size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    if (end > start) result.push_back(output.substr(start, end - start));
    start = end + 1;
  }
  return result;
}

// The mappings of a running process whose files are GL, GLES, EGL, Mesa's drivers or LLVM.
inline std::vector<std::string> gl_mappings(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::vector<std::string> found;
  for (std::string line; std::getline(maps, line);) {
    std::string lower = line;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    const std::size_t slash = lower.rfind('/');
    if (slash == std::string::npos) continue;
    const std::string file = lower.substr(slash + 1);
    const bool gl = file.starts_with("libgl.") || file.starts_with("libglx") ||
                    file.starts_with("libgldispatch") || file.starts_with("libglapi") ||
                    file.starts_with("libgles") || file.starts_with("libegl") ||
                    file.find("mesa") != std::string::npos || file.find("llvm") != std::string::npos ||
                    lower.find("/dri/") != std::string::npos;
    if (gl) found.push_back(line);
  }
  return found;
}

// The ids of the installer's mapped windows (X11 class "kestrano") whose title is exactly `title`,
// waiting up to 15 s for the first one when `wait` is set. Titles are compared as UTF-8 bytes,
// which xdotool's own pattern search does not do.
inline std::vector<std::string> windows_titled(const std::string& title, bool wait) {
  std::vector<std::string> ids;
  const auto deadline = std::chrono::steady_clock::now() + (wait ? 15s : 0s);
  do {
    for (const std::string& id : lines(xdotool({"search", "--onlyvisible", "--classname", "^kestrano$"}))) {
      if (xdotool({"getwindowname", id}) == title + "\n") ids.push_back(id);
    }
    if (!ids.empty() || !wait) break;
    std::this_thread::sleep_for(50ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return ids;
}

// A test with its own X server and folders. The installer runs in a home folder of its own, with
// English texts and the light theme (so the desktop is not asked), on the test's X server only.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(display_.running()) << "Xvfb did not start:\n" << display_.log_text();
    ASSERT_FALSE(folder_.path().empty());
    std::filesystem::create_directories(folder_ / "home");
    std::filesystem::create_directories(folder_ / "runtime");
    ::chmod((folder_ / "runtime").c_str(), 0700);
  }

  std::map<std::string, std::optional<std::string>> environment() const {
    // A sanitizer build of the program would fail its exit code over the display libraries'
    // allocations (see display_leak_check.cpp).
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string asan_options =
        std::string(asan != nullptr ? asan : "") + (asan != nullptr ? ":" : "") + "detect_leaks=0";
    return {
        {"ASAN_OPTIONS", asan_options},
        {"HOME", (folder_ / "home").string()},
        {"XDG_RUNTIME_DIR", (folder_ / "runtime").string()},
        {"TMPDIR", folder_.path().string()},
        {"XDG_CONFIG_HOME", std::nullopt},
        {"XDG_DATA_HOME", std::nullopt},
        {"XDG_CACHE_HOME", std::nullopt},
        {"KESTRANO_SETUP_SANDBOX", std::nullopt},
        {"KESTRANO_SETUP_LANG", "en"},
        {"KESTRANO_SETUP_THEME", "light"},
        {"DISPLAY", display_.display()},
        {"WAYLAND_DISPLAY", std::nullopt},
        {"SDL_VIDEODRIVER", std::nullopt},
    };
  }

  std::filesystem::path stderr_file(const std::string& name) const { return folder_ / (name + ".err"); }

  static void press(const std::string& window, const std::string& key) {
    (void)xdotool({"windowfocus", "--sync", window});
    (void)xdotool({"key", "--clearmodifiers", key});
  }

  // Escape on the window, again while the installer still runs: a key sent while the window is
  // still being set up (slow under the sanitizers) may reach nobody. Then the exit code.
  static std::optional<int> close_with_escape(Installer& installer, const std::string& window) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      press(window, "Escape");
      if (installer.ends_within(2s)) break;
    }
    return installer.exit_code(1s);
  }

  test::XvfbDisplay display_;
  test::TempDir folder_;
};

}  // namespace kestrano::testing
