// Jobs started from the screens, run for real in a sandbox: the worker thread, its wake-up, and
// what joining it gives back.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "setup/ui/app/app.hpp"
#include "tests/setup/ui/app/app_fixture.hpp"

namespace kestrano {
namespace {

using test::ChildProcess;
using test::TempDir;
using testing::make_test_app;
using testing::WakeCounter;

// Waits for the job's one wake-up, then joins its worker as the event handler does.
JobResult finish_job(App& app, int wakes_before) {
  // wakes_before must be read before the job starts. A quick worker may wake the window before
  // this line runs, and a count read too late would already include that wake-up, leaving the wait
  // to run into its 60 seconds.
  EXPECT_TRUE(WakeCounter::installed().wait_past(wakes_before, std::chrono::seconds(60)));
  // The job is moved out and app.job emptied before the join, so the App no longer counts as
  // having one.
  RunningJob job = std::move(*app.job);
  app.job.reset();
  std::optional<JobResult> result = job.worker.join();
  EXPECT_TRUE(result.has_value());
  return result ? std::move(*result) : JobResult(tl::unexpected(JobError::io("worker failed")));
}

// Adds a file in a subfolder next to the program, so an uninstall has a tree to remove and not
// just one file.
void put_installed_app(const InstallLayout& layout) {
  test::copy_program("/bin/sleep", layout.install_dir / "kestrano");
  std::filesystem::create_directories(layout.install_dir / "lib");
  std::ofstream(layout.install_dir / "lib/data.bin") << "data";
}

TEST(UninstallStartTest, UninstallRunsOnAWorkerThatReportsBack) {
  TempDir temp;
  const Instant now = std::chrono::steady_clock::now();
  App app = make_test_app(SetupMode::Uninstall, temp.path(), now);
  put_installed_app(app.layout);
  app.displayed_progress = 0.7f;
  const int wakes = WakeCounter::installed().count();

  EXPECT_TRUE(perform_action(app, Action::uninstall, now).empty());
  ASSERT_TRUE(app.job);
  EXPECT_EQ(app.screen, Screen::progress);
  EXPECT_EQ(app.previous_screen, Screen::uninstall_confirm);
  // It was 0.7 before the action, so this shows that a new job starts the bar over.
  EXPECT_EQ(app.displayed_progress, 0.0f);
  EXPECT_EQ(app.last_frame, now);
  EXPECT_TRUE(tween_running(app.screen_tween, now));
  // A second owner of the flag is kept because finish_job takes the job out of the App, and the
  // flag is read once more at the end.
  const std::shared_ptr<CancelFlag> cancel = app.job->cancel;

  const JobResult result = finish_job(app, wakes);
  ASSERT_TRUE(result.has_value()) << static_cast<int>(result.error().kind) << " " << result.error().text;
  EXPECT_EQ(*result, "");
  EXPECT_FALSE(std::filesystem::exists(app.layout.install_dir));
  EXPECT_FALSE(cancel->is_set());
}

TEST(UninstallStartTest, CloseAndUninstallEndsTheRunningAppFirst) {
  TempDir temp;
  const Instant now = std::chrono::steady_clock::now();
  App app = make_test_app(SetupMode::Uninstall, temp.path(), now, /*reduce_motion=*/true);
  put_installed_app(app.layout);
  ChildProcess running = ChildProcess::start({(app.layout.install_dir / "kestrano").string(), "60"});
  ASSERT_TRUE(running.wait_for_exe_in(app.layout.install_dir));

  EXPECT_TRUE(on_key(app, kKeyEnter, now).empty());  // "Uninstall"
  EXPECT_EQ(app.screen, Screen::app_running);
  EXPECT_FALSE(app.job);

  // Read after the first Enter, which only asks and starts no job, and before the second, which
  // starts the worker.
  const int wakes = WakeCounter::installed().count();
  EXPECT_TRUE(on_key(app, kKeyEnter, now).empty());  // "Close and uninstall"
  EXPECT_EQ(app.screen, Screen::progress);
  EXPECT_FALSE(tween_running(app.screen_tween, now));  // no transition without animations
  const JobResult result = finish_job(app, wakes);
  ASSERT_TRUE(result.has_value()) << result.error().text;
  // Being ended by SIGTERM proves that the uninstall stopped the process; a sleep that simply ran
  // out would have exited normally.
  const int status = running.wait();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_FALSE(std::filesystem::exists(app.layout.install_dir));
}

}  // namespace
}  // namespace kestrano
