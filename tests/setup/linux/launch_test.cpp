/*
 * Tests the start of the installed app by really starting a script in its place. A test stores the
 * script's path as the pending launch, calls the launch and reads back the record in which the
 * script noted its process group, folder, streams and activation variables. The pending path and
 * the UI waker belong to the whole process and are shared between tests, so each launch test has
 * to leave the path empty, and the waker test needs a process in which no handle was set before.
 */
#include "setup/linux/launch.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "tests/support/temp_dir.hpp"

namespace kestrano {
namespace {

using test::TempDir;

// A fixed number, because the script looks for exactly this entry under its own /proc/$$/fd.
constexpr int kLeakedFd = 57;

// An installed app of our own: a script that records what it was started with, then ends.
class AppLaunch : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = temp_ / "opt/kestrano/kestrano";
    std::filesystem::create_directories(app_.parent_path());
    std::filesystem::create_directories(temp_ / "home");
    // The script writes to a .tmp name and renames it at the end. The reader polls for the final
    // name, so it never sees a half-written record.
    const std::string record = (temp_ / "record").native();
    // The two output links are read before the braces, because inside them the shell's output is
    // already the record file. `$$` names the script's shell; the readlink process itself has a
    // pipe as its output. Field 5 of stat is the process group, and cutting at spaces works
    // because the command name has none.
    std::ofstream(app_) << "#!/bin/sh\n"
                        << "out=$(readlink /proc/$$/fd/1) err=$(readlink /proc/$$/fd/2)\n"
                        << "{\n"
                        << "  echo \"pid=$$\"\n"
                        << "  echo \"pgid=$(cut -d' ' -f5 /proc/$$/stat)\"\n"
                        << "  echo \"cwd=$(pwd -P)\"\n"
                        << "  echo \"args=$#\"\n"
                        << "  echo \"stdin=$(readlink /proc/$$/fd/0)\"\n"
                        << "  echo \"stdout=$out\"\n"
                        << "  echo \"stderr=$err\"\n"
                        << "  [ -e /proc/$$/fd/" << kLeakedFd << " ] && echo leaked=yes\n"
                        << "  env | grep -E '^(XDG_ACTIVATION_TOKEN|DESKTOP_STARTUP_ID)='\n"
                        << "} > '" << record << ".tmp'\n"
                        << "mv '" << record << ".tmp' '" << record << "'\n";
    // The stream above is a temporary and closes at the end of its statement. A file still open
    // for writing could not be executed.
    std::filesystem::permissions(app_, std::filesystem::perms::owner_all);
    setenv("HOME", (temp_ / "home").c_str(), 1);
    // A descriptor the installer holds without close-on-exec, like a lock file would be.
    dup2(open("/dev/null", O_RDONLY), kLeakedFd);
  }
  // The launched app is a child of this process, which nothing else waits for: reap it, so that no
  // zombie is left for later tests in the same process that count their children.
  void TearDown() override {
    close(kLeakedFd);
    for (const pid_t pid : launched_) waitpid(pid, nullptr, 0);
  }

  // The app's record as key=value pairs; empty when it did not run within `patience`.
  std::map<std::string, std::string> record(std::chrono::milliseconds patience = std::chrono::seconds(10)) {
    // This is the only place that learns the app's pid, so a test that starts the app has to call
    // it, or TearDown has nothing to reap. When no start is expected, the full patience passes
    // before the empty answer.
    const auto path = temp_ / "record";
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!std::filesystem::exists(path) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::map<std::string, std::string> values;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
      // Only the first '=' splits the line, so values may contain further ones.
      const auto equals = line.find('=');
      if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    if (values.count("pid") != 0) launched_.insert(static_cast<pid_t>(std::stol(values["pid"])));
    return values;
  }

  TempDir temp_;
  std::filesystem::path app_;
  std::set<pid_t> launched_;
};

TEST_F(AppLaunch, WithATokenTheAppGetsItUnderBothNamesInItsOwnGroup) {
  pending_launch().set(app_);
  launch_installed_app("token-123");
  EXPECT_FALSE(pending_launch().peek().has_value());
  auto values = record();
  // Looking up a missing key yields an empty string, so on an empty record the comparison of pgid
  // with pid would pass.
  ASSERT_FALSE(values.empty());
  EXPECT_EQ(values["XDG_ACTIVATION_TOKEN"], "token-123");
  EXPECT_EQ(values["DESKTOP_STARTUP_ID"], "token-123");
  // Equal numbers make the app the leader of its own group, so a signal sent to the installer's
  // group, such as Ctrl+C in a terminal, does not reach it.
  EXPECT_EQ(values["pgid"], values["pid"]);
  EXPECT_NE(values["pgid"], std::to_string(getpgrp()));
  // `pwd -P` prints the path with links resolved, so the expected path is resolved too.
  EXPECT_EQ(values["cwd"], std::filesystem::canonical(temp_ / "home").native());
  EXPECT_EQ(values["args"], "0");
  EXPECT_EQ(values["stdin"], "/dev/null");
  EXPECT_EQ(values["stdout"], "/dev/null");
  EXPECT_EQ(values["stderr"], "/dev/null");
  EXPECT_EQ(values.count("leaked"), 0u);
}

TEST_F(AppLaunch, WithoutATokenBothVariablesAreRemoved) {
  // Both are set in the installer's own environment, so the test shows that they are removed and
  // not merely left unset.
  setenv("XDG_ACTIVATION_TOKEN", "installer-own", 1);
  setenv("DESKTOP_STARTUP_ID", "installer-own", 1);
  pending_launch().set(app_);
  launch_installed_app(std::nullopt);
  auto values = record();
  ASSERT_FALSE(values.empty());
  EXPECT_EQ(values.count("XDG_ACTIVATION_TOKEN"), 0u);
  EXPECT_EQ(values.count("DESKTOP_STARTUP_ID"), 0u);
}

TEST_F(AppLaunch, AHomeThatIsNoFolderStartsTheAppInTheRoot) {
  std::ofstream(temp_ / "home-file") << "x";
  setenv("HOME", (temp_ / "home-file").c_str(), 1);
  pending_launch().set(app_);
  launch_installed_app(std::nullopt);
  // Had the app not run, the lookup would give an empty string, so this also proves the start.
  EXPECT_EQ(record()["cwd"], "/");
}

// A token alone starts nothing, and a successful launch uses up the path, so a second call finds
// nothing pending.
TEST_F(AppLaunch, OnlyTheFirstCallWithAPendingPathStartsAnything) {
  EXPECT_EQ(launch_installed_app("token-without-path"), LaunchOutcome::NothingPending);
  EXPECT_TRUE(record(std::chrono::milliseconds(300)).empty());

  pending_launch().set(app_);
  EXPECT_EQ(launch_installed_app(std::nullopt), LaunchOutcome::Started);
  ASSERT_FALSE(record().empty());
  // The old record has to go, or the check below would take it for a second start.
  std::filesystem::remove(temp_ / "record");
  EXPECT_EQ(launch_installed_app(std::nullopt), LaunchOutcome::NothingPending);
  EXPECT_TRUE(record(std::chrono::milliseconds(500)).empty());
}

TEST_F(AppLaunch, AMissingExecutableStartsNothingAndEmptiesTheRecord) {
  std::filesystem::remove(app_);
  pending_launch().set(app_);
  EXPECT_EQ(launch_installed_app("token"), LaunchOutcome::NotStarted);
  // The path is used up by a failed start as well, so a later call does not try again.
  EXPECT_FALSE(pending_launch().peek().has_value());
  EXPECT_TRUE(record(std::chrono::milliseconds(300)).empty());
}

// Waking without a handle does nothing, and a second handle is refused. Each of the 8 calls from
// separate threads reaches the first handle, without merging and before `wake_ui` returns, as the
// count is complete once the threads are joined.
TEST(UiWaker, WakesOnlyOnceSetAndKeepsTheFirstHandle) {
  wake_ui();  // no loop yet: nothing happens
  EXPECT_FALSE(ui_waker().is_set());

  std::atomic<int> wakes{0};
  EXPECT_TRUE(ui_waker().set([&] { wakes.fetch_add(1); }));
  EXPECT_FALSE(ui_waker().set([] { ADD_FAILURE() << "second handle used"; }));
  std::vector<std::thread> workers;
  for (int i = 0; i < 8; ++i) workers.emplace_back([] { wake_ui(); });
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(wakes.load(), 8);
}

}  // namespace
}  // namespace kestrano
