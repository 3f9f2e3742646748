#pragma once
// The single-instance lock: one file per user, locked exclusively for as long as the installer
// runs. The kernel drops the lock when the process ends, however it ends, so a file left by a
// crashed installer never blocks the next one. Nothing is written into the file and it is never
// deleted.
//
// Thread: main thread, before any worker exists.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "update/unique_fd.hpp"

namespace kestrano {

// "kestrano-setup.lock" in `xdg_runtime_dir` when that is absolute and names an existing folder
// (symbolic links followed); otherwise "kestrano-setup-<uid>.lock" in `tmpdir` when it is set
// (an empty value leaves the bare name, relative to the working folder), else in /tmp.
[[nodiscard]] std::filesystem::path instance_lock_path(std::optional<std::string_view> xdg_runtime_dir,
                                                       std::optional<std::string_view> tmpdir, uid_t uid);

// The same for this process's environment and real user id.
[[nodiscard]] std::filesystem::path instance_lock_path();

enum class LockOutcome : std::uint8_t {
  Taken,          // this process holds the lock now
  HeldElsewhere,  // another process holds it
  Unavailable,    // the file could not be opened or locked for another reason: run without it
};

struct LockAttempt {
  LockOutcome outcome = LockOutcome::Unavailable;
  UniqueFd fd;  // the locked file while `outcome` is Taken
};

// Opens `path` for writing (created 0666 before the umask, never truncated, close-on-exec) and
// locks it exclusively without waiting.
[[nodiscard]] LockAttempt try_lock_file(const std::filesystem::path& path);

// Takes the process's lock at `path` and keeps its descriptor open until the process ends. Only
// the first taken lock is kept; a later call that takes one closes it again.
[[nodiscard]] LockOutcome take_instance_lock(const std::filesystem::path& path);

}  // namespace kestrano
