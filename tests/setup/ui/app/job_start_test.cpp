/*
 * Checks starting a job at three levels: the screen change, the worker thread, and the call that
 * joins the two. The screen tests pass fixed instants to show_screen, so tween state is read at
 * chosen times without sleeping. The worker tests run real threads and settle by a join or by a
 * wait capped at ten seconds. The last test gives up root and its process limit, so its body runs
 * in a child process.
 */
#include "setup/ui/app/job_start.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>

#include "setup/ui/app/app.hpp"
#include "tests/setup/ui/app/app_fixture.hpp"

namespace kestrano {
namespace {

using std::chrono::milliseconds;
using testing::make_test_app;
using testing::untouched_root;
using testing::WakeCounter;

class ShowScreenTest : public ::testing::Test {
 protected:
  Instant t0 = std::chrono::steady_clock::now();
  // 50 ms is shorter than the 160 and 350 ms tweens begun at t0, so those are still under way when
  // the screen changes. Initialised from t0, which must stay declared first.
  Instant t1 = t0 + milliseconds(50);
};

TEST_F(ShowScreenTest, TheScreenAlreadyShownResetsNothing) {
  App app = make_test_app(SetupMode::Install, untouched_root, t0);
  app.hover = HitTarget::button(1);
  app.pressed = HitTarget::button(1);
  tween_to(app.option_hover, 1.0f, t0, milliseconds(160), EASE_OUT_CUBIC);
  // An Install app opens on welcome, so this asks for the screen it is already on.
  show_screen(app, Screen::welcome, t1);
  EXPECT_EQ(app.hover, HitTarget::button(1));
  EXPECT_EQ(app.pressed, HitTarget::button(1));
  EXPECT_FALSE(app.previous_screen);
  EXPECT_FLOAT_EQ(app.option_hover.to, 1.0f);
  EXPECT_FALSE(tween_running(app.screen_tween, t1));
}

TEST_F(ShowScreenTest, AChangeStartsTheTransitionAndClearsThePointerState) {
  App app = make_test_app(SetupMode::Install, untouched_root, t0);
  app.hover = HitTarget::option_row();
  app.pressed = HitTarget::button(0);
  tween_to(app.option_hover, 1.0f, t0, milliseconds(160), EASE_OUT_CUBIC);
  tween_to(app.close_hover, 1.0f, t0, milliseconds(160), EASE_OUT_CUBIC);
  // The 1.0 only seeds a missing entry. Had the screen change dropped this one, the later lookup
  // would make a fresh tween ending at 1.0 instead of 1.045.
  Tween& old_scale = tween_for(app.scale_tweens, 0, 1, 1.0f, t0);
  tween_to(old_scale, 1.045f, t0, milliseconds(350), EASE_BACK);

  show_screen(app, Screen::error, t1);
  EXPECT_EQ(app.screen, Screen::error);
  EXPECT_EQ(app.previous_screen, Screen::welcome);
  EXPECT_EQ(app.hover, std::nullopt);
  EXPECT_EQ(app.pressed, std::nullopt);
  EXPECT_FALSE(tween_running(app.option_hover, t1));
  // Exactly 0, though the hover was 50 ms into its 160 ms rise: the reset jumps and does not ease
  // back.
  EXPECT_EQ(tween_value(app.option_hover, t1), 0.0f);
  EXPECT_EQ(app.screen_tween.from, 0.0f);
  EXPECT_EQ(app.screen_tween.to, 1.0f);
  EXPECT_EQ(app.screen_tween.start, t1);
  EXPECT_EQ(app.screen_tween.duration, milliseconds(340));
  EXPECT_EQ(app.screen_tween.easing.x1, EASE_SCREEN.x1);
  EXPECT_EQ(app.screen_tween.easing.y1, EASE_SCREEN.y1);
  // 85 of 340 ms is a quarter of the time, yet the steep easing is already at about 0.775.
  EXPECT_NEAR(tween_value(app.screen_tween, t1 + milliseconds(85)), 0.775f, 0.01f);
  // The old screen's button tweens and the title-bar hovers go on as they were.
  EXPECT_FLOAT_EQ(tween_for(app.scale_tweens, 0, 1, 1.0f, t1).to, 1.045f);
  EXPECT_FLOAT_EQ(app.close_hover.to, 1.0f);

  // Only 100 of the 340 ms have passed, so this interrupts a running transition; the screen being
  // left is then error, no longer welcome.
  show_screen(app, Screen::done, t1 + milliseconds(100));
  EXPECT_EQ(app.previous_screen, Screen::error);
}

TEST_F(ShowScreenTest, WithoutAnimationsTheNewScreenShowsAtOnce) {
  App app = make_test_app(SetupMode::Uninstall, untouched_root, t0, /*reduce_motion=*/true);
  show_screen(app, Screen::progress, t1);
  EXPECT_EQ(app.screen, Screen::progress);
  EXPECT_EQ(app.previous_screen, Screen::uninstall_confirm);
  EXPECT_FALSE(tween_running(app.screen_tween, t1));
  EXPECT_EQ(tween_value(app.screen_tween, t1), 1.0f);
}

TEST(JobWorkerTest, JoiningYieldsTheJobsResult) {
  JobWorker ok = start_job_worker([] { return JobResult("1.2.3"); });
  // The optional is empty when the thread itself failed. Inside it, the result holds either the
  // version or a JobError, hence the two stars below.
  const std::optional<JobResult> version = ok.join();
  ASSERT_TRUE(version);
  EXPECT_EQ(**version, "1.2.3");

  JobWorker failed = start_job_worker([] { return JobResult(tl::unexpected(JobError::offline())); });
  const std::optional<JobResult> offline = failed.join();
  ASSERT_TRUE(offline);
  EXPECT_EQ(offline->error(), JobError::offline());
}

TEST(JobWorkerTest, AJobThatThrowsStillWakesTheWindowAndJoinsAsAFailedThread) {
  WakeCounter& wakes = WakeCounter::installed();
  // Taken before the worker starts; a quick job could otherwise wake first, be counted here and
  // leave the wait below to time out.
  const int before = wakes.count();
  JobWorker worker = start_job_worker([]() -> JobResult { throw std::runtime_error("boom"); });
  ASSERT_TRUE(wakes.wait_past(before, std::chrono::seconds(10)));
  EXPECT_EQ(worker.join(), std::nullopt);
  EXPECT_EQ(wakes.count(), before + 1);
}

TEST(JobWorkerTest, ADroppedWorkerLeavesItsThreadRunning) {
  auto release = std::make_shared<std::promise<void>>();
  auto finished = std::make_shared<std::promise<void>>();
  // A shared_future can be copied into the lambda, which a plain future could not.
  std::shared_future<void> go = release->get_future().share();
  std::future<void> done = finished->get_future();
  {
    JobWorker worker = start_job_worker([go, finished]() -> JobResult {
      go.wait();
      finished->set_value();
      return JobResult("");
    });
  }
  // Comes after the worker object is gone. If its destructor joined, the block above would never
  // end, since the thread waits for this very signal.
  release->set_value();
  EXPECT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

// No thread can be made by a user whose process limit is used up: the job is not recorded and the
// error screen offers to try again instead of a progress screen that would wait for ever.
TEST(StartJobTest, WithoutAWorkerThreadTheErrorScreenSaysSo) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become a user with no process left to start";
  // The child starts the test binary afresh instead of forking a process that may already have
  // threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto limited_run = [] {
    const rlimit none{0, 0};
    // The group goes first, as changing it needs the root rights that setuid gives up. Linux does
    // not hold root to this limit, so the user must change too.
    if (setgid(65534) != 0 || setuid(65534) != 0 || setrlimit(RLIMIT_NPROC, &none) != 0) std::exit(2);
    const Instant now = std::chrono::steady_clock::now();
    App app = make_test_app(SetupMode::Install, untouched_root, now);
    app.displayed_progress = 0.5f;
    start_job(app, SetupMode::Install, RunningApp::leave, now);
    // Error 11 is EAGAIN on Linux, which thread creation reports at the process limit.
    const bool ok = !app.job && app.screen == Screen::error && app.retry_offered &&
                    app.error_title == "Couldn't install Kestrano" &&
                    app.error_body.starts_with("Couldn't write the files: ") &&
                    app.error_body.ends_with(" (os error 11)");
    if (!ok)
      std::fprintf(stderr, "screen %d, body \"%s\"\n", static_cast<int>(app.screen), app.error_body.c_str());
    // _exit: the leak checker's exit pass needs a thread of its own, which this user cannot have.
    std::fflush(stderr);
    _exit(ok ? 0 : 1);
  };
  // Exit code 1 means a wrong app state, 2 that the limits could not be set up.
  EXPECT_EXIT(limited_run(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kestrano
