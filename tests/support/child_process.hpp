#pragma once
// Real child processes for tests, each in a process group of its own. A ChildProcess ends its whole
// group and reaps the child when it goes, so a failing test never leaves processes behind.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace kestrano::test {

// Starts `argv` in a process group of its own with the environment `envp` and stdin on /dev/null,
// after `add_actions` has added its own file actions; argv[0] is looked up in PATH when
// `search_path` is set. The pid, 0 when it failed.
template <typename AddActions>
pid_t spawn_in_own_group(const std::vector<std::string>& argv, char* const* envp, bool search_path,
                         AddActions add_actions) {
  std::vector<char*> pointers;
  for (const std::string& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
  pointers.push_back(nullptr);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  add_actions(&actions);
  pid_t pid = 0;
  const int failed = search_path
                         ? posix_spawnp(&pid, pointers[0], &actions, &attributes, pointers.data(), envp)
                         : posix_spawn(&pid, pointers[0], &actions, &attributes, pointers.data(), envp);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return failed != 0 ? 0 : pid;
}

inline std::vector<std::string> current_environment() {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
  return env;
}

class ChildProcess {
 public:
  // How a child ends when its object goes: SIGKILL to its group, or SIGTERM first and SIGKILL when
  // it has not ended within five seconds.
  enum class Stop { kill, terminate };

  struct Options {
    bool search_path = false;                             // argv[0] looked up in PATH
    std::optional<std::vector<std::string>> environment;  // none: this process's
    std::filesystem::path output;  // stdout into this file, made anew; empty: inherited
    int output_fd = -1;            // else a descriptor of ours (a pipe's end) as stdout
    std::filesystem::path errors;  // stderr likewise; the same path as `output` shares its file
    std::filesystem::path folder;  // working folder; empty: this process's
    int close_fd = -1;             // a descriptor of ours not to be inherited
    Stop stop = Stop::kill;
  };

  ChildProcess() = default;

  // Starts `argv` with stdin on /dev/null; pid 0 when it failed (a failed exec included).
  static ChildProcess start(const std::vector<std::string>& argv, const Options& options) {
    std::vector<std::string> environment = options.environment ? *options.environment : current_environment();
    std::vector<char*> env;
    for (const std::string& e : environment) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
    const pid_t pid =
        spawn_in_own_group(argv, env.data(), options.search_path, [&](posix_spawn_file_actions_t* actions) {
          if (options.output_fd >= 0) posix_spawn_file_actions_adddup2(actions, options.output_fd, 1);
          if (!options.output.empty()) {
            posix_spawn_file_actions_addopen(actions, 1, options.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                             0644);
          }
          if (!options.errors.empty() && options.errors == options.output) {
            posix_spawn_file_actions_adddup2(actions, 1, 2);
          } else if (!options.errors.empty()) {
            posix_spawn_file_actions_addopen(actions, 2, options.errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                             0644);
          }
          if (options.close_fd >= 0) posix_spawn_file_actions_addclose(actions, options.close_fd);
          if (!options.folder.empty()) posix_spawn_file_actions_addchdir_np(actions, options.folder.c_str());
        });
    return ChildProcess(pid, options.stop);
  }

  // `argv[0]` is the program's path; the child is killed at the end.
  static ChildProcess start(const std::vector<std::string>& argv) { return start(argv, Options{}); }

  // A server: argv[0] looked up in PATH, its output into `log`, stopped with SIGTERM first.
  static ChildProcess start_server(const std::vector<std::string>& argv, const std::filesystem::path& log,
                                   std::optional<std::vector<std::string>> environment = std::nullopt,
                                   int close_fd = -1) {
    return start(argv, Options{.search_path = true,
                               .environment = std::move(environment),
                               .output = log,
                               .errors = log,
                               .folder = {},
                               .close_fd = close_fd,
                               .stop = Stop::terminate});
  }

  ChildProcess(ChildProcess&& other) noexcept : pid_(other.pid_), status_(other.status_), stop_(other.stop_) {
    other.pid_ = 0;
  }
  ChildProcess& operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
      stop();
      pid_ = other.pid_;
      status_ = other.status_;
      stop_ = other.stop_;
      other.pid_ = 0;
    }
    return *this;
  }
  ~ChildProcess() { stop(); }

  pid_t pid() const { return pid_; }

  // Waits until the child executes a file below `folder` (the exec of a script's last command).
  bool wait_for_exe_in(const std::filesystem::path& folder) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    const std::string link = "/proc/" + std::to_string(pid_) + "/exe";
    while (std::chrono::steady_clock::now() < deadline) {
      char buffer[4096];
      const ssize_t n = readlink(link.c_str(), buffer, sizeof buffer);
      if (n > 0 && std::string(buffer, static_cast<std::size_t>(n)).starts_with(folder.native() + "/")) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // Blocks until the child ends; its wait status.
  int wait() {
    if (!status_) {
      int status = 0;
      waitpid(pid_, &status, 0);
      status_ = status;
    }
    return *status_;
  }

  // The wait status when the child has ended, else none; does not block.
  std::optional<int> poll() const {
    if (status_ || pid_ <= 0) return status_;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
    return status_;
  }

  bool running() const { return pid_ > 0 && !poll(); }

  // Ends the child's group as chosen at the start and reaps the child.
  void stop() {
    if (pid_ <= 0) return;
    if (stop_ == Stop::terminate) {
      kill(-pid_, SIGTERM);
      for (int i = 0; i < 250 && running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The group may hold workers the child forked, even when the child itself has ended.
    kill(-pid_, SIGKILL);
    wait();
    pid_ = 0;
  }

 private:
  ChildProcess(pid_t pid, Stop stop) : pid_(pid), stop_(stop) {}
  pid_t pid_ = 0;
  mutable std::optional<int> status_;
  Stop stop_ = Stop::kill;
};

// A child that survives SIGKILL: it runs under this thread's trace, which holds it at its exit
// (the kernel keeps it, executable and all, until the tracer lets it go). Only the thread that
// made it may release it, which the destructor does.
class HeldAtExit {
 public:
  // Starts `program` with `argument`; pid 0 when tracing is not possible here.
  HeldAtExit(const std::filesystem::path& program, const std::string& argument) {
    std::string path = program.native();
    std::string arg = argument;
    char* argv[] = {path.data(), arg.data(), nullptr};
    pid_ = fork();
    if (pid_ == 0) {
      if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(127);
      raise(SIGSTOP);
      execv(argv[0], argv);
      _exit(127);
    }
    int status = 0;
    if (pid_ < 0 || waitpid(pid_, &status, 0) != pid_ || !WIFSTOPPED(status) ||
        ptrace(PTRACE_SETOPTIONS, pid_, nullptr, PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL) != 0) {
      release();
      return;
    }
    ptrace(PTRACE_CONT, pid_, nullptr, nullptr);
    // The stop that follows the exec.
    if (waitpid(pid_, &status, 0) != pid_ || !WIFSTOPPED(status)) {
      release();
      return;
    }
    ptrace(PTRACE_CONT, pid_, nullptr, nullptr);
  }
  HeldAtExit(const HeldAtExit&) = delete;
  HeldAtExit& operator=(const HeldAtExit&) = delete;
  ~HeldAtExit() { release(); }

  pid_t pid() const { return pid_; }

  // True when the child has been killed and is held at its exit now.
  bool held_at_exit() {
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG | __WALL) == pid_) {
      if (WIFSTOPPED(status) && (status >> 16) == PTRACE_EVENT_EXIT) held_ = true;
    }
    return held_;
  }

 private:
  void release() {
    if (pid_ <= 0) {
      pid_ = 0;
      return;
    }
    kill(pid_, SIGKILL);
    for (int status = 0;;) {
      ptrace(PTRACE_CONT, pid_, nullptr, nullptr);
      if (waitpid(pid_, &status, __WALL) != pid_ || WIFEXITED(status) || WIFSIGNALED(status)) break;
    }
    pid_ = 0;
  }

  pid_t pid_ = 0;
  bool held_ = false;
};

// Copies a system program (such as /bin/sleep) to `target`, creating its folder, executable.
inline void copy_program(const std::filesystem::path& program, const std::filesystem::path& target) {
  std::filesystem::create_directories(target.parent_path());
  std::filesystem::copy_file(program, target, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::permissions(target, std::filesystem::perms::owner_all);
}

// True once something accepts TCP connections on 127.0.0.1:`port`, false after `limit`.
bool wait_for_port(std::uint16_t port, std::chrono::milliseconds limit = std::chrono::seconds(10));

// The first of `names` found as an executable in PATH or in the usual sbin folders, or "".
std::string find_program(const std::vector<std::string>& names);

}  // namespace kestrano::test
