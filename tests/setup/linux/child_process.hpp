#pragma once
// Test helpers: real child processes in a process group of their own, and temporary folders.
// A ChildProcess kills its whole group and reaps the child when it goes, so a failing test never
// leaves processes behind.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace kestrano::testing {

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

class ChildProcess {
 public:
  // Starts `argv` (argv[0] is the program's path) in a new process group; pid 0 when it failed.
  static ChildProcess start(const std::vector<std::string>& argv) {
    return ChildProcess(spawn_in_own_group(argv, environ, false, [](posix_spawn_file_actions_t*) {}));
  }

  ChildProcess(ChildProcess&& other) noexcept : pid_(other.pid_), status_(other.status_) { other.pid_ = 0; }
  ChildProcess& operator=(ChildProcess&&) = delete;
  ~ChildProcess() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGKILL);
    if (!status_) waitpid(pid_, nullptr, 0);
  }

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
  std::optional<int> poll() {
    if (status_) return status_;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
    return status_;
  }

 private:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  pid_t pid_ = 0;
  std::optional<int> status_;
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

// A fresh folder below TMPDIR (or /tmp), deleted with everything in it at the end.
class TempFolder {
 public:
  TempFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kestrano-test-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() {
    std::error_code ignored;
    // Tests make folders read-only to provoke failures; give them back their rights first.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
      if (it->is_directory(ignored) && !it->is_symlink(ignored)) chmod(it->path().c_str(), 0700);
    }
    std::filesystem::remove_all(path_, ignored);
  }

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& part) const { return path_ / part; }

 private:
  std::filesystem::path path_;
};

// Copies a system program (such as /bin/sleep) to `target`, creating its folder, executable.
inline void copy_program(const std::filesystem::path& program, const std::filesystem::path& target) {
  std::filesystem::create_directories(target.parent_path());
  std::filesystem::copy_file(program, target, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::permissions(target, std::filesystem::perms::owner_all);
}

}  // namespace kestrano::testing
