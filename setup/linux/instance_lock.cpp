/*
 * Chooses a lock file path from the environment, then opens and locks that file without waiting. A
 * successful lock lives in an open descriptor, which take_instance_lock parks in a static variable
 * so that it outlasts the call. Failures to open or lock are reported as an outcome of their own,
 * apart from a lock that is already held.
 */
#include "setup/linux/instance_lock.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>

namespace kestrano {
namespace {

std::optional<std::string_view> env_value(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::optional<std::string_view>(value) : std::nullopt;
}

bool is_folder(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

std::filesystem::path instance_lock_path(std::optional<std::string_view> xdg_runtime_dir,
                                         std::optional<std::string_view> tmpdir, uid_t uid) {
  if (xdg_runtime_dir && xdg_runtime_dir->starts_with('/')) {
    const std::string folder(*xdg_runtime_dir);
    if (is_folder(folder)) {
      return std::filesystem::path(folder) / "kestrano-setup.lock";
    }
  }
  const std::filesystem::path folder = tmpdir ? std::filesystem::path(std::string(*tmpdir)) : "/tmp";
  // The user id keeps users who share this folder from contending for one file.
  return folder / ("kestrano-setup-" + std::to_string(uid) + ".lock");
}

std::filesystem::path instance_lock_path() {
  return instance_lock_path(env_value("XDG_RUNTIME_DIR"), env_value("TMPDIR"), ::getuid());
}

LockAttempt try_lock_file(const std::filesystem::path& path) {
  // c_str() would end at an embedded NUL, and a different file would be opened and locked.
  if (path.native().find('\0') != std::string::npos) {
    return {};
  }
  // Close-on-exec matters because flock belongs to the open file, so a program that inherited the
  // descriptor would keep the lock alive.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
  if (!fd) {
    return {};
  }
  int result = 0;
  do {
    result = ::flock(fd.get(), LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0) {
    return {LockOutcome::Taken, std::move(fd)};
  }
  if (errno == EWOULDBLOCK) {
    return {LockOutcome::HeldElsewhere, {}};
  }
  return {};
}

LockOutcome take_instance_lock(const std::filesystem::path& path) {
  // Never closed: the descriptor, and the lock with it, lives until the process ends.
  static std::mutex mutex;
  static int held = -1;
  LockAttempt attempt = try_lock_file(path);
  if (attempt.outcome == LockOutcome::Taken) {
    std::lock_guard lock(mutex);
    if (held < 0) {
      // Giving up ownership keeps the destructor of attempt from closing the descriptor, which
      // would drop the lock.
      held = attempt.fd.release();
    }
  }
  return attempt.outcome;
}

}  // namespace kestrano
