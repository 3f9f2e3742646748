// The handler with a real window on a real X server: events are handed to it directly, in the
// shapes the loop makes of SDL's, so each rule can be seen on its own.
#include "setup/ui/linux_window/event_handler.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "setup/linux/launch.hpp"
#include "tests/setup/linux/sys_test_support.hpp"
#include "tests/setup/ui/app/app_fixture.hpp"
#include "tests/support/xvfb.hpp"

namespace kestrano {
namespace {

using namespace std::chrono_literals;

// Each test sends events one at a time through handle() and then reads what the handler left in
// app_, window_ and the loop's control(). The loop itself is never run, so nothing happens between
// two calls except the passing of real time. display_ is declared first and therefore destroyed
// last, after everything that holds a connection to it.
class EventHandler : public ::testing::Test {
 protected:
  // A failed assertion here returns early and leaves loop_ and app_ empty. GoogleTest then skips
  // the test body but still calls TearDown, whose resets do nothing on empty members.
  void SetUp() override {
    ASSERT_TRUE(display_.running()) << "Xvfb did not start:\n" << display_.log_text();
    auto loop = EventLoop::create();
    ASSERT_TRUE(loop.has_value()) << loop.error();
    loop_ = std::move(*loop);
    app_.emplace(testing::make_test_app(SetupMode::Install, root_.path(), std::chrono::steady_clock::now()));
  }
  void TearDown() override {
    // The order matters: the surface goes before the window, the window before the loop. All three
    // go while display_ is still running, because members are destroyed only after TearDown.
    window_.slots.surface.reset();
    window_.slots.window.reset();
    loop_.reset();
  }

  // Dereferences app_ and loop_, so it may be used only once SetUp has filled both.
  void handle(const LoopEvent& event) { handle_event(*app_, window_, event, *loop_); }

  // The window made on resume, with the redraw it asks for taken back.
  void open_window() {
    // Making the window also requests a redraw. Clearing that flag below lets a test's first
    // redraw_asked() answer for the test's own events alone.
    handle(Resumed{});
    ASSERT_TRUE(window_.slots.window);
    loop_->control().redraw_requested = false;
  }

  // Reads the flag and clears it in one step, so a call covers just the events handled since the
  // previous call. Calling it twice in a row gives false the second time.
  bool redraw_asked() { return std::exchange(loop_->control().redraw_requested, false); }

  test::XvfbDisplay display_;
  test::TempDir root_;
  std::unique_ptr<EventLoop> loop_;
  std::optional<App> app_;
  WindowState window_;
};

TEST_F(EventHandler, WindowMadeOnceOnResume) {
  handle(PassStarted{StartCause::Init});
  EXPECT_FALSE(redraw_asked()) << "no window, no redraw";
  handle(Resumed{});
  ASSERT_TRUE(window_.slots.window);
  // A copy of the slot's pointer is kept, so a second window made by the next Resumed would show
  // as a different pointer.
  const auto first = window_.slots.window;
  handle(Resumed{});
  EXPECT_EQ(window_.slots.window, first);
  EXPECT_EQ(app_->exit_code, 0);
  EXPECT_FALSE(loop_->control().exit_requested);
}

TEST_F(EventHandler, KeysCountOnceAndOnlyTheThreeOfThem) {
  open_window();
  // An empty code is what key_code() gives for a key other than Enter, Escape or Space.
  handle(KeyInput{.code = std::nullopt, .pressed = true, .repeat = false});
  EXPECT_FALSE(redraw_asked()) << "an unanswered key does not even redraw";
  handle(KeyInput{.code = kKeyEscape, .pressed = true, .repeat = true});
  EXPECT_FALSE(loop_->control().exit_requested) << "a repeat is ignored";
  handle(KeyInput{.code = kKeyEscape, .pressed = false, .repeat = false});
  EXPECT_FALSE(loop_->control().exit_requested) << "a release is ignored";
  // The option starts switched on, so one flip leaves it false. A press counted twice would turn
  // it back to true and fail the check below.
  handle(KeyInput{.code = kKeySpace, .pressed = true, .repeat = false});
  EXPECT_TRUE(redraw_asked());
  EXPECT_FALSE(app_->options[0]) << "Space flips the welcome screen's option";
  handle(KeyInput{.code = kKeyEscape, .pressed = true, .repeat = false});
  EXPECT_TRUE(loop_->control().exit_requested);
  EXPECT_FALSE(window_.slots.window) << "closed without a pending launch";
}

TEST_F(EventHandler, PointerHoverCursorAndButtons) {
  open_window();
  // Events carry physical pixels while the app stores logical ones, hence the multiplication. At a
  // scale of 2 the event says 1140 and the handler stores 570.
  handle(PointerMoved{570.0 * app_->scale, 10.0 * app_->scale});
  EXPECT_FLOAT_EQ(app_->pointer.x, 570.0f);
  EXPECT_EQ(app_->hover, HitTarget::close());
  EXPECT_TRUE(app_->pointer_cursor);
  EXPECT_TRUE(redraw_asked());

  // One press and one release, neither with the left button: no target is recorded as pressed and
  // no frame is requested.
  handle(MouseButton{MouseButtonKind::Right, true});
  handle(MouseButton{MouseButtonKind::Middle, false});
  EXPECT_FALSE(app_->pressed);
  EXPECT_FALSE(redraw_asked());

  // The title bar left of the minimise button moves the window; the press never reaches the
  // screens. On the minimise button it does.
  handle(PointerMoved{200.0 * app_->scale, 16.0 * app_->scale});
  EXPECT_FALSE(app_->pointer_cursor);
  handle(MouseButton{MouseButtonKind::Left, true});
  EXPECT_FALSE(app_->pressed);
  // The flag was last cleared after the right and middle buttons, so this answer covers the move
  // to the title bar as well as the press.
  EXPECT_TRUE(redraw_asked());
  handle(MouseButton{MouseButtonKind::Left, false});
  // 508 is the first logical x that belongs to the minimise button; the drag region ends just
  // short of it.
  handle(PointerMoved{508.0 * app_->scale, 0.0});
  handle(MouseButton{MouseButtonKind::Left, true});
  EXPECT_EQ(app_->pressed, HitTarget::minimise());

  // The position (-1, -1) lies outside the window, so no target can match it and both the hover
  // and the hand cursor go.
  handle(PointerLeft{});
  EXPECT_FLOAT_EQ(app_->pointer.x, -1.0f);
  EXPECT_FLOAT_EQ(app_->pointer.y, -1.0f);
  EXPECT_FALSE(app_->hover);
  EXPECT_FALSE(app_->pointer_cursor);

  // Released on the close button after a press there: the window closes.
  handle(PointerMoved{580.0 * app_->scale, 5.0 * app_->scale});
  // The earlier press on the minimise button was never released. This new press has to replace it,
  // or the release below would not count as a click on the close button.
  handle(MouseButton{MouseButtonKind::Left, true});
  handle(MouseButton{MouseButtonKind::Left, false});
  EXPECT_TRUE(loop_->control().exit_requested);
}

TEST_F(EventHandler, FramesOnlyWhileSomethingMoves) {
  open_window();
  handle(AboutToWait{});
  ASSERT_TRUE(app_->next_wake) << "the intro runs";
  // Compared after a further event and a second AboutToWait: a handler that scheduled afresh on
  // each wait would move this deadline, and steady pointer movement could hold the frame back for
  // good.
  const Instant scheduled = *app_->next_wake;
  handle(PointerMoved{100.0, 300.0});
  handle(AboutToWait{});
  EXPECT_EQ(app_->next_wake, scheduled) << "events between frames keep the deadline";
  // The deadline's pass uses up next_wake and turns it into a redraw request. With next_wake
  // empty, the following AboutToWait is free to schedule again.
  handle(PassStarted{StartCause::DeadlineReached});
  EXPECT_FALSE(app_->next_wake);
  EXPECT_TRUE(redraw_asked());
  handle(RedrawRequested{});

  // After the intro, with nothing moving, the loop sleeps until the next event.
  app_->started_at = std::chrono::steady_clock::now() - 2s;
  // Events carry no time, so the tweens must run out on the real clock; 400 ms is well over their
  // 160 ms. Setting started_at back by 2 s already puts the 1250 ms intro in the past.
  std::this_thread::sleep_for(400ms);  // the hover tweens of the pointer moves settle
  handle(AboutToWait{});
  EXPECT_FALSE(app_->next_wake);
  handle(PassStarted{StartCause::Other});
  EXPECT_FALSE(redraw_asked());
}

TEST_F(EventHandler, WakeUpEndsTheJobAndHonoursACloseWish) {
  open_window();
  handle(WakeUp{});
  EXPECT_TRUE(redraw_asked()) << "a wake-up without a job only redraws";
  EXPECT_FALSE(loop_->control().exit_requested);

  // A job at its checking phase whose worker has already returned its result.
  show_screen(*app_, Screen::progress, std::chrono::steady_clock::now());
  app_->job = RunningJob{std::make_shared<JobProgress>(), std::make_shared<CancelFlag>(),
                         start_job_worker([] { return JobResult(tl::unexpected(JobError::offline())); })};
  // With a job present, a close request is only noted in close_requested and passed on through the
  // cancel flag. The exit is left to the WakeUp that collects the job's result.
  handle(CloseRequested{});
  EXPECT_TRUE(app_->close_requested);
  EXPECT_TRUE(app_->job->cancel->is_set()) << "an install that is still checking is cancelled";
  EXPECT_FALSE(loop_->control().exit_requested) << "the window waits for the job";
  handle(WakeUp{});
  EXPECT_FALSE(app_->job);
  EXPECT_EQ(app_->screen, Screen::error);
  EXPECT_TRUE(loop_->control().exit_requested) << "then closes whatever the result";
}

TEST_F(EventHandler, PendingCloseEndsWithItsTokenOrItsDeadline) {
  open_window();
  // These two fields stand for a close that awaits activation token 41. The deadline is 10 s away,
  // so in this half only the matching token can end the wait.
  app_->token_serial = 41;
  app_->close_deadline = std::chrono::steady_clock::now() + 10s;
  handle(ActivationTokenArrived{40, "other"});
  EXPECT_FALSE(loop_->control().exit_requested) << "a token of another request";
  handle(AboutToWait{});
  EXPECT_FALSE(app_->next_wake) << "no frames while the token is awaited";
  handle(ActivationTokenArrived{41, "ours"});
  EXPECT_TRUE(loop_->control().exit_requested);
  EXPECT_FALSE(app_->close_deadline);

  // Closing left the exit flag set and the window gone, so both are put back before the deadline
  // is tested.
  loop_->control().exit_requested = false;
  open_window();
  app_->close_deadline = std::chrono::steady_clock::now() - 1ms;
  handle(AboutToWait{});
  EXPECT_TRUE(loop_->control().exit_requested) << "the deadline has passed";
  EXPECT_FALSE(window_.slots.window);
}

TEST_F(EventHandler, LoopExitStartsAPendingLaunchOnce) {
  test::TempDir dir;
  const std::filesystem::path app_program = dir / "kestrano";
  // The script appends a line per run, so a second launch would show as a second "started" in the
  // log.
  testing::write_script(app_program, "echo started >> '" + (dir / "log").string() + "'");
  pending_launch().set(app_program);
  handle(LoopExiting{});
  handle(LoopExiting{});
  // The program runs as a process of its own, so its log is polled, for 10 s at most.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!std::filesystem::exists(dir / "log") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  // The log can exist before its text is written, and a wrongly started second program would need
  // a moment to add its line. Without this pause the comparison could run too early for either.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(testing::read_text(dir / "log"), "started\n");
}

}  // namespace
}  // namespace kestrano
