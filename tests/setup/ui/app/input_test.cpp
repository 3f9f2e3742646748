/*
 * Drives the setup window's input handling with made-up points, keys and times, then checks the
 * App state, the tweens and the window commands that come back. A point becomes a target through
 * hit_test; set_hover and on_press retarget tweens, and on_release fires the action of the pressed
 * target. Keys and direct perform_action calls reach the same actions without a pointer. Time is
 * passed in as an argument, so tween starts can be compared exactly. The launch slot behind
 * pending_launch() is shared by the whole process, which is why the fixture empties it around each
 * test.
 */
#include "setup/ui/app/input.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

#include "setup/linux/launch.hpp"
#include "setup/ui/app/app.hpp"
#include "tests/setup/ui/app/app_fixture.hpp"

namespace kestrano {
namespace {

using std::chrono::milliseconds;
using test::TempDir;
using testing::make_test_app;
using testing::record_job_at;

// Points inside the welcome screen's targets.
constexpr float kButtonY = 380.0f;
// On the welcome screen the left button spans x 104 to 293 and the right one 307 to 496, both y
// 362 to 402, so these points lie well inside. Their midpoint, x 300, falls in the gap here but
// hits the single button of the progress screen.
constexpr float kLeftButtonX = 200.0f;   // "Cancel"
constexpr float kRightButtonX = 400.0f;  // "Install"

// Checks a tween field by field. The end values are compared with float tolerance because a start
// value is often computed by tween_value, while times must match exactly. Of the easing it
// compares the kind, x1 and y2.
void expect_tween(const Tween& tween, float from, float to, Instant start, milliseconds duration,
                  Easing easing) {
  EXPECT_FLOAT_EQ(tween.from, from);
  EXPECT_FLOAT_EQ(tween.to, to);
  EXPECT_EQ(tween.start, start);
  EXPECT_EQ(tween.duration, duration);
  EXPECT_EQ(tween.easing.kind, easing.kind);
  EXPECT_EQ(tween.easing.x1, easing.x1);
  EXPECT_EQ(tween.easing.y2, easing.y2);
}

// Gives each test a fresh install-mode App on the welcome screen, plus helpers to reach its
// tweens.
class InputTest : public ::testing::Test {
 protected:
  // The stored launch outlives the App, so a test that reaches "Done" could leave a path for the
  // next one. take() empties the slot; doing it in both constructor and destructor covers what ran
  // before and what runs after.
  InputTest() { (void)pending_launch().take(); }
  ~InputTest() override { (void)pending_launch().take(); }

  // The centre of the welcome screen's option row.
  float option_row_y() {
    // The row's place is taken from the layout of the screen now shown instead of being a
    // constant. The result is dereferenced without a check, so call this while that screen has an
    // option row.
    const ScreenLayout layout = layout_screen(app, screen_model(app, app.screen));
    return layout.option_row->rect.y + layout.option_row->rect.height / 2;
  }
  // Tweens are keyed by screen and button index, so button 1 of the welcome screen and button 1 of
  // another screen animate apart. The 1.0 is the resting scale; highlight() below passes 0.0, the
  // resting highlight. Both return references into the App's maps, so a fetched tween shows the
  // state after the latest call.
  Tween& scale(Screen screen, std::uint64_t i) {
    return tween_for(app.scale_tweens, static_cast<std::uint8_t>(screen), i, 1.0f, t0);
  }
  Tween& highlight(Screen screen, std::uint64_t i) {
    return tween_for(app.highlight_tweens, static_cast<std::uint8_t>(screen), i, 0.0f, t0);
  }

  // Members are initialised in the order they are declared. The App needs the folder and t0, so it
  // must stay last; it is then also destroyed before the folder is.
  TempDir temp;
  Instant t0 = std::chrono::steady_clock::now();
  // Both later times are shorter than the shortest tween checked here, the 120 ms press. A tween
  // begun at t0 is therefore still under way at t1 and t2, and a reversal has to start from the
  // middle.
  Instant t1 = t0 + milliseconds(40);
  Instant t2 = t0 + milliseconds(90);
  App app = make_test_app(SetupMode::Install, temp.path(), t0);
};

TEST_F(InputTest, HitTestFindsTitleBarButtonsAndScreenTargets) {
  const float row_y = option_row_y();
  struct Case {
    float x, y;
    std::optional<HitTarget> target;
  };
  // The points sit in pairs around the edges, because left and top edges belong to a target and
  // right and bottom edges do not. For example x 553.9 is still minimise and 554.0 is already
  // close, and y 401.9 hits a button while 402.0 misses it.
  const std::vector<Case> cases = {
      {507.9f, 0.0f, std::nullopt},
      {508.0f, 0.0f, HitTarget::minimise()},
      {553.9f, 31.9f, HitTarget::minimise()},
      {554.0f, 31.9f, HitTarget::close()},
      {599.9f, 10.0f, HitTarget::close()},
      {100.0f, 10.0f, std::nullopt},  // the rest of the bar drags the window
      {520.0f, 32.0f, std::nullopt},  // y 32 is below the bar
      {104.0f, 362.0f, HitTarget::button(0)},
      {292.9f, 401.9f, HitTarget::button(0)},
      {293.0f, kButtonY, std::nullopt},  // the gap between the two buttons
      {307.0f, kButtonY, HitTarget::button(1)},
      {496.0f, kButtonY, std::nullopt},  // right edges are outside
      {kLeftButtonX, 402.0f, std::nullopt},
      {103.9f, row_y, std::nullopt},
      {104.0f, row_y, HitTarget::option_row()},
      {495.9f, row_y, HitTarget::option_row()},
      {300.0f, 200.0f, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hit_test(app, c.x, c.y), c.target) << c.x << ", " << c.y;
  }
}

// While an install is closing the app or finishing, "Cancel" must be dead to hover, press and
// release alike, and must leave no close wish behind.
TEST_F(InputTest, ADisabledCancelIsNeverHit) {
  app.screen = Screen::progress;
  // The returned progress is the one the App's job reads. Changing its phase below is enough to
  // change the next hit test, with no call on the App in between.
  auto progress = record_job_at(app, JobPhase::Unpacking);
  EXPECT_EQ(hit_test(app, 300.0f, kButtonY), HitTarget::button(0));
  for (JobPhase phase : {JobPhase::Closing, JobPhase::Finishing}) {
    progress->phase = static_cast<std::uint8_t>(phase);
    EXPECT_EQ(hit_test(app, 300.0f, kButtonY), std::nullopt);
    // The press finds no target, so nothing is recorded as pressed and the release that follows
    // has nothing to fire.
    on_press(app, 300.0f, kButtonY, t0);
    EXPECT_EQ(app.pressed, std::nullopt);
    EXPECT_TRUE(on_release(app, 300.0f, kButtonY, t1).empty());
  }
  EXPECT_FALSE(app.close_requested);
}

// Entering a target starts its tweens towards the hovered values and leaving starts them back,
// both at the time passed in. A button has two tweens, highlight and scale, with different lengths
// and easings; the option row and the title bar buttons have one each.
TEST_F(InputTest, HoverAnimatesWhatThePointerEntersAndLeaves) {
  set_hover(app, HitTarget::button(1), t0);
  expect_tween(highlight(Screen::welcome, 1), 0.0f, 1.0f, t0, milliseconds(250), EASE);
  expect_tween(scale(Screen::welcome, 1), 1.0f, 1.045f, t0, milliseconds(350), EASE_BACK);
  // Moving within the same button restarts nothing.
  set_hover(app, HitTarget::button(1), t1);
  EXPECT_EQ(highlight(Screen::welcome, 1).start, t0);

  // One call does both halves of a move: the button left behind heads back to highlight 0 and
  // scale 1, and the row entered heads to 1, all from t1.
  set_hover(app, HitTarget::option_row(), t1);
  EXPECT_EQ(app.hover, HitTarget::option_row());
  EXPECT_FLOAT_EQ(highlight(Screen::welcome, 1).to, 0.0f);
  EXPECT_EQ(highlight(Screen::welcome, 1).duration, milliseconds(250));
  expect_tween(scale(Screen::welcome, 1), tween_value(scale(Screen::welcome, 1), t1), 1.0f, t1,
               milliseconds(350), EASE_BACK);
  expect_tween(app.option_hover, 0.0f, 1.0f, t1, milliseconds(160), EASE_OUT_CUBIC);

  // The row fades out more slowly than it fades in, 300 ms against 160 ms.
  set_hover(app, HitTarget::close(), t2);
  EXPECT_FLOAT_EQ(app.option_hover.to, 0.0f);
  EXPECT_EQ(app.option_hover.duration, milliseconds(300));
  expect_tween(app.close_hover, 0.0f, 1.0f, t2, milliseconds(160), EASE_OUT_CUBIC);

  set_hover(app, HitTarget::minimise(), t2);
  expect_tween(app.minimise_hover, 0.0f, 1.0f, t2, milliseconds(160), EASE_OUT_CUBIC);
  set_hover(app, std::nullopt, t2);
  EXPECT_FLOAT_EQ(app.minimise_hover.to, 0.0f);
  EXPECT_EQ(app.hover, std::nullopt);
  // The other button was never touched.
  EXPECT_EQ(app.highlight_tweens.count(TweenKey{static_cast<std::uint8_t>(Screen::welcome), 0}), 0u);
}

TEST_F(InputTest, APressFiresOnlyWhenReleasedOnTheSameTarget) {
  // Press "Install", move off, release elsewhere: nothing starts, the button springs back.
  set_hover(app, HitTarget::button(1), t0);
  on_press(app, kRightButtonX, kButtonY, t0);
  EXPECT_EQ(app.pressed, HitTarget::button(1));
  // A press overrides the hover scale: the button that was growing towards 1.045 now shrinks to
  // 0.96, in 120 ms and with the plain easing, not the overshooting one used on hover.
  EXPECT_FLOAT_EQ(scale(Screen::welcome, 1).to, 0.96f);
  EXPECT_EQ(scale(Screen::welcome, 1).duration, milliseconds(120));
  EXPECT_EQ(scale(Screen::welcome, 1).easing.x1, EASE.x1);
  // The point (300, 250) lies on no target. No set_hover call came before the release, yet the
  // scale goes to 1.0 and not to the hovered 1.045, so the released point decides and not the
  // hover recorded earlier.
  EXPECT_TRUE(on_release(app, 300.0f, 250.0f, t2).empty());
  EXPECT_EQ(app.pressed, std::nullopt);
  expect_tween(scale(Screen::welcome, 1), tween_value(scale(Screen::welcome, 1), t2), 1.0f, t2,
               milliseconds(350), EASE_BACK);
  EXPECT_EQ(app.screen, Screen::welcome);
  EXPECT_FALSE(app.job);
  set_hover(app, std::nullopt, t2);

  // Press one button, release on the other: nothing fires; the pressed one goes back to 1.0 and the
  // one under the pointer keeps its hovered scale.
  on_press(app, kLeftButtonX, kButtonY, t0);
  // The pointer reaches "Install" while "Cancel" is still held, which gives "Install" its hovered
  // scale. The release must then tell the two buttons apart.
  set_hover(app, HitTarget::button(1), t1);
  EXPECT_TRUE(on_release(app, kRightButtonX, kButtonY, t2).empty());
  EXPECT_FLOAT_EQ(scale(Screen::welcome, 0).to, 1.0f);
  EXPECT_FLOAT_EQ(scale(Screen::welcome, 1).to, 1.045f);
  EXPECT_EQ(app.screen, Screen::welcome);

  // Released on the pressed button itself it fires, and springs to the hover scale: "Cancel"
  // without a job closes.
  on_press(app, kLeftButtonX, kButtonY, t0);
  // Five pixels to the right is x 205, still inside the button. Press and release have to share a
  // target, not a point.
  EXPECT_EQ(on_release(app, kLeftButtonX + 5, kButtonY, t1), WindowCommands{WindowCommand::close});
  EXPECT_FLOAT_EQ(scale(Screen::welcome, 0).to, 1.045f);

  // A release without a press does nothing.
  EXPECT_TRUE(on_release(app, kLeftButtonX, kButtonY, t2).empty());
}

TEST_F(InputTest, TitleBarButtonsAndTheOptionRowFireOnRelease) {
  on_press(app, 530.0f, 10.0f, t0);
  // Any two points within x 508 to 554 of the bar count as the same button. In the next pair, 530
  // is minimise and 560 is close, so nothing fires.
  EXPECT_EQ(on_release(app, 540.0f, 20.0f, t1), WindowCommands{WindowCommand::minimise});
  on_press(app, 530.0f, 10.0f, t0);
  EXPECT_TRUE(on_release(app, 560.0f, 10.0f, t1).empty());  // pressed minimise, released on close

  const float row_y = option_row_y();
  on_press(app, 200.0f, row_y, t0);
  // The row is one target over its whole width, so a release 250 pixels further along still
  // counts. It flips the welcome screen's option, options[0], and leaves options[1], which belongs
  // to the done screen.
  EXPECT_TRUE(on_release(app, 450.0f, row_y, t1).empty());
  EXPECT_FALSE(app.options[0]);
  EXPECT_TRUE(app.options[1]);
  // The switch moves from on to off from the time of the release, t1, not from the press at t0.
  expect_tween(app.switch_tweens[0], 1.0f, 0.0f, t1, milliseconds(320), EASE_BACK);

  on_press(app, 560.0f, 10.0f, t0);
  EXPECT_EQ(on_release(app, 599.0f, 0.0f, t1), WindowCommands{WindowCommand::close});
}

// With a job present the close button returns no window command: it records the wish and, at this
// phase, sets the cancel flag. The window closes later, when finish_job sees the wish as the job
// ends.
TEST_F(InputTest, CloseWithAJobOnlyRecordsTheWish) {
  auto progress = record_job_at(app, JobPhase::Downloading);
  app.screen = Screen::progress;
  on_press(app, 560.0f, 10.0f, t0);
  EXPECT_TRUE(on_release(app, 560.0f, 10.0f, t1).empty());
  EXPECT_TRUE(app.close_requested);
  EXPECT_TRUE(app.job->cancel->is_set());
}

TEST_F(InputTest, TheCloseWishCancelsOnlyAnInstallBeforeItsClosingPhase) {
  struct Case {
    SetupMode mode;
    JobPhase phase;
    bool cancels;
  };
  // Every row records the wish; the last column tells whether the cancel flag is set as well. That
  // takes install mode and a phase of checking, downloading or unpacking. An uninstall is not
  // cancelled even while it is still checking.
  const std::vector<Case> cases = {
      {SetupMode::Install, JobPhase::Checking, true},    {SetupMode::Install, JobPhase::Downloading, true},
      {SetupMode::Install, JobPhase::Unpacking, true},   {SetupMode::Install, JobPhase::Closing, false},
      {SetupMode::Install, JobPhase::Finishing, false},  {SetupMode::Install, JobPhase::Removing, false},
      {SetupMode::Uninstall, JobPhase::Checking, false}, {SetupMode::Uninstall, JobPhase::Removing, false},
  };
  for (const Case& c : cases) {
    App each = make_test_app(c.mode, temp.path(), t0);
    record_job_at(each, c.phase);
    each.screen = Screen::progress;
    EXPECT_TRUE(request_close(each).empty());
    EXPECT_TRUE(each.close_requested);
    EXPECT_EQ(each.job->cancel->is_set(), c.cancels) << static_cast<int>(c.phase);
  }
  // The fixture's App has no job, so the close command comes back at once and there is no wish to
  // remember.
  EXPECT_EQ(request_close(app), WindowCommands{WindowCommand::close});
  EXPECT_FALSE(app.close_requested);
}

TEST_F(InputTest, KeysActOnTheCurrentScreen) {
  struct Case {
    SetupMode mode;
    Screen screen;
    bool retry;
    std::uint32_t key;
    WindowCommands commands;
  };
  const WindowCommands close{WindowCommand::close};
  // Escape closes from each of these screens, and Enter presses the primary button if there is
  // one. In the uninstall error row a retry is marked as offered and Enter still closes, so the
  // flag alone does not bring up "Try again". Enter on the welcome screen is missing here because
  // it would begin an install; it is checked below with the app running.
  const std::vector<Case> cases = {
      {SetupMode::Install, Screen::welcome, false, kKeyEscape, close},
      {SetupMode::Uninstall, Screen::uninstall_confirm, false, kKeyEscape, close},
      {SetupMode::Install, Screen::app_running, false, kKeyEscape, close},
      {SetupMode::Install, Screen::done, false, kKeyEscape, close},
      {SetupMode::Install, Screen::error, true, kKeyEscape, close},
      {SetupMode::Install, Screen::done, false, kKeyEnter, close},  // "Done"
      {SetupMode::Uninstall, Screen::done, false, kKeyEnter, close},
      {SetupMode::Install, Screen::error, false, kKeyEnter, close},  // the single "Close" is primary
      {SetupMode::Uninstall, Screen::error, true, kKeyEnter, close},
      {SetupMode::Install, Screen::progress, false, kKeyEnter, {}},  // "Cancel" is not primary
      {SetupMode::Install, Screen::welcome, false, 9, {}},
      {SetupMode::Install, Screen::done, false, 'a', {}},
  };
  for (const Case& c : cases) {
    App each = make_test_app(c.mode, temp.path(), t0);
    each.screen = c.screen;
    each.retry_offered = c.retry;
    EXPECT_EQ(on_key(each, c.key, t1), c.commands) << static_cast<int>(c.screen) << " key " << c.key;
    // Closing is left to the returned command: the key itself neither changes the screen nor
    // starts a job.
    EXPECT_EQ(each.screen, c.screen);
    EXPECT_FALSE(each.job);
  }

  // On the progress screen Escape is the close wish.
  record_job_at(app, JobPhase::Checking);
  app.screen = Screen::progress;
  EXPECT_TRUE(on_key(app, kKeyEscape, t1).empty());
  EXPECT_TRUE(app.close_requested);
  EXPECT_TRUE(app.job->cancel->is_set());
}

TEST_F(InputTest, SpaceFlipsTheOptionOfTheScreenShown) {
  struct Case {
    SetupMode mode;
    Screen screen;
    std::array<bool, 2> options;
  };
  // Options start as {true, true}, and Space flips the one the screen shows: options[0] on the
  // welcome screen, options[1] on the done screen after an install. The done screen of an
  // uninstall and the other screens listed have none, so Space leaves both as they were.
  const std::vector<Case> cases = {
      {SetupMode::Install, Screen::welcome, {false, true}},
      {SetupMode::Install, Screen::done, {true, false}},
      {SetupMode::Uninstall, Screen::done, {true, true}},
      {SetupMode::Uninstall, Screen::uninstall_confirm, {true, true}},
      {SetupMode::Install, Screen::app_running, {true, true}},
      {SetupMode::Install, Screen::error, {true, true}},
  };
  for (const Case& c : cases) {
    App each = make_test_app(c.mode, temp.path(), t0);
    each.screen = c.screen;
    EXPECT_TRUE(on_key(each, kKeySpace, t1).empty());
    EXPECT_EQ(each.options, c.options) << static_cast<int>(c.screen);
  }
  // Twice is back on, the switch aiming at 1 again.
  EXPECT_TRUE(on_key(app, kKeySpace, t0).empty());
  EXPECT_TRUE(on_key(app, kKeySpace, t1).empty());
  EXPECT_TRUE(app.options[0]);
  EXPECT_FLOAT_EQ(app.switch_tweens[0].to, 1.0f);
  EXPECT_EQ(app.switch_tweens[0].start, t1);
}

TEST_F(InputTest, DoneStoresTheLaunchOnlyAfterAnInstallWithTheOptionOnOutsideASandbox) {
  struct Case {
    SetupMode mode;
    bool open_option;
    bool sandbox;
    bool launches;
  };
  // The first row meets all three conditions and each later row breaks exactly one, so every
  // condition is seen to matter on its own.
  const std::vector<Case> cases = {
      {SetupMode::Install, true, false, true},
      {SetupMode::Install, false, false, false},
      {SetupMode::Install, true, true, false},
      {SetupMode::Uninstall, true, false, false},
  };
  for (const Case& c : cases) {
    App each = make_test_app(c.mode, temp.path(), t0);
    each.layout.sandbox = c.sandbox;
    each.options[1] = c.open_option;
    each.screen = Screen::done;
    // The window closes in every row; the conditions affect only the stored launch.
    EXPECT_EQ(perform_action(each, Action::finish, t1), WindowCommands{WindowCommand::close});
    // Taking the value also empties the slot. Without that, the path stored by the first row would
    // still be there for the rows that expect none.
    const std::optional<std::filesystem::path> launch = pending_launch().take();
    EXPECT_EQ(launch.has_value(), c.launches) << static_cast<int>(c.mode) << c.open_option << c.sandbox;
    if (launch) {
      EXPECT_EQ(*launch, each.layout.install_dir / "kestrano");
    }
  }
  // A later "Done" replaces an earlier value.
  pending_launch().set("/elsewhere/kestrano");
  app.layout.sandbox = false;
  EXPECT_EQ(perform_action(app, Action::finish, t1), WindowCommands{WindowCommand::close});
  EXPECT_EQ(pending_launch().take(), app.layout.install_dir / "kestrano");
}

// A real copy of the app running from the program folder.
TEST_F(InputTest, InstallOrUninstallWhileTheAppRunsAsksToCloseItFirst) {
  // The running app is recognised by where its executable lies, so any long-running program will
  // do once it is copied into the install folder under the app's name.
  test::copy_program("/bin/sleep", app.layout.install_dir / "kestrano");
  test::ChildProcess running =
      test::ChildProcess::start({(app.layout.install_dir / "kestrano").string(), "30"});
  // A failed wait must stop the test here. If no process ran from the folder, the actions below
  // would go on to start real jobs instead of asking.
  ASSERT_TRUE(running.wait_for_exe_in(app.layout.install_dir));

  struct Case {
    SetupMode mode;
    Screen from;
    bool retry;
    Action action;
  };
  const std::vector<Case> cases = {
      {SetupMode::Install, Screen::welcome, false, Action::install},
      {SetupMode::Install, Screen::error, true, Action::retry},
      {SetupMode::Uninstall, Screen::uninstall_confirm, false, Action::uninstall},
  };
  for (const Case& c : cases) {
    App each = make_test_app(c.mode, temp.path(), t0);
    each.screen = c.from;
    each.retry_offered = c.retry;
    // A hover is set by hand to show that the move to the new screen clears it.
    each.hover = HitTarget::button(1);
    EXPECT_TRUE(perform_action(each, c.action, t1).empty());
    EXPECT_EQ(each.screen, Screen::app_running);
    // The screen the action came from is kept, and it differs per row, so a fixed value could not
    // pass.
    EXPECT_EQ(each.previous_screen, c.from);
    EXPECT_FALSE(each.job);
    EXPECT_EQ(each.hover, std::nullopt);
  }
  // Enter chooses the primary button: "Install" on the welcome screen, "Try again" on an error
  // that offers it.
  EXPECT_TRUE(on_key(app, kKeyEnter, t1).empty());
  EXPECT_EQ(app.screen, Screen::app_running);
  App error = make_test_app(SetupMode::Install, temp.path(), t0);
  error.screen = Screen::error;
  error.retry_offered = true;
  EXPECT_TRUE(on_key(error, kKeyEnter, t1).empty());
  EXPECT_EQ(error.screen, Screen::app_running);
}

// A HitTarget holds a kind and an index but no screen, so button 0 of the error screen equals
// button 0 of the welcome screen. If the press survived the change, releasing over the new
// screen's button would fire an action the user did not press there.
TEST_F(InputTest, AScreenChangeDropsAPendingPress) {
  on_press(app, kLeftButtonX, kButtonY, t0);
  show_screen(app, Screen::error, t1);
  EXPECT_EQ(app.pressed, std::nullopt);
  EXPECT_TRUE(on_release(app, kLeftButtonX, kButtonY, t2).empty());
}

TEST_F(InputTest, AScreenChangeLeavesTheHoveredTargetAndNothingElse) {
  // Tells whether a tween was left alone. A retargeted tween would differ at least in its start,
  // since the hovers are set at t0 and the screen changes at t1.
  const auto same = [](const Tween& a, const Tween& b) {
    return a.start == b.start && a.duration == b.duration && a.from == b.from && a.to == b.to &&
           a.easing.kind == b.easing.kind && a.easing.x1 == b.easing.x1;
  };
  for (const HitTarget target :
       {HitTarget::button(1), HitTarget::minimise(), HitTarget::close(), HitTarget::option_row()}) {
    SCOPED_TRACE(static_cast<int>(target.kind));
    // Hides the fixture's App on purpose of a clean start: each target gets its own, with no
    // tweens left from the previous round.
    App app = make_test_app(SetupMode::Install, temp.path(), t0);
    // The buttons that the pointer crossed are still on their way back when the screen changes.
    set_hover(app, HitTarget::button(0), t0);
    // Passing over both buttons gives each of them map entries, so the at() lookups below find
    // them for every target. When the target is button 1 itself, the third call changes nothing
    // and the button stays hovered.
    set_hover(app, HitTarget::button(1), t0);
    set_hover(app, target, t0);
    struct Tweens {
      TweenMap highlight_tweens, scale_tweens;
      Tween minimise_hover, close_hover;
    };
    // These are copies, taken before the change. The way back can then be checked to begin at the
    // value the old tween had at t1, 40 ms in, so that nothing jumps on the screen.
    const Tweens before{app.highlight_tweens, app.scale_tweens, app.minimise_hover, app.close_hover};
    const Tween before_switch = app.switch_tweens[0];

    show_screen(app, Screen::error, t1);
    EXPECT_EQ(app.hover, std::nullopt);
    // The tweens to look at belong to the screen that was left, not to the error screen now shown.
    const auto welcome = static_cast<std::uint8_t>(Screen::welcome);
    if (target.kind == HitKind::button) {
      expect_tween(app.highlight_tweens.at({welcome, 1}),
                   tween_value(before.highlight_tweens.at({welcome, 1}), t1), 0.0f, t1, milliseconds(250),
                   EASE);
      expect_tween(app.scale_tweens.at({welcome, 1}), tween_value(before.scale_tweens.at({welcome, 1}), t1),
                   1.0f, t1, milliseconds(350), EASE_BACK);
    } else {
      EXPECT_TRUE(same(app.highlight_tweens.at({welcome, 1}), before.highlight_tweens.at({welcome, 1})));
      EXPECT_TRUE(same(app.scale_tweens.at({welcome, 1}), before.scale_tweens.at({welcome, 1})));
    }
    if (target.kind == HitKind::minimise) {
      expect_tween(app.minimise_hover, tween_value(before.minimise_hover, t1), 0.0f, t1, milliseconds(300),
                   EASE_OUT_CUBIC);
    } else {
      EXPECT_TRUE(same(app.minimise_hover, before.minimise_hover));
    }
    if (target.kind == HitKind::close) {
      expect_tween(app.close_hover, tween_value(before.close_hover, t1), 0.0f, t1, milliseconds(300),
                   EASE_OUT_CUBIC);
    } else {
      EXPECT_TRUE(same(app.close_hover, before.close_hover));
    }
    // The option row's hover is put at rest by every screen change.
    EXPECT_TRUE(same(app.option_hover, tween_at_rest(0.0f, t1)));
    EXPECT_TRUE(same(app.highlight_tweens.at({welcome, 0}), before.highlight_tweens.at({welcome, 0})));
    EXPECT_TRUE(same(app.scale_tweens.at({welcome, 0}), before.scale_tweens.at({welcome, 0})));
    EXPECT_TRUE(same(app.switch_tweens[0], before_switch));
    // The change adds no entries for the new screen and drops none of the old one.
    EXPECT_EQ(app.highlight_tweens.size(), before.highlight_tweens.size());
    EXPECT_EQ(app.scale_tweens.size(), before.scale_tweens.size());

    // Back on the first screen once the tweens have settled, nothing shows as hovered.
    const Instant later = t1 + milliseconds(400);
    // At 400 ms after t1 even the longest way back, the 350 ms scale, is over. The values are
    // compared exactly because a finished tween must rest on its target and not merely near it.
    show_screen(app, Screen::welcome, later);
    for (std::uint64_t i : {0u, 1u}) {
      EXPECT_EQ(tween_value(app.highlight_tweens.at({welcome, i}), later), 0.0f) << i;
      EXPECT_EQ(tween_value(app.scale_tweens.at({welcome, i}), later), 1.0f) << i;
    }
    EXPECT_EQ(tween_value(app.minimise_hover, later), 0.0f);
    EXPECT_EQ(tween_value(app.close_hover, later), 0.0f);
  }
}

}  // namespace
}  // namespace kestrano
