#pragma once
// The desktop's own tools, run as child processes with a time-out. None of them is required: a
// tool that is missing, fails, hangs or is killed only loses its own effect. Every call waits for
// its child (or kills and reaps it), so no child outlives a call.
//
// Threads: any; each call blocks its caller for at most the time-out plus one 10 ms polling step
// and the final reaping wait.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "update/io_error.hpp"
#include "update/result.hpp"
#include "update/unique_fd.hpp"

namespace kestrano {

// What happens to a tool's standard output.
enum class StdoutMode : std::uint8_t {
  Null,   // the null device
  Piped,  // collected into CommandResult::output
};

struct CommandResult {
  enum class Outcome : std::uint8_t {
    Succeeded,  // ran to its end and exited with code 0
    Failed,     // not started, other exit or signal, not waitable, or killed at the time-out
  };
  Outcome outcome = Outcome::Failed;
  // The child's process id, already waited for; -1 when none was started.
  pid_t pid = -1;
  // With StdoutMode::Piped: everything the child wrote to its standard output. The pipe is drained
  // while the child runs, so a large answer never blocks the child.
  std::string output;
  // Reading the pipe failed; `output` is incomplete.
  bool output_failed = false;

  bool succeeded() const { return outcome == Outcome::Succeeded; }
};

// Runs `program` (looked up through PATH unless it holds a "/") with `arguments`, the installer's
// environment and working folder; standard input and error are the null device. Polls the child
// every 10 ms; at `timeout` (nothing: no time-out) it is killed with SIGKILL and reaped.
[[nodiscard]] CommandResult run_command(const std::string& program, const std::vector<std::string>& arguments,
                                        StdoutMode mode, std::optional<std::chrono::seconds> timeout);

// `gsettings get org.gnome.desktop.interface <key>` with a 2 s time-out: its answer trimmed of
// white space (text values keep their single quotes, e.g. 'prefer-dark'), or nothing when the tool
// failed, the answer is not UTF-8 or it is empty.
[[nodiscard]] std::optional<std::string> query_gsettings(const std::string& key);

// `xdg-mime default kestrano.desktop x-scheme-handler/kestrano`, 10 s; outcome ignored.
void set_default_url_handler();

// `update-desktop-database -q <folder>`, 10 s; outcome ignored.
void update_desktop_database(const std::filesystem::path& applications_dir);

// `gio set <file> metadata::trusted true`, 10 s; outcome ignored.
void mark_desktop_file_trusted(const std::filesystem::path& file);

namespace detail {

// How a started child is waited for.
enum class ChildWait : std::uint8_t {
  ProcessFd,  // a process file descriptor when the kernel gives one, else waitpid
  WaitPid,    // always waitpid with WNOHANG, by process id
};

struct Child {
  pid_t pid = -1;
  UniqueFd process_fd;   // invalid when waited for by process id
  UniqueFd stdout_pipe;  // read end (non-blocking) with StdoutMode::Piped
};

// Starts the child. A failed exec comes back as its errno (ENOENT for a program not found, EACCES
// for one that may not be run), and that child has already been reaped.
[[nodiscard]] Result<Child, IoError> spawn_child(const std::string& program,
                                                 const std::vector<std::string>& arguments, StdoutMode mode,
                                                 ChildWait wait);

[[nodiscard]] CommandResult run_command(const std::string& program, const std::vector<std::string>& arguments,
                                        StdoutMode mode, std::optional<std::chrono::seconds> timeout,
                                        ChildWait wait);

}  // namespace detail
}  // namespace kestrano
