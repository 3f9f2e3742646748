/*
 * Checks what the end of a job does to the window: error_texts turns each kind of JobError into a
 * title, a body and a retry offer, and finish_job takes a job's result and updates the App's
 * screen, texts and progress. The jobs are real workers running tiny bodies that return or throw
 * at once, so results pass through the same worker path as in use. finish_job returns the window
 * commands to carry out, which is how a close wish made during the job finally takes effect.
 */
#include "setup/ui/app/job_finish.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>

#include "setup/ui/app/job_start.hpp"
#include "setup/ui/app/texts.hpp"
#include "tests/setup/ui/app/app_fixture.hpp"

namespace kestrano {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

class JobFinish : public ::testing::Test {
 protected:
  JobFinish() : app_(testing::make_test_app(SetupMode::Install, root_.path(), t0_)) {}

  // The constructor builds app_ from the folder and the time, so both must be declared before it.
  TempDir root_;
  Instant t0_ = std::chrono::steady_clock::now();
  App app_;
};

TEST(ErrorTexts, EveryFailureKind) {
  struct Case {
    JobError error;
    const char* title;
    const char* body;
    bool retry;
  };
  const char* install = "Couldn't install Kestrano";
  // The missing space is rounded up to whole units of 1048576 bytes: one byte more than three of
  // them reads as 4 MB, so the user is not told to free too little. Retry is withheld where
  // another attempt would meet the same obstacle: no key, no release, or a system that is too old.
  const Case cases[] = {
      {JobError::no_space(3 * 1048576 + 1), install, "Not enough disk space: 4 MB more is needed.", true},
      {JobError::still_running(), install, "Kestrano didn't close. Close it yourself and try again.", true},
      {JobError::io("No space left on device (os error 28)"), install,
       "Couldn't write the files: No space left on device (os error 28)", true},
      {JobError::no_key(), install,
       "This installer was built without the release key, so it can't check the release. Ask for a new one.",
       false},
      {JobError::offline(), "Can't reach the server", "Check your internet connection and try again.", true},
      {JobError::no_release(), install, "There's no Kestrano release for this computer on the server yet.",
       false},
      {JobError::rejected("HTTP 403 forbidden"), install,
       "The downloaded release didn't pass the check: HTTP 403 forbidden", true},
      {JobError::old_system("2.38"), install,
       "This version of Kestrano needs a system with glibc 2.38 or later.", false},
  };
  // The expected strings are English, so in another language every row would fail; this stops the
  // test at the cause.
  ASSERT_EQ(current_language(), "en");
  for (const Case& c : cases) {
    const ErrorTexts texts = error_texts(c.error);
    EXPECT_EQ(texts.title, c.title) << c.body;
    EXPECT_EQ(texts.body, c.body);
    EXPECT_EQ(texts.retry_offered, c.retry) << c.body;
  }
}

// A finished worker thread that returned `result` (or threw), as the handler finds it.
RunningJob finished_job(std::function<JobResult()> body) {
  // Each job gets its own progress and cancel flag, and the body is moved into the worker. Callers
  // with a table pass a copy, so their rows stay usable.
  RunningJob job{std::make_shared<JobProgress>(), std::make_shared<CancelFlag>(),
                 start_job_worker(std::move(body))};
  return job;
}

TEST_F(JobFinish, JobEndShowsTheResult) {
  struct Case {
    const char* what;
    std::function<JobResult()> body;
    bool close_requested;
    Screen screen;
    WindowCommands commands;
  };
  // The close command has two sources: a close wish, whatever the result, or a cancelled job even
  // without one. A cancelled job also stays on the progress screen, as there is no result to show.
  const Case cases[] = {
      {"success", [] { return JobResult("2.4.1"); }, false, Screen::done, {}},
      {"success after a close wish",
       [] { return JobResult("2.4.1"); },
       true,
       Screen::done,
       {WindowCommand::close}},
      {"failure", [] { return JobResult(tl::unexpected(JobError::offline())); }, false, Screen::error, {}},
      {"failure after a close wish",
       [] { return JobResult(tl::unexpected(JobError::no_key())); },
       true,
       Screen::error,
       {WindowCommand::close}},
      {"cancelled",
       [] { return JobResult(tl::unexpected(JobError::cancelled())); },
       false,
       Screen::progress,
       {WindowCommand::close}},
  };
  for (const Case& c : cases) {
    App app = testing::make_test_app(SetupMode::Install, root_.path(), t0_);
    show_screen(app, Screen::progress, t0_);
    // Starting at 0.4 makes the final check count: the bar must be put at 1.0 for failures and
    // cancellation too.
    app.displayed_progress = 0.4f;
    app.close_requested = c.close_requested;
    app.retry_offered = true;
    const WindowCommands commands = finish_job(app, finished_job(c.body), t0_ + 1s);
    EXPECT_EQ(commands, c.commands) << c.what;
    EXPECT_EQ(app.screen, c.screen) << c.what;
    EXPECT_FLOAT_EQ(app.displayed_progress, 1.0f) << c.what;
  }
}

// The calls run one after another on the same App, so each step starts from the texts and the
// retry offer that the previous one left.
TEST_F(JobFinish, JobEndTexts) {
  show_screen(app_, Screen::progress, t0_);
  app_.installed_version = "1.0.0";
  EXPECT_TRUE(finish_job(app_, finished_job([] { return JobResult("2.4.1"); }), t0_).empty());
  EXPECT_EQ(app_.installed_version, "2.4.1");

  // Set to the opposite of what is expected, so that the check below passes only if finish_job
  // writes the value.
  app_.retry_offered = true;
  (void)finish_job(app_, finished_job([] { return JobResult(tl::unexpected(JobError::old_system("2.38"))); }),
                   t0_);
  EXPECT_EQ(app_.screen, Screen::error);
  EXPECT_FALSE(app_.retry_offered);
  EXPECT_EQ(app_.error_body, "This version of Kestrano needs a system with glibc 2.38 or later.");

  (void)finish_job(app_, finished_job([] { return JobResult(tl::unexpected(JobError::offline())); }), t0_);
  EXPECT_TRUE(app_.retry_offered);
  EXPECT_EQ(app_.error_title, "Can't reach the server");

  // A cancelled job changes neither the texts nor the retry offer.
  app_.retry_offered = false;
  (void)finish_job(app_, finished_job([] { return JobResult(tl::unexpected(JobError::cancelled())); }), t0_);
  EXPECT_FALSE(app_.retry_offered);
  EXPECT_EQ(app_.error_title, "Can't reach the server");
}

// An exception in the worker must not escape into the event handler. It ends as an ordinary write
// error with a retry offer, and the exception's own "boom" does not reach the user.
TEST_F(JobFinish, FailedWorkerCountsAsAnIoError) {
  show_screen(app_, Screen::progress, t0_);
  const WindowCommands commands =
      finish_job(app_, finished_job([]() -> JobResult { throw std::runtime_error("boom"); }), t0_);
  EXPECT_TRUE(commands.empty());
  EXPECT_EQ(app_.screen, Screen::error);
  EXPECT_TRUE(app_.retry_offered);
  EXPECT_EQ(app_.error_title, "Couldn't install Kestrano");
  EXPECT_EQ(app_.error_body, "Couldn't write the files: поток установки упал");
}

}  // namespace
}  // namespace kestrano
