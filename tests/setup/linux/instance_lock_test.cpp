/*
 * Checks where the installer's lock file lies and what an attempt to lock it answers. The path
 * tests pass both folders and a user number in directly, or set them in the environment. The lock
 * tests work on a file in a fresh temporary folder and set a rival against it: a child shell
 * holding the lock, a forked process under another user, or a second descriptor of this process.
 * An attempt answers Taken, HeldElsewhere or Unavailable, and the tests tell a real rival apart
 * from a file that cannot be used at all.
 */
#include "setup/linux/instance_lock.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/setup/linux/sys_test_support.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"

namespace kestrano {
namespace {

using test::ChildProcess;
using test::TempDir;

// The runtime folder is used only if the value names an existing folder, with links followed. A
// relative, empty or missing value, or one naming a file, falls back to the temporary folder,
// where the user number joins the name so that users sharing /tmp get separate locks.
TEST(InstanceLockPath, RuntimeFolderOrTemporaryFolder) {
  TempDir dir;
  std::filesystem::create_directory(dir / "runtime");
  testing::write_text(dir / "plain-file", "x");
  std::filesystem::create_directory_symlink(dir / "runtime", dir / "link");
  const std::string runtime = (dir / "runtime").string();
  const std::string link = (dir / "link").string();

  struct Case {
    const char* what;
    std::optional<std::string> xdg_runtime_dir;
    std::optional<std::string> tmpdir;
    std::filesystem::path expected;
  };
  // An unset TMPDIR means /tmp, but an empty one counts as set and gives the bare relative name
  // kestrano-setup-1000.lock.
  const Case cases[] = {
      {"existing runtime folder", runtime, "/var/tmp", runtime + "/kestrano-setup.lock"},
      {"link to a folder", link, std::nullopt, link + "/kestrano-setup.lock"},
      {"relative runtime folder", "run/user/1000", std::nullopt, "/tmp/kestrano-setup-1000.lock"},
      {"empty runtime folder", "", std::nullopt, "/tmp/kestrano-setup-1000.lock"},
      {"runtime names a file", (dir / "plain-file").string(), std::nullopt, "/tmp/kestrano-setup-1000.lock"},
      {"missing runtime folder", runtime + "/gone", std::nullopt, "/tmp/kestrano-setup-1000.lock"},
      {"no runtime folder", std::nullopt, std::nullopt, "/tmp/kestrano-setup-1000.lock"},
      {"TMPDIR set", std::nullopt, "/var/tmp", "/var/tmp/kestrano-setup-1000.lock"},
      {"TMPDIR empty", std::nullopt, "", "kestrano-setup-1000.lock"},
  };
  for (const Case& c : cases) {
    // The views point into the strings of `cases`, which outlive the call.
    std::optional<std::string_view> xdg = c.xdg_runtime_dir;
    std::optional<std::string_view> tmp = c.tmpdir;
    EXPECT_EQ(instance_lock_path(xdg, tmp, 1000), c.expected) << c.what;
  }
  EXPECT_EQ(instance_lock_path(std::nullopt, std::nullopt, 0), "/tmp/kestrano-setup-0.lock");
}

TEST(InstanceLockPath, ReadsTheProcessEnvironment) {
  TempDir dir;
  testing::EnvGuard env;
  // Must be unset first: a runtime folder from the machine's own session would win over TMPDIR.
  env.unset("XDG_RUNTIME_DIR");
  env.set("TMPDIR", dir.path().string());
  EXPECT_EQ(instance_lock_path(), dir / ("kestrano-setup-" + std::to_string(::getuid()) + ".lock"));
  env.set("XDG_RUNTIME_DIR", dir.path().string());
  EXPECT_EQ(instance_lock_path(), dir / "kestrano-setup.lock");
}

// A shell that opens `path`, locks it with util-linux flock and becomes `sleep`, so a single
// process holds the lock until it is killed; waits until it holds it.
ChildProcess hold_lock_in_child(const std::filesystem::path& path, const std::filesystem::path& ready) {
  // Descriptor 9 is opened for appending, which creates the file without emptying it. The lock
  // belongs to that open file, so it outlasts the short-lived flock program and passes through
  // `exec` into sleep. The ready file is written only after flock succeeded; with -n a lock
  // already taken ends the chain at once.
  ChildProcess child =
      ChildProcess::start({"/bin/sh", "-c",
                           "exec 9>>'" + path.string() + "' && /usr/bin/flock -n 9 && echo held > '" +
                               ready.string() + "' && exec sleep 60"});
  // The limit turns a shell or flock that fails into a failed check below instead of an endless
  // wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!std::filesystem::exists(ready) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(std::filesystem::exists(ready)) << "the child never took the lock";
  return child;
}

TEST(InstanceLock, CreatesTheFileWithOpenModeAndKeepsItsContent) {
  TempDir dir;
  const std::filesystem::path path = dir / "kestrano-setup.lock";
  // A fixed mask makes the mode independent of who runs the test: a request for 0666 ends as 0666
  // & ~0022 = 0644.
  const mode_t old_mask = ::umask(0022);
  LockAttempt first = try_lock_file(path);
  ::umask(old_mask);
  ASSERT_EQ(first.outcome, LockOutcome::Taken);
  ASSERT_TRUE(first.fd.valid());
  // Without close-on-exec, a program started by the installer would inherit the descriptor and
  // keep the lock after the installer ended.
  EXPECT_NE(::fcntl(first.fd.get(), F_GETFD) & FD_CLOEXEC, 0);
  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0644u);
  EXPECT_EQ(status.st_size, 0);
  // Closing the descriptor gives up the lock; otherwise the second attempt below would be refused
  // by this same process.
  first.fd.reset();

  testing::write_text(path, "left by an earlier run");
  LockAttempt again = try_lock_file(path);
  EXPECT_EQ(again.outcome, LockOutcome::Taken);
  EXPECT_EQ(testing::read_text(path), "left by an earlier run");
}

TEST(InstanceLock, AnotherProcessHoldingItRefusesUntilItEnds) {
  TempDir dir;
  const std::filesystem::path path = dir / "kestrano-setup.lock";
  {
    ChildProcess holder = hold_lock_in_child(path, dir / "ready");
    LockAttempt refused = try_lock_file(path);
    EXPECT_EQ(refused.outcome, LockOutcome::HeldElsewhere);
    EXPECT_FALSE(refused.fd.valid());
    // The holder dies without any clean-up, as a crashed installer would.
    ::kill(holder.pid(), SIGKILL);
    // The kernel drops the lock when the dead process's descriptors are closed, so the next
    // attempt has to wait for its end.
    holder.wait();
  }
  // The file stays behind, yet the lock can be taken: only a held lock counts, not the existence
  // of the file.
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(try_lock_file(path).outcome, LockOutcome::Taken);
}

// None of these can be opened as a lock file: the parent folder is missing and is not created, the
// path is itself a folder, or the name holds a NUL. The length 9 (4 + 1 + 4) keeps that NUL in the
// string; cut off there, the name would become "lock" in the current folder, which the last check
// rules out.
TEST(InstanceLock, UnusableFilesRunWithoutTheLock) {
  TempDir dir;
  EXPECT_EQ(try_lock_file(dir / "missing" / "kestrano-setup.lock").outcome, LockOutcome::Unavailable);
  EXPECT_EQ(try_lock_file(dir.path()).outcome, LockOutcome::Unavailable);
  EXPECT_EQ(try_lock_file(std::filesystem::path(std::string("lock\0file", 9))).outcome,
            LockOutcome::Unavailable);
  EXPECT_FALSE(std::filesystem::exists("lock"));
}

TEST(InstanceLock, ReadOnlyFileOfAnotherOwnerRunsWithoutTheLock) {
  TempDir dir;
  // The child that becomes another user must be able to pass through the folder, so that only the
  // file's mode decides.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const std::filesystem::path path = dir / "kestrano-setup.lock";
  testing::write_text(path, "");
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  if (::geteuid() != 0) {
    EXPECT_EQ(try_lock_file(path).outcome, LockOutcome::Unavailable);
    return;
  }
  // Root may write any file: the attempt runs in a child that has become another user.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first, because a process that has given up user 0 may no longer change it.
    // `_exit` keeps the child from running the parent's exit handlers and from flushing its copied
    // output buffers.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    ::_exit(try_lock_file(path).outcome == LockOutcome::Unavailable ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: could not become another user; 1: the lock was usable";
}

TEST(InstanceLock, TheProcessKeepsTheLockItTook) {
  TempDir dir;
  const std::filesystem::path path = dir / "kestrano-setup.lock";
  // flock locks belong to the open file and not to the process, which is why a second open of the
  // same path competes with the first. Record locks taken with fcntl would let the same process in
  // again.
  ASSERT_EQ(take_instance_lock(path), LockOutcome::Taken);
  // A second descriptor of this very process is refused like another process would be: the lock
  // is still held although nothing in the test keeps a descriptor.
  EXPECT_EQ(try_lock_file(path).outcome, LockOutcome::HeldElsewhere);
}

}  // namespace
}  // namespace kestrano
