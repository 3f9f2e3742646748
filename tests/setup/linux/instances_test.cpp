/*
 * Tests the search for processes running out of an installation folder, the wait for their end and
 * their closing, against real processes. Most of these are copies of sleep placed in a temporary
 * folder, so that the executed file shown by the kernel lies in the folder under test. A helper
 * returns only once the kernel shows that file, since an earlier search could miss the process.
 * Closing goes in stages: SIGTERM, a wait of up to 10 s, SIGKILL, a wait of up to 5 s, then an
 * error, and the last two tests really sit through those waits.
 */
#include "setup/linux/instances.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"

namespace kestrano {
namespace {

using test::ChildProcess;
using test::copy_program;
using test::TempDir;

bool contains(const std::vector<ProcessId>& ids, pid_t pid) {
  return std::find(ids.begin(), ids.end(), pid) != ids.end();
}

// A copy of sleep started from `program`, waiting until the kernel shows it executing that file.
ChildProcess start_sleeper(const std::filesystem::path& program) {
  // A copy and not a link: the kernel reports the resolved file, so a link would show up as the
  // system's own sleep, outside the folder.
  copy_program("/bin/sleep", program);
  ChildProcess child = ChildProcess::start({program.native(), "1000"});
  EXPECT_GT(child.pid(), 0);
  // Between fork and exec the child still executes the test program's file, and a search at that
  // moment would not match it.
  EXPECT_TRUE(child.wait_for_exe_in(program.parent_path()));
  return child;
}

// A helper deeper inside the folder counts. The sibling does not, although the text
// ".../opt/kestrano-beta" begins with ".../opt/kestrano": whole path components are compared. For
// the same reason "kestrano-b" below finds nothing, and a missing folder gives an empty list.
TEST(FindRunningInstances, MatchesByTheExecutedFileComponentByComponent) {
  TempDir temp;
  const auto folder = temp / "opt/kestrano";
  ChildProcess main_program = start_sleeper(folder / "kestrano");
  ChildProcess helper = start_sleeper(folder / "lib/helper");
  ChildProcess sibling = start_sleeper(temp / "opt/kestrano-beta/kestrano");

  const auto found = find_running_instances(folder);
  EXPECT_TRUE(contains(found, main_program.pid()));
  EXPECT_TRUE(contains(found, helper.pid()));
  EXPECT_FALSE(contains(found, sibling.pid()));
  EXPECT_FALSE(contains(found, getpid()));

  // Spellings of the same folder find the same processes.
  for (const std::string& spelling :
       {folder.native() + "/", folder.native() + "/.", temp.path().native() + "//opt/./kestrano"}) {
    SCOPED_TRACE(spelling);
    EXPECT_TRUE(contains(find_running_instances(spelling), main_program.pid()));
  }
  EXPECT_TRUE(find_running_instances(temp / "opt/kestrano-b").empty());
  EXPECT_TRUE(find_running_instances(temp / "missing").empty());
}

// Once the file of a running program is removed or replaced, Linux adds " (deleted)" to the target
// of its exe link. The match has to hold in spite of that ending, or an update would overlook
// copies still running the old file.
TEST(FindRunningInstances, ADeletedOrReplacedProgramStillCounts) {
  TempDir temp;
  const auto folder = temp / "kestrano";
  ChildProcess deleted = start_sleeper(folder / "kestrano");
  std::filesystem::remove(folder / "kestrano");
  ChildProcess replaced = start_sleeper(folder / "other");
  // Writing over a program that is being executed fails, so the new file is written beside it and
  // renamed over it. The running process keeps the old file.
  copy_program("/bin/true", folder / "other.new");
  std::filesystem::rename(folder / "other.new", folder / "other");

  const auto found = find_running_instances(folder);
  EXPECT_TRUE(contains(found, deleted.pid()));
  EXPECT_TRUE(contains(found, replaced.pid()));
}

// The kernel shows temp/real/kestrano/kestrano, so the folder given as temp/link/kestrano has to
// be resolved before it can match.
TEST(FindRunningInstances, AFolderReachedThroughALinkMatchesItsRealPath) {
  TempDir temp;
  ChildProcess child = start_sleeper(temp / "real/kestrano/kestrano");
  std::filesystem::create_directory_symlink(temp / "real", temp / "link");
  EXPECT_TRUE(contains(find_running_instances(temp / "link/kestrano"), child.pid()));
}

TEST(NextRunningPid, SkipsTheOwnProcessAndNamesThatAreNotProcessNumbers) {
  TempDir temp;
  const auto folder = temp / "kestrano";
  ChildProcess child = start_sleeper(folder / "kestrano");

  // The sleeper runs from the candidate folder and would be found; only `own_pid` keeps it out.
  InstanceWalk own;
  own.candidates = {folder.native()};
  own.own_pid = child.pid();
  own.listing.reset(opendir("/proc"));
  while (const auto id = next_running_pid(own)) EXPECT_NE(*id, child.pid());

  // A listing of our own making: names that only look like numbers, numbers above the signed 32-bit
  // range, and spellings of 17, whose link is always looked up under the number in decimal.
  const auto fake = temp / "proc";
  // Each entry links to the same matching program, so only the name decides whether it is
  // reported.
  const std::string target = (folder / "kestrano").native();
  for (const char* name :
       {"+17", "-17", "+", "17a", "4294967296", "4294967295", "2147483648", "2147483647", "0017", "17"}) {
    std::filesystem::create_directories(fake / name);
    std::filesystem::create_symlink(target, fake / name / "exe");
  }
  InstanceWalk walk;
  walk.listing_path = fake.native();
  walk.listing.reset(opendir(fake.c_str()));
  walk.candidates = {folder.native()};
  // The largest valid process number is in the listing too; naming it as the own process drops it
  // from the result.
  walk.own_pid = 2147483647;
  std::vector<ProcessId> ids;
  while (const auto id = next_running_pid(walk)) ids.push_back(*id);
  std::sort(ids.begin(), ids.end());
  // Three entries remain, "+17", "0017" and "17": a leading plus and leading zeros are read as
  // part of the number, and equal numbers are not merged.
  EXPECT_EQ(ids, (std::vector<ProcessId>{17, 17, 17}));
}

// With a limit of 0 the answer comes from the present state alone. The later limit of 5 has to
// outlast the 300 ms after which the other thread kills the child.
TEST(WaitUntilGone, AnswersAtOnceWhenNothingRunsAndTimesOutWhenSomethingDoes) {
  TempDir temp;
  const auto folder = temp / "kestrano";
  EXPECT_TRUE(wait_until_gone(folder, 0));
  ChildProcess child = start_sleeper(folder / "kestrano");
  EXPECT_FALSE(wait_until_gone(folder, 0));
  std::thread killer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(child.pid(), SIGKILL);
    child.wait();
  });
  EXPECT_TRUE(wait_until_gone(folder, 5));
  // A thread that is still joinable when destroyed ends the whole program, and this one uses
  // `child` by reference.
  killer.join();
}

// The bound of 1 s shows that the wait after SIGTERM is never entered when the folder has no
// processes. The process outside has the same file name and must still be running afterwards.
TEST(CloseRunningInstances, NothingRunningSucceedsWithoutWaiting) {
  TempDir temp;
  ChildProcess outside = start_sleeper(temp / "elsewhere/kestrano");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(close_running_instances(temp / "kestrano").has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_FALSE(outside.poll().has_value());
}

TEST(CloseRunningInstances, APoliteProcessEndsOnSigterm) {
  TempDir temp;
  const auto folder = temp / "kestrano";
  ChildProcess child = start_sleeper(folder / "kestrano");
  EXPECT_TRUE(close_running_instances(folder).has_value());
  // The status is collected only after the close has answered, so a process that has ended but has
  // not been waited for already counts as gone. SIGTERM as its cause shows that SIGKILL was not
  // needed.
  const int status = child.wait();
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

// One slow test for the forceful path: a copy that ignores SIGTERM is killed after the 10 s wait,
// and a copy started after the first listing is killed without ever having been asked.
TEST(CloseRunningInstances, StubbornAndLateCopiesGetSigkill) {
  TempDir temp;
  const auto folder = temp / "kestrano";
  copy_program("/bin/sleep", folder / "kestrano");
  copy_program("/bin/sleep", folder / "late");
  // An ignored signal stays ignored across `exec`, whereas a trap with a handler would be reset,
  // so the sleep itself ignores SIGTERM. `$0` is the argument after the script text, here the
  // program's path. Once the kernel shows that program, the trap is already in place.
  ChildProcess stubborn = ChildProcess::start(
      {"/bin/sh", "-c", "trap '' TERM; exec \"$0\" 1000", (folder / "kestrano").native()});
  ASSERT_TRUE(stubborn.wait_for_exe_in(folder));

  std::optional<ChildProcess> late;
  std::thread closer([&] { EXPECT_TRUE(close_running_instances(folder).has_value()); });
  // Two seconds fall after the first listing and well inside the 10 s wait. The late copy does not
  // ignore SIGTERM, so its death by SIGKILL proves that it was never sent one.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  late.emplace(ChildProcess::start({(folder / "late").native(), "1000"}));
  ASSERT_TRUE(late->wait_for_exe_in(folder));
  closer.join();

  const int stubborn_status = stubborn.wait();
  const int late_status = late->wait();
  ASSERT_TRUE(WIFSIGNALED(stubborn_status));
  EXPECT_EQ(WTERMSIG(stubborn_status), SIGKILL);
  ASSERT_TRUE(WIFSIGNALED(late_status));
  EXPECT_EQ(WTERMSIG(late_status), SIGKILL);
}

// One slow test: a copy that even SIGKILL does not end within 5 s.
TEST(CloseRunningInstances, ACopyThatOutlivesSigkillGivesStillRunning) {
  TempDir temp;
  const auto folder = temp / "kestrano";
  copy_program("/bin/sleep", folder / "kestrano");
  test::HeldAtExit app(folder / "kestrano", "1000");
  // A pid of 0 means the process could not be set up under tracing, so there is nothing to test.
  if (app.pid() == 0) GTEST_SKIP() << "processes cannot be traced here";
  // If the search did not see the process, the close would succeed at once and prove nothing.
  ASSERT_TRUE(contains(find_running_instances(folder), app.pid()));

  Result<void, JobError> result;
  std::thread closer([&] { result = close_running_instances(folder); });
  closer.join();
  EXPECT_EQ(result, unexpected(JobError::still_running()));
  // The process has reached its exit and is held there, so the error comes from a copy that was
  // killed but has not gone.
  EXPECT_TRUE(app.held_at_exit());
}

}  // namespace
}  // namespace kestrano
