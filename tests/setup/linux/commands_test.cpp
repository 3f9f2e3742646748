/*
 * Runs real programs and checks how they ended, what they printed, which pid they had and that no
 * child process is left over. The parameterized suite passes each way of waiting to
 * detail::run_command, the RunCommandOnce tests use the overload without that choice, and
 * FakeTools puts scripts in place of the desktop tools to see what the helpers built on top ask
 * for and accept. The leftover check looks at every child of the test process, so a test that
 * leaves one behind also breaks the tests that run after it.
 */
#include "setup/linux/commands.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "tests/setup/linux/sys_test_support.hpp"

namespace kestrano {
namespace detail {
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ChildWait; elsewhere failure messages would show the bare value instead of a name.
void PrintTo(ChildWait wait, std::ostream* out) {
  *out << (wait == ChildWait::ProcessFd ? "ProcessFd" : "WaitPid");
}
}  // namespace detail
namespace {

using detail::ChildWait;
using test::TempDir;
using testing::EnvGuard;
using testing::write_script;
using Clock = std::chrono::steady_clock;

// No child of this process is left, neither running nor as a zombie.
void expect_no_children() {
  int status;
  // Cleared so that an ECHILD left by an earlier call cannot satisfy the check below.
  errno = 0;
  // With WNOHANG the call returns 0 while a child still runs and a pid when it collects a zombie;
  // -1 with ECHILD remains for the case of no children.
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

class RunCommand : public ::testing::TestWithParam<ChildWait> {};

// The lambda supplies the last part of the test name, as in
// BothWaits/RunCommand.NullStdoutDiscardsOutput/WaitPid; GoogleTest accepts letters, digits and
// underscores there.
INSTANTIATE_TEST_SUITE_P(BothWaits, RunCommand, ::testing::Values(ChildWait::ProcessFd, ChildWait::WaitPid),
                         [](const auto& info) {
                           return info.param == ChildWait::ProcessFd ? "ProcessFd" : "WaitPid";
                         });

TEST_P(RunCommand, OutcomeAndOutputOfRealPrograms) {
  struct Case {
    const char* script;
    CommandResult::Outcome outcome;
    const char* output;
  };
  using O = CommandResult::Outcome;
  // Output printed before a failing exit is kept, and death by a signal counts as Failed just like
  // a non-zero exit code.
  const Case cases[] = {
      {"true", O::Succeeded, ""},
      {"false", O::Failed, ""},
      {"printf 'abc'", O::Succeeded, "abc"},
      {"echo printed; exit 1", O::Failed, "printed\n"},
      {"exit 3", O::Failed, ""},
      {"kill -KILL $$", O::Failed, ""},
      // Standard input is the null device: cat ends at once instead of waiting.
      {"cat; echo end", O::Succeeded, "end\n"},
      // Standard error goes to the null device, never into the answer.
      {"echo to-error >&2; echo to-out", O::Succeeded, "to-out\n"},
  };
  for (const Case& c : cases) {
    const CommandResult result =
        detail::run_command("sh", {"-c", c.script}, StdoutMode::Piped, std::chrono::seconds(10), GetParam());
    EXPECT_EQ(result.outcome, c.outcome) << c.script;
    EXPECT_EQ(result.output, c.output) << c.script;
    EXPECT_FALSE(result.output_failed) << c.script;
    // A program that started has a real pid even when it failed; -1 is kept for one that never
    // started.
    EXPECT_GT(result.pid, 0) << c.script;
    expect_no_children();
  }
}

TEST_P(RunCommand, NullStdoutDiscardsOutput) {
  const CommandResult result = detail::run_command("sh", {"-c", "echo hidden"}, StdoutMode::Null,
                                                   std::chrono::seconds(10), GetParam());
  EXPECT_TRUE(result.succeeded());
  EXPECT_EQ(result.output, "");
}

TEST_P(RunCommand, HangingProgramIsKilledAtTheDeadlineAndReaped) {
  const auto started = Clock::now();
  const CommandResult result =
      detail::run_command("sleep", {"100"}, StdoutMode::Null, std::chrono::seconds(1), GetParam());
  const auto elapsed = Clock::now() - started;
  EXPECT_EQ(result.outcome, CommandResult::Outcome::Failed);
  // Must stop the test here: with a pid of -1 or 0 the kill below would address many processes or
  // the own group instead of one child.
  ASSERT_GT(result.pid, 0);
  EXPECT_GE(elapsed, std::chrono::seconds(1));
  // Far below the 100 s the program wanted: it was killed, not waited out.
  EXPECT_LT(elapsed, std::chrono::seconds(60));
  errno = 0;
  // Signal 0 sends nothing and just looks the pid up. A zombie would still be found, so ESRCH
  // shows that the child was reaped and not merely killed.
  EXPECT_EQ(::kill(result.pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  expect_no_children();
}

TEST_P(RunCommand, AnswerLargerThanThePipeBufferDoesNotBlockTheProgram) {
  // A pipe holds 64 KiB by default on Linux, so head can finish its 1,000,000 bytes only if they
  // are read while it runs. The zero bytes also show that the output is not cut at a NUL.
  const CommandResult result = detail::run_command("head", {"-c", "1000000", "/dev/zero"}, StdoutMode::Piped,
                                                   std::chrono::seconds(30), GetParam());
  EXPECT_TRUE(result.succeeded());
  EXPECT_EQ(result.output, std::string(1000000, '\0'));
}

TEST_P(RunCommand, DescendantHoldingThePipeIsNotWaitedFor) {
  // The background sleep inherits the pipe and keeps it open after the shell has exited.
  const CommandResult result = detail::run_command("sh", {"-c", "sleep 60 & echo $!"}, StdoutMode::Piped,
                                                   std::chrono::seconds(30), GetParam());
  // Without output there would be no number, and std::stol below would throw.
  ASSERT_TRUE(result.succeeded());
  // The shell prints the pid of its background job; std::stol stops at the newline after it.
  const pid_t sleeper = static_cast<pid_t>(std::stol(result.output));
  // Still running: the call came back without waiting for the pipe's end.
  EXPECT_EQ(::kill(sleeper, SIGKILL), 0);
}

TEST_P(RunCommand, ProgramThatCannotBeStartedFailsWithoutAChild) {
  TempDir dir;
  testing::write_text(dir / "not-executable", "#!/bin/sh\nexit 0\n");
  // A bare name that PATH does not hold, a file without execute permission, a path that does not
  // exist and an empty name: each must end the same way, with no pid to report.
  for (const std::string& program : {std::string("kestrano-no-such-tool"), (dir / "not-executable").string(),
                                     (dir / "missing").string(), std::string("")}) {
    const CommandResult result =
        detail::run_command(program, {}, StdoutMode::Piped, std::chrono::seconds(10), GetParam());
    EXPECT_EQ(result.outcome, CommandResult::Outcome::Failed) << program;
    EXPECT_EQ(result.pid, -1) << program;
    expect_no_children();
  }
}

TEST(SpawnChild, FailedExecComesBackAsItsErrno) {
  TempDir dir;
  testing::write_text(dir / "not-executable", "#!/bin/sh\nexit 0\n");
  EnvGuard env;
  // One folder of PATH holds the file without execute permission: the search reports that
  // rather than "not found", as an exec by PATH does.
  env.set("PATH", dir.path().string() + ":/usr/bin:/bin");
  struct Case {
    std::string program;
    int error;
  };
  // Names with a slash are taken as they are, the others are searched in PATH. A folder cannot be
  // executed and gives EACCES, as the file without permission does.
  const Case cases[] = {
      {"kestrano-no-such-tool", ENOENT},
      {(dir / "missing").string(), ENOENT},
      {(dir / "not-executable").string(), EACCES},
      {"not-executable", EACCES},
      {dir.path().string(), EACCES},
  };
  for (const Case& c : cases) {
    // The failed exec has to be known when spawn_child returns, and nothing may be left to reap by
    // then.
    auto child = detail::spawn_child(c.program, {}, StdoutMode::Null, ChildWait::ProcessFd);
    ASSERT_FALSE(child.has_value()) << c.program;
    EXPECT_EQ(child.error(), IoError::os(c.error)) << c.program;
    expect_no_children();
  }
}

TEST(RunCommandOnce, ChildSeesTheInstallersEnvironmentAndArgumentsUnchanged) {
  EnvGuard env;
  env.set("KESTRANO_SETUP_PROBE", "значение с пробелом");
  // The word after the script becomes $0 of the inner shell, so "a b" arrives as $1 and "$x*" as
  // $2. No shell reads the arguments on the way, which is why the space, the dollar and the star
  // survive.
  const CommandResult result = run_command(
      "sh", {"-c", "printf '%s|%s|%s' \"$KESTRANO_SETUP_PROBE\" \"$1\" \"$2\"", "sh", "a b", "$x*"},
      StdoutMode::Piped, std::chrono::seconds(10));
  EXPECT_TRUE(result.succeeded());
  EXPECT_EQ(result.output, "значение с пробелом|a b|$x*");
}

TEST(RunCommandOnce, WorksWhenTheInstallerHasNoStandardDescriptors) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The forked copy has no output to report through, so its verdict is its exit code; _exit keeps
  // it from going on with the test run or flushing buffers copied from the parent.
  if (pid == 0) {
    ::close(0);
    ::close(1);
    ::close(2);
    // New descriptors take the lowest free numbers, here 0 to 2, the very ones the program's own
    // streams must occupy. The shell's read fails at the end of the empty input, which adds "
    // stdin-empty" to the answer.
    const CommandResult result =
        run_command("sh", {"-c", "printf answer; read x || printf ' stdin-empty'; echo e >&2"},
                    StdoutMode::Piped, std::chrono::seconds(10));
    ::_exit(result.succeeded() && result.output == "answer stdin-empty" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // WEXITSTATUS means something only after a normal exit, so a crash of the forked copy is ruled
  // out first.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(RunCommandOnce, NoTimeOutWaitsForTheEnd) {
  const CommandResult result =
      run_command("sh", {"-c", "sleep 1; echo late"}, StdoutMode::Piped, std::nullopt);
  EXPECT_TRUE(result.succeeded());
  EXPECT_EQ(result.output, "late\n");
}

// Desktop tools replaced by scripts in a PATH that holds nothing else.
class FakeTools : public ::testing::Test {
 protected:
  void SetUp() override { env_.set("PATH", tools_.path().string()); }
  // Table tests call this again under the same name and count on the new body replacing the old
  // one.
  void tool(const std::string& name, const std::string& body) {
    // The tools' own helpers (sleep, basename) come from the system.
    write_script(tools_ / name, "PATH=/usr/bin:/bin\n" + body);
  }
  TempDir tools_;
  // Kept apart from tools_ so that nothing written here can be found through PATH.
  TempDir scratch_;
  EnvGuard env_;
};

TEST_F(FakeTools, GsettingsAnswers) {
  struct Case {
    const char* body;
    std::optional<std::string> answer;
  };
  // White space around the answer goes, Unicode spaces included, while the quotes stay: "
  // 'default'\n" becomes "'default'". Blank output, bytes that are not UTF-8 and any unsuccessful
  // end give no answer, even when usable text was printed first.
  const Case cases[] = {
      {R"(printf " 'default'\n")", "'default'"},
      {R"(printf "'prefer-dark'")", "'prefer-dark'"},
      {R"(printf '\342\200\203true\r\n')", "true"},  // U+2003 em space, CR LF
      {R"(printf '  \n\t\n')", std::nullopt},
      {"exit 0", std::nullopt},
      {R"(printf '\377\n')", std::nullopt},
      {R"(echo "'prefer-dark'"; exit 1)", std::nullopt},
      {"kill -KILL $$", std::nullopt},
  };
  for (const Case& c : cases) {
    tool("gsettings", c.body);
    EXPECT_EQ(query_gsettings("color-scheme"), c.answer) << c.body;
  }
}

TEST_F(FakeTools, GsettingsIsAskedForTheInterfaceKey) {
  // The shell's printf repeats its format for each argument, so the bars show where one argument
  // ends and the next begins.
  tool("gsettings", R"(printf '%s|' "$@")");
  EXPECT_EQ(query_gsettings("enable-animations"), "get|org.gnome.desktop.interface|enable-animations|");
}

TEST_F(FakeTools, GsettingsMissingGivesNothing) {
  EXPECT_EQ(query_gsettings("color-scheme"), std::nullopt);
  expect_no_children();
}

TEST_F(FakeTools, LargeGsettingsAnswerIsRead) {
  // Far more than a pipe holds; the tool can only finish when the answer is read while it runs.
  tool("gsettings", "head -c 300000 /dev/zero | tr '\\0' x");
  EXPECT_EQ(query_gsettings("gtk-theme"), std::string(300000, 'x'));
}

TEST_F(FakeTools, HangingGsettingsIsKilledAfterTwoSeconds) {
  // The exec turns the shell into sleep itself, so killing the tool's process leaves no separate
  // sleep behind.
  tool("gsettings", "exec sleep 100");
  const auto started = Clock::now();
  EXPECT_EQ(query_gsettings("color-scheme"), std::nullopt);
  const auto elapsed = Clock::now() - started;
  EXPECT_GE(elapsed, std::chrono::seconds(2));
  EXPECT_LT(elapsed, std::chrono::seconds(60));
  expect_no_children();
}

TEST_F(FakeTools, DesktopToolsGetTheirArgumentsAsBytes) {
  const std::filesystem::path log = scratch_ / "calls";
  for (const char* name : {"xdg-mime", "update-desktop-database", "gio"})
    tool(name, "printf '%s' \"$(basename \"$0\")\" >> '" + log.string() +
                   "'; for a in \"$@\"; do printf '|%s' \"$a\" >> '" + log.string() + "'; done; echo >> '" +
                   log.string() + "'");
  // A path that is not UTF-8 and holds a space goes through unchanged.
  const std::filesystem::path odd = "/home/ann/Рабочий стол/\xff.desktop";
  set_default_url_handler();
  update_desktop_database("/home/ann/.local/share/applications");
  mark_desktop_file_trusted(odd);
  // Read straight after the three calls, so each must have waited for its tool to end; the lines
  // stand in call order, the tool's name first and a bar before each argument.
  EXPECT_EQ(testing::read_text(log),
            "xdg-mime|default|kestrano.desktop|x-scheme-handler/kestrano\n"
            "update-desktop-database|-q|/home/ann/.local/share/applications\n"
            "gio|set|" +
                odd.string() + "|metadata::trusted|true\n");
}

// These helpers give the caller nothing to check, so the test is that they return normally and
// leave no child, first with no tools in PATH at all and then with a gio that fails.
TEST_F(FakeTools, MissingOrFailingDesktopToolsChangeNothing) {
  set_default_url_handler();
  update_desktop_database(scratch_.path());
  mark_desktop_file_trusted(scratch_ / "kestrano.desktop");
  tool("gio", "exit 1");
  mark_desktop_file_trusted(scratch_ / "kestrano.desktop");
  expect_no_children();
}

}  // namespace
}  // namespace kestrano
