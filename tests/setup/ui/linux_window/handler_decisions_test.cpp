/*
 * Checks the handler's decisions as plain functions of the app's state and a given time, with no
 * window, display or event loop. Times are offsets from one fixed start, so exact limits can be
 * tested without sleeping. decide_wait() and cursor_change() also write to the app: the first
 * keeps next_wake, the second pointer_cursor. Successive calls in a test therefore build on each
 * other, and their order matters.
 */
#include "setup/ui/linux_window/handler_decisions.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "tests/setup/ui/app/app_fixture.hpp"

namespace kestrano {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

class HandlerDecisions : public ::testing::Test {
 protected:
  // Members are initialised in the order of their declaration, so root_ and t0_ must stay above
  // app_, whose construction uses both.
  HandlerDecisions() : app_(testing::make_test_app(SetupMode::Install, root_.path(), t0_)) {}

  // The state right after the intro, with nothing moving.
  Instant after_intro() const { return t0_ + 2s; }

  TempDir root_;
  Instant t0_ = std::chrono::steady_clock::now();
  App app_;
};

// The intro alone makes frames due for the first 1250 ms, with the end excluded: 1249 ms still
// counts, 1250 ms does not. The cases are then tried at 2 s, so that only their own change can
// make a frame due.
TEST_F(HandlerDecisions, FrameDueWhileAnythingMoves) {
  const Instant idle = after_intro();
  EXPECT_TRUE(frame_due(app_, t0_));
  EXPECT_TRUE(frame_due(app_, t0_ + 1249ms));
  EXPECT_FALSE(frame_due(app_, t0_ + 1250ms));
  EXPECT_TRUE(frame_due(app_, t0_ - 1ms)) << "a clock reading before the window's creation";
  EXPECT_FALSE(frame_due(app_, idle));

  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas below capture nothing; what they need
    // comes in as arguments.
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
    // A new app for each case keeps the movement started by one from making a frame due in the
    // next.
    App app = testing::make_test_app(SetupMode::Install, root_.path(), t0_);
    c.change(app, idle);
    EXPECT_TRUE(frame_due(app, idle)) << c.what;
    // A job and an unfinished progress bar do not end through the passing of time, so they are
    // left out. The tweens last 340 ms at most and are long over after 10 s.
    if (!app.job && app.screen != Screen::progress) {
      EXPECT_FALSE(frame_due(app, idle + 10s)) << c.what << " once it has settled";
    }
  }

  app_.screen = Screen::progress;
  // The bar counts as settled from 0.999 on, while 0.9989 in the table above still asks for
  // frames.
  app_.displayed_progress = 0.999f;
  EXPECT_FALSE(frame_due(app_, idle)) << "a settled progress bar";
  app_.screen = Screen::done;
  app_.displayed_progress = 0.5f;
  EXPECT_FALSE(frame_due(app_, idle)) << "the progress value counts only on the progress screen";
}

TEST_F(HandlerDecisions, WaitKeepsTheFrameDeadlineAcrossEvents) {
  // Frames are 15 ms apart: a wait decided at t0_ ends at t0_ + 15 ms, and the deadline is
  // remembered in next_wake.
  const WaitDecision first = decide_wait(app_, WindowPresence::present, t0_);
  EXPECT_EQ(first.action, WaitAction::WaitUntil);
  EXPECT_EQ(first.until, t0_ + 15ms);
  ASSERT_TRUE(app_.next_wake);

  // An event 5 ms later does not push the frame back.
  const WaitDecision between = decide_wait(app_, WindowPresence::present, t0_ + 5ms);
  EXPECT_EQ(between.action, WaitAction::WaitUntil);
  EXPECT_EQ(between.until, t0_ + 15ms);

  // The deadline's pass clears next_wake; the next wait schedules a fresh one.
  app_.next_wake.reset();
  // With next_wake empty the 15 ms count from the current time, 16 + 15 = 31, and not from the old
  // deadline, which would give 30.
  EXPECT_EQ(decide_wait(app_, WindowPresence::present, t0_ + 16ms).until, t0_ + 31ms);

  // Once nothing moves, the loop sleeps until the next event.
  const WaitDecision idle = decide_wait(app_, WindowPresence::present, after_intro());
  EXPECT_EQ(idle.action, WaitAction::WaitForEvent);
  EXPECT_FALSE(app_.next_wake);
}

TEST_F(HandlerDecisions, NoWindowSchedulesNothing) {
  // A wake-up left over from when there was a window. It must be dropped even though the intro,
  // still running at t0_, would call for frames.
  app_.next_wake = t0_ + 3ms;
  const WaitDecision decision = decide_wait(app_, WindowPresence::absent, t0_);
  EXPECT_EQ(decision.action, WaitAction::WaitForEvent);
  EXPECT_FALSE(app_.next_wake);
}

TEST_F(HandlerDecisions, PendingCloseWaitsForItsDeadlineOnly) {
  app_.close_deadline = t0_ + 500ms;
  app_.next_wake.reset();
  // At 100 ms the intro is still running, yet the answer is the close deadline at 500 ms and not a
  // frame at 115 ms: a pending close takes precedence.
  const WaitDecision waiting = decide_wait(app_, WindowPresence::present, t0_ + 100ms);
  EXPECT_EQ(waiting.action, WaitAction::WaitUntil);
  EXPECT_EQ(waiting.until, t0_ + 500ms);
  EXPECT_FALSE(app_.next_wake) << "no frame is scheduled while the token is awaited";
  // The limit is inclusive: at exactly 500 ms the close is finished. The next line shows that this
  // does not depend on a window being there.
  EXPECT_EQ(decide_wait(app_, WindowPresence::present, t0_ + 500ms).action, WaitAction::FinishClose);
  EXPECT_EQ(decide_wait(app_, WindowPresence::absent, t0_ + 2s).action, WaitAction::FinishClose);
}

// The result is a change, not a state: true asks for the hand, false for the normal cursor, and an
// empty result means the cursor can stay. pointer_cursor remembers what was last decided, so
// repeated moves over one target ask for nothing.
TEST_F(HandlerDecisions, CursorFollowsTargets) {
  app_.pointer = {570.0f, 10.0f};  // the close button
  EXPECT_EQ(cursor_change(app_), true);
  EXPECT_TRUE(app_.pointer_cursor);
  EXPECT_EQ(cursor_change(app_), std::nullopt) << "the hand is shown already";
  app_.pointer = {200.0f, 10.0f};  // the title bar's drag area has no target
  EXPECT_EQ(cursor_change(app_), false);
  // Outside the window there is no target, just as in the drag area before it, so nothing changes.
  app_.pointer = {-1.0f, -1.0f};
  EXPECT_EQ(cursor_change(app_), std::nullopt);
  EXPECT_FALSE(app_.pointer_cursor);
}

// The region covers x from 0 up to but not including 508, and y up to but not including 32, in
// logical units.
TEST(Geometry, DragRegionAndPointer) {
  EXPECT_TRUE(in_drag_region({507.9f, 31.9f}));
  EXPECT_TRUE(in_drag_region({0.0f, 0.0f}));
  EXPECT_FALSE(in_drag_region({508.0f, 10.0f})) << "the minimise button";
  EXPECT_FALSE(in_drag_region({100.0f, 32.0f})) << "below the title bar";

  // Physical positions are divided by the scale and keep their fraction: 301 / 2 = 150.5, and
  // below 100 / 1.25 = 80.
  const PointerPosition p = logical_pointer(301.0, 150.0, 2.0f);
  EXPECT_FLOAT_EQ(p.x, 150.5f);
  EXPECT_FLOAT_EQ(p.y, 75.0f);
  EXPECT_FLOAT_EQ(logical_pointer(100.0, 0.0, 1.25f).x, 80.0f);
}

}  // namespace
}  // namespace kestrano
