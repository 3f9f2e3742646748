#include "setup/ui/linux_window/handler_decisions.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include "setup/ui/app/texts.hpp"
#include "tests/setup/ui/app/app_fixture.hpp"

namespace kestrano {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

class HandlerDecisions : public ::testing::Test {
 protected:
  HandlerDecisions() : app_(testing::make_test_app(SetupMode::Install, root_.path(), t0_)) {}

  // The state right after the intro, with nothing moving.
  Instant after_intro() const { return t0_ + 2s; }

  TempDir root_;
  Instant t0_ = std::chrono::steady_clock::now();
  App app_;
};

TEST_F(HandlerDecisions, FrameDueWhileAnythingMoves) {
  const Instant idle = after_intro();
  EXPECT_TRUE(frame_due(app_, t0_));
  EXPECT_TRUE(frame_due(app_, t0_ + 1249ms));
  EXPECT_FALSE(frame_due(app_, t0_ + 1250ms));
  EXPECT_TRUE(frame_due(app_, t0_ - 1ms)) << "a clock reading before the window's creation";
  EXPECT_FALSE(frame_due(app_, idle));

  struct Case {
    const char* what;
    void (*change)(App&, Instant);
  };
  const Case cases[] = {
      {"job", [](App& app, Instant) { (void)testing::record_job_at(app, JobPhase::Downloading); }},
      {"screen tween",
       [](App& app, Instant now) { tween_to(app.screen_tween, 0.5f, now, 340ms, EASE_SCREEN); }},
      {"second switch",
       [](App& app, Instant now) { tween_to(app.switch_tweens[1], 0.0f, now, 320ms, EASE_BACK); }},
      {"minimise hover", [](App& app, Instant now) { tween_to(app.minimise_hover, 1.0f, now, 160ms, EASE); }},
      {"close hover", [](App& app, Instant now) { tween_to(app.close_hover, 1.0f, now, 160ms, EASE); }},
      {"option hover", [](App& app, Instant now) { tween_to(app.option_hover, 1.0f, now, 160ms, EASE); }},
      {"button highlight",
       [](App& app, Instant now) {
         tween_to(tween_for(app.highlight_tweens, 0, 0, 0.0f, now), 1.0f, now, 250ms, EASE);
       }},
      {"button scale",
       [](App& app, Instant now) {
         tween_to(tween_for(app.scale_tweens, 0, 1, 1.0f, now), 0.96f, now, 120ms, EASE);
       }},
      {"progress bar short of its end",
       [](App& app, Instant) {
         app.screen = Screen::progress;
         app.displayed_progress = 0.9989f;
       }},
  };
  for (const Case& c : cases) {
    App app = testing::make_test_app(SetupMode::Install, root_.path(), t0_);
    c.change(app, idle);
    EXPECT_TRUE(frame_due(app, idle)) << c.what;
    if (!app.job && app.screen != Screen::progress) {
      EXPECT_FALSE(frame_due(app, idle + 10s)) << c.what << " once it has settled";
    }
  }

  app_.screen = Screen::progress;
  app_.displayed_progress = 0.999f;
  EXPECT_FALSE(frame_due(app_, idle)) << "a settled progress bar";
  app_.screen = Screen::done;
  app_.displayed_progress = 0.5f;
  EXPECT_FALSE(frame_due(app_, idle)) << "the progress value counts only on the progress screen";
}

TEST_F(HandlerDecisions, WaitKeepsTheFrameDeadlineAcrossEvents) {
  const WaitDecision first = decide_wait(app_, true, t0_);
  EXPECT_EQ(first.action, WaitAction::WaitUntil);
  EXPECT_EQ(first.until, t0_ + 15ms);
  ASSERT_TRUE(app_.next_wake);

  // An event 5 ms later does not push the frame back.
  const WaitDecision between = decide_wait(app_, true, t0_ + 5ms);
  EXPECT_EQ(between.action, WaitAction::WaitUntil);
  EXPECT_EQ(between.until, t0_ + 15ms);

  // The deadline's pass clears next_wake; the next wait schedules a fresh one.
  app_.next_wake.reset();
  EXPECT_EQ(decide_wait(app_, true, t0_ + 16ms).until, t0_ + 31ms);

  // Once nothing moves, the loop sleeps until the next event.
  const WaitDecision idle = decide_wait(app_, true, after_intro());
  EXPECT_EQ(idle.action, WaitAction::WaitForEvent);
  EXPECT_FALSE(app_.next_wake);
}

TEST_F(HandlerDecisions, NoWindowSchedulesNothing) {
  app_.next_wake = t0_ + 3ms;
  const WaitDecision decision = decide_wait(app_, false, t0_);
  EXPECT_EQ(decision.action, WaitAction::WaitForEvent);
  EXPECT_FALSE(app_.next_wake);
}

TEST_F(HandlerDecisions, PendingCloseWaitsForItsDeadlineOnly) {
  app_.close_deadline = t0_ + 500ms;
  app_.next_wake.reset();
  const WaitDecision waiting = decide_wait(app_, true, t0_ + 100ms);
  EXPECT_EQ(waiting.action, WaitAction::WaitUntil);
  EXPECT_EQ(waiting.until, t0_ + 500ms);
  EXPECT_FALSE(app_.next_wake) << "no frame is scheduled while the token is awaited";
  EXPECT_EQ(decide_wait(app_, true, t0_ + 500ms).action, WaitAction::FinishClose);
  EXPECT_EQ(decide_wait(app_, false, t0_ + 2s).action, WaitAction::FinishClose);
}

TEST(ErrorTexts, EveryFailureKind) {
  struct Case {
    JobError error;
    const char* title;
    const char* body;
    bool retry;
  };
  const char* install = "Couldn't install Kestrano";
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
  RunningJob job{std::make_shared<JobProgress>(), std::make_shared<CancelFlag>(),
                 start_job_worker(std::move(body))};
  return job;
}

TEST_F(HandlerDecisions, JobEndShowsTheResult) {
  struct Case {
    const char* what;
    std::function<JobResult()> body;
    bool close_requested;
    Screen screen;
    WindowCommands commands;
  };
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
    app.displayed_progress = 0.4f;
    app.close_requested = c.close_requested;
    app.retry_offered = true;
    const WindowCommands commands = finish_job(app, finished_job(c.body), t0_ + 1s);
    EXPECT_EQ(commands, c.commands) << c.what;
    EXPECT_EQ(app.screen, c.screen) << c.what;
    EXPECT_FLOAT_EQ(app.displayed_progress, 1.0f) << c.what;
  }
}

TEST_F(HandlerDecisions, JobEndTexts) {
  show_screen(app_, Screen::progress, t0_);
  app_.installed_version = "1.0.0";
  EXPECT_TRUE(finish_job(app_, finished_job([] { return JobResult("2.4.1"); }), t0_).empty());
  EXPECT_EQ(app_.installed_version, "2.4.1");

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

TEST_F(HandlerDecisions, FailedWorkerCountsAsAnIoError) {
  show_screen(app_, Screen::progress, t0_);
  const WindowCommands commands =
      finish_job(app_, finished_job([]() -> JobResult { throw std::runtime_error("boom"); }), t0_);
  EXPECT_TRUE(commands.empty());
  EXPECT_EQ(app_.screen, Screen::error);
  EXPECT_TRUE(app_.retry_offered);
  EXPECT_EQ(app_.error_title, "Couldn't install Kestrano");
  EXPECT_EQ(app_.error_body, "Couldn't write the files: поток установки упал");
}

TEST_F(HandlerDecisions, CursorFollowsTargets) {
  app_.pointer = {570.0f, 10.0f};  // the close button
  EXPECT_EQ(cursor_change(app_), true);
  EXPECT_TRUE(app_.pointer_cursor);
  EXPECT_EQ(cursor_change(app_), std::nullopt) << "the hand is shown already";
  app_.pointer = {200.0f, 10.0f};  // the title bar's drag area has no target
  EXPECT_EQ(cursor_change(app_), false);
  app_.pointer = {-1.0f, -1.0f};
  EXPECT_EQ(cursor_change(app_), std::nullopt);
  EXPECT_FALSE(app_.pointer_cursor);
}

TEST(Geometry, DragRegionAndPointer) {
  EXPECT_TRUE(in_drag_region({507.9f, 31.9f}));
  EXPECT_TRUE(in_drag_region({0.0f, 0.0f}));
  EXPECT_FALSE(in_drag_region({508.0f, 10.0f})) << "the minimise button";
  EXPECT_FALSE(in_drag_region({100.0f, 32.0f})) << "below the title bar";

  const PointerPosition p = logical_pointer(301.0, 150.0, 2.0f);
  EXPECT_FLOAT_EQ(p.x, 150.5f);
  EXPECT_FLOAT_EQ(p.y, 75.0f);
  EXPECT_FLOAT_EQ(logical_pointer(100.0, 0.0, 1.25f).x, 80.0f);
}

}  // namespace
}  // namespace kestrano
