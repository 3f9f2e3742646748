/*
 * Runs external programs, turns what happened into a CommandResult, and builds a few desktop tool
 * calls on top of that. spawn_child prepares descriptors and strings, forks, and learns through a
 * close-on-exec pipe whether the exec worked. run_command then alternates between look_at, which
 * asks for an exit without blocking, and pause_one_step, which sleeps or collects output, until
 * the child ends or the deadline passes. The Child object carries the process and pipe descriptors
 * between these steps. Once look_at has seen an exit the child is reaped, so it must not be waited
 * for or signalled again.
 */
#include "setup/linux/commands.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "setup/linux/unicode_text.hpp"

extern char** environ;

namespace kestrano {
namespace detail {
namespace {

using Clock = std::chrono::steady_clock;
// Bounds how late an exit or a passed deadline is noticed, since run_command looks at both once
// per step.
constexpr auto poll_step = std::chrono::milliseconds(10);

// Moves `fd` above the standard descriptors so that setting up the child's 0, 1 and 2 can never
// overwrite one of them (the installer may have been started with one of them closed).
Result<UniqueFd, IoError> above_stdio(UniqueFd fd) {
  // Must run straight after the call that made `fd`, because an invalid descriptor is reported
  // through the errno that call left behind.
  if (!fd) return unexpected(IoError::last_os_error());
  if (fd.get() > 2) return fd;
  // The lowest free number from 3 up is taken; the low original is closed when `fd` goes out of
  // scope.
  UniqueFd moved(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3));
  if (!moved) return unexpected(IoError::last_os_error());
  return moved;
}

// The files that an exec by PATH tries, in order, as the C library's execvp does.
std::vector<std::string> exec_candidates(const std::string& program) {
  // A name with a slash is a path already and is tried alone, without PATH.
  if (program.find('/') != std::string::npos) return {program};
  const char* path = std::getenv("PATH");
  const std::string_view search = path ? path : "/bin:/usr/bin";
  std::vector<std::string> candidates;
  std::size_t at = 0;
  // For `gio`, a PATH of "/usr/bin::/bin" gives "/usr/bin/gio", "gio" and "/bin/gio". The last
  // element has no colon after it and ends the loop, so there is at least one candidate.
  for (;;) {
    const std::size_t colon = search.find(':', at);
    const std::string_view folder =
        search.substr(at, colon == std::string_view::npos ? std::string_view::npos : colon - at);
    // An empty PATH element means the working folder.
    candidates.push_back(folder.empty() ? program : std::string(folder) + "/" + program);
    if (colon == std::string_view::npos) break;
    at = colon + 1;
  }
  return candidates;
}

// Runs in the forked child: only async-signal-safe calls, no allocation.
[[noreturn]] void exec_child(int null_fd, int stdout_fd, int error_fd, char* const* argv,
                             const std::vector<std::string>& candidates, char* const* envp) {
  // The blocked-signal mask and ignored signals survive an exec, so both are reset here; otherwise
  // the tool would inherit whatever the installer had set.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &default_action, nullptr);

  int error = 0;
  // dup2 clears close-on-exec on the copies, so 0, 1 and 2 stay open in the tool while the
  // originals close at the exec. This relies on above_stdio having kept the sources out of 0 to 2.
  if (::dup2(null_fd, 0) < 0 || ::dup2(stdout_fd, 1) < 0 || ::dup2(null_fd, 2) < 0) {
    error = errno;
  } else {
    bool denied = false;
    // The answer when each candidate is simply not there.
    error = ENOENT;
    for (const std::string& candidate : candidates) {
      ::execve(candidate.c_str(), argv, envp);
      // A refused candidate does not end the search, as a later folder may hold one that runs. If
      // none does, EACCES wins over ENOENT: "/a/tool" refused and "/b/tool" missing reports
      // EACCES.
      if (errno == EACCES) {
        denied = true;
      } else if (errno != ENOENT && errno != ENOTDIR && errno != ESTALE && errno != ENODEV &&
                 errno != ETIMEDOUT) {
        // Errors outside the "not here" group, such as a bad executable format, concern a file
        // that was found, so the search stops and this error is reported.
        error = errno;
        denied = false;
        break;
      }
    }
    if (denied) error = EACCES;
  }
  // Reached only when no exec took place. The raw errno value goes to the parent, which reads the
  // same number of bytes in spawn_child.
  const char* bytes = reinterpret_cast<const char*>(&error);
  std::size_t left = sizeof error;
  while (left > 0) {
    const ssize_t n = ::write(error_fd, bytes, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes += n;
    left -= static_cast<std::size_t>(n);
  }
  ::_exit(127);
}

// Waits without a limit and discards the exit status, so it is meant for a child that is already
// ending: one whose exec failed, or one that has just been sent SIGKILL.
void reap_blocking(const Child& child) {
  if (child.process_fd) {
    siginfo_t info{};
    while (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(child.process_fd.get()), &info,
                    WEXITED) != 0 &&
           errno == EINTR) {
    }
    return;
  }
  int status;
  while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// ExitedOther covers a non-zero exit code as well as death by a signal. WaitFailed means that the
// state is unknown, and run_command then kills the child.
enum class Look : std::uint8_t { Running, ExitedZero, ExitedOther, WaitFailed };

// Asks once, without blocking, whether the child has ended. An answer of ExitedZero or ExitedOther
// has also reaped it, so a second call would find no child.
Look look_at(Child& child) {
  if (child.process_fd) {
    siginfo_t info{};
    int r;
    while ((r = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(child.process_fd.get()), &info,
                         WEXITED | WNOHANG)) != 0 &&
           errno == EINTR) {
    }
    if (r == 0) {
      // With WNOHANG waitid also returns 0 when nothing has ended. The zeroed si_pid is then what
      // tells a running child from a finished one, so `info` has to start out empty.
      if (info.si_pid == 0) return Look::Running;
      return info.si_code == CLD_EXITED && info.si_status == 0 ? Look::ExitedZero : Look::ExitedOther;
    }
    // A kernel that opens process descriptors but cannot wait on them: wait by process id.
    if (errno != EINVAL) return Look::WaitFailed;
    // Dropping the descriptor makes this switch permanent: later looks, the kill and the final
    // reaping all go by process id.
    child.process_fd.reset();
  }
  int status = 0;
  pid_t r;
  while ((r = ::waitpid(child.pid, &status, WNOHANG)) < 0 && errno == EINTR) {
  }
  if (r < 0) return Look::WaitFailed;
  if (r == 0) return Look::Running;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Look::ExitedZero : Look::ExitedOther;
}

// Reads what the pipe holds now without waiting; closes it at its end or on a read failure.
void drain(Child& child, CommandResult& result) {
  // The pipe is absent with StdoutMode::Null and also after an earlier drain has closed it, so
  // repeated calls do no harm.
  if (!child.stdout_pipe) return;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(child.stdout_pipe.get(), buffer, sizeof buffer);
    if (n > 0) {
      result.output.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Empty for now, but a writer still holds the other end; the pipe stays open for the next
    // step.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n < 0) result.output_failed = true;
    // Closing at end-of-file matters to pause_one_step: polling a pipe without writers returns at
    // once, so keeping it open would turn the wait into a busy loop.
    child.stdout_pipe.reset();
    return;
  }
}

// Waits one polling step; while the pipe is open the wait also collects what arrives on it. A
// wait cut short by a signal goes on for the time left.
void pause_one_step(Child& child, CommandResult& result) {
  // The end is fixed once, so output that arrives early or a signal shortens the next wait instead
  // of restarting the full step.
  const auto until = Clock::now() + poll_step;
  for (;;) {
    const auto left = until - Clock::now();
    if (left <= Clock::duration::zero()) return;
    if (child.stdout_pipe) {
      // Rounded up, because 0.4 ms cut down to 0 would make poll return immediately and spin until
      // the step is over.
      const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
      pollfd fd{child.stdout_pipe.get(), POLLIN, 0};
      if (::poll(&fd, 1, static_cast<int>(ms)) > 0) drain(child, result);
    } else {
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      timespec span{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
      ::nanosleep(&span, nullptr);
    }
  }
}

}  // namespace

// Returns only once the exec has either worked or failed, so a Child in the result stands for a
// program that really started. On an early error the UniqueFd objects close what was opened so
// far.
Result<Child, IoError> spawn_child(const std::string& program, const std::vector<std::string>& arguments,
                                   StdoutMode mode, ChildWait wait) {
  auto null_fd = above_stdio(UniqueFd(::open("/dev/null", O_RDWR | O_CLOEXEC)));
  if (!null_fd) return unexpected(null_fd.error());

  UniqueFd stdout_read;
  UniqueFd stdout_write;
  if (mode == StdoutMode::Piped) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return unexpected(IoError::last_os_error());
    // Both ends are wrapped before either is checked, so a failure on one still closes the other.
    auto read_end = above_stdio(UniqueFd(ends[0]));
    auto write_end = above_stdio(UniqueFd(ends[1]));
    if (!read_end) return unexpected(read_end.error());
    if (!write_end) return unexpected(write_end.error());
    stdout_read = std::move(*read_end);
    stdout_write = std::move(*write_end);
    // Only the parent's end becomes non-blocking, which lets drain stop when the pipe is empty;
    // the tool still writes to an ordinary blocking pipe.
    if (::fcntl(stdout_read.get(), F_SETFL, O_NONBLOCK) != 0) return unexpected(IoError::last_os_error());
  }

  // Closes on exec, so it reads end-of-file exactly when the exec worked.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return unexpected(IoError::last_os_error());
  UniqueFd report_read(report[0]);
  auto report_write_end = above_stdio(UniqueFd(report[1]));
  if (!report_write_end) return unexpected(report_write_end.error());
  UniqueFd report_write = std::move(*report_write_end);

  // Everything the child needs is made here: after fork it may not allocate.
  std::vector<std::string> owned_arguments;
  // The argv pointers lead into these strings, so the vector must not change once they are taken.
  // The program name comes first, as argv[0].
  owned_arguments.reserve(arguments.size() + 1);
  owned_arguments.push_back(program);
  owned_arguments.insert(owned_arguments.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : owned_arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const std::vector<std::string> candidates = exec_candidates(program);

  const pid_t pid = ::fork();
  if (pid < 0) return unexpected(IoError::last_os_error());
  if (pid == 0)
    exec_child(null_fd->get(), stdout_write ? stdout_write.get() : null_fd->get(), report_write.get(),
               argv.data(), candidates, environ);

  // The parent has to close its own copies of the write ends. With `report_write` open the read
  // below would never reach end-of-file after a successful exec, and with `stdout_write` open
  // drain would never see the end of the output.
  report_write.reset();
  stdout_write.reset();
  Child child;
  child.pid = pid;
  child.stdout_pipe = std::move(stdout_read);

  int exec_error = 0;
  std::size_t got = 0;
  auto* bytes = reinterpret_cast<char*>(&exec_error);
  // Blocks until the child execs or gives up. No bytes at all means success; a full int is the
  // errno of the failure.
  while (got < sizeof exec_error) {
    const ssize_t n = ::read(report_read.get(), bytes + got, sizeof exec_error - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > 0) {
    reap_blocking(child);
    // A report cut short or holding zero carries no usable errno, so EIO stands in for it.
    return unexpected(IoError::os(got == sizeof exec_error && exec_error != 0 ? exec_error : EIO));
  }

  if (wait == ChildWait::ProcessFd) {
    // Race-free: the child is ours and not yet waited for, so its id cannot be reused.
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    // A kernel without this call leaves process_fd invalid, and the child is then waited for by
    // process id.
    if (fd >= 0) child.process_fd.reset(static_cast<int>(fd));
  }
  return child;
}

// Spawns, polls and, if need be, kills. The exit is checked before the deadline, so a child that
// has finished by the last look counts by its exit code even if the time is up.
CommandResult run_command(const std::string& program, const std::vector<std::string>& arguments,
                          StdoutMode mode, std::optional<std::chrono::seconds> timeout, ChildWait wait) {
  CommandResult result;
  auto spawned = spawn_child(program, arguments, mode, wait);
  // Nothing was started or the exec failed: the result keeps its defaults, Failed with pid -1.
  if (!spawned) return result;
  Child child = std::move(*spawned);
  result.pid = child.pid;

  const std::optional<Clock::time_point> deadline =
      timeout ? std::optional(Clock::now() + *timeout) : std::nullopt;
  for (;;) {
    const Look look = look_at(child);
    if (look == Look::ExitedZero || look == Look::ExitedOther) {
      // The child is gone, so what it wrote is all in the pipe; a descendant that still holds the
      // write end is not waited for.
      drain(child, result);
      result.outcome =
          look == Look::ExitedZero ? CommandResult::Outcome::Succeeded : CommandResult::Outcome::Failed;
      return result;
    }
    if (look == Look::WaitFailed) break;
    if (deadline && Clock::now() >= *deadline) break;
    pause_one_step(child, result);
  }

  // Reached at the time-out or when waiting failed. Signalling through the descriptor cannot hit
  // another process; kill by id is the fallback. Output collected so far stays in the result.
  if (child.process_fd) {
    if (::syscall(SYS_pidfd_send_signal, child.process_fd.get(), SIGKILL, nullptr, 0) != 0)
      ::kill(child.pid, SIGKILL);
  } else {
    ::kill(child.pid, SIGKILL);
  }
  reap_blocking(child);
  result.outcome = CommandResult::Outcome::Failed;
  return result;
}

}  // namespace detail

CommandResult run_command(const std::string& program, const std::vector<std::string>& arguments,
                          StdoutMode mode, std::optional<std::chrono::seconds> timeout) {
  return detail::run_command(program, arguments, mode, timeout, detail::ChildWait::ProcessFd);
}

// The UTF-8 test comes before the trimming, so trim_white_space is given only valid text. An
// incomplete answer is dropped even if the tool exited with 0.
std::optional<std::string> query_gsettings(const std::string& key) {
  const CommandResult result = run_command("gsettings", {"get", "org.gnome.desktop.interface", key},
                                           StdoutMode::Piped, std::chrono::seconds(2));
  if (!result.succeeded() || result.output_failed || !is_valid_utf8(result.output)) return {};
  const std::string_view answer = trim_white_space(result.output);
  if (answer.empty()) return {};
  return std::string(answer);
}

void set_default_url_handler() {
  (void)run_command("xdg-mime", {"default", "kestrano.desktop", "x-scheme-handler/kestrano"},
                    StdoutMode::Null, std::chrono::seconds(10));
}

void update_desktop_database(const std::filesystem::path& applications_dir) {
  (void)run_command("update-desktop-database", {"-q", applications_dir.native()}, StdoutMode::Null,
                    std::chrono::seconds(10));
}

void mark_desktop_file_trusted(const std::filesystem::path& file) {
  (void)run_command("gio", {"set", file.native(), "metadata::trusted", "true"}, StdoutMode::Null,
                    std::chrono::seconds(10));
}

}  // namespace kestrano
