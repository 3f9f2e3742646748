// Installs started from the screens, run for real in a sandbox against the loopback update server:
// the worker thread, its wake-up, the records it shares with the window, and the options it reads.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "setup/ui/app/app.hpp"
#include "tests/setup/online/release_fixture.hpp"
#include "tests/setup/ui/app/app_fixture.hpp"
#include "tests/support/test_ca.hpp"

namespace kestrano {
namespace {

using test::ChildProcess;
using test::TempDir;
using testing::make_test_app;
using testing::UpdateServer;
using testing::WakeCounter;

constexpr auto kPatience = std::chrono::seconds(60);

// Waits for the job's one wake-up, then takes and joins it as the event handler does.
JobResult finish_job(App& app, int wakes_before) {
  EXPECT_TRUE(WakeCounter::installed().wait_past(wakes_before, kPatience));
  RunningJob job = std::move(*app.job);
  app.job.reset();
  std::optional<JobResult> result = job.worker.join();
  EXPECT_TRUE(result.has_value());
  EXPECT_EQ(WakeCounter::installed().count(), wakes_before + 1);
  return result ? std::move(*result) : JobResult(tl::unexpected(JobError::io("worker failed")));
}

std::string describe(const JobResult& result) {
  if (result.has_value()) return "ok " + *result;
  return std::to_string(static_cast<int>(result.error().kind)) + " " + result.error().text;
}

class InstallStartTest : public ::testing::Test {
 protected:
  InstallStartTest() { test::TestCa::shared(); }

  void offer(const std::string& version) {
    const testing::PublishedRelease published =
        testing::publish(temp.path() / "work", {.version = version, .id = "r1"});
    server.offer(published.release, published.package);
  }

  TempDir temp;
  Instant now = std::chrono::steady_clock::now();
  App app = make_test_app(SetupMode::Install, temp.path() / "root", now);
  UpdateServer server;
};

TEST_F(InstallStartTest, InstallRunsOnAWorkerThatReportsBack) {
  offer("2.0.1");
  app.displayed_progress = 0.4f;
  const int wakes = WakeCounter::installed().count();
  EXPECT_TRUE(on_key(app, kKeyEnter, now).empty());  // "Install"
  ASSERT_TRUE(app.job);
  EXPECT_EQ(app.screen, Screen::progress);
  EXPECT_EQ(app.displayed_progress, 0.0f);
  EXPECT_EQ(app.last_frame, now);

  const JobResult result = finish_job(app, wakes);
  ASSERT_TRUE(result.has_value()) << describe(result);
  EXPECT_EQ(*result, "2.0.1");
  EXPECT_TRUE(std::filesystem::is_regular_file(app.layout.install_dir / "kestrano"));
  // The option was on: the sandbox gets its desktop folder and the shortcut.
  EXPECT_TRUE(std::filesystem::exists(app.layout.desktop_dir / "kestrano.desktop"));
}

TEST_F(InstallStartTest, TryAgainStartsAfreshAndReadsTheShortcutOptionAgain) {
  // Switched off on the welcome screen, before the first attempt.
  EXPECT_TRUE(on_key(app, kKeySpace, now).empty());
  EXPECT_FALSE(app.options[0]);

  // The first attempt fails: the server has no release for this computer yet.
  int wakes = WakeCounter::installed().count();
  EXPECT_TRUE(perform_action(app, Action::install, now).empty());
  ASSERT_TRUE(app.job);
  const std::shared_ptr<JobProgress> first_progress = app.job->progress;
  const std::shared_ptr<CancelFlag> first_cancel = app.job->cancel;
  JobResult result = finish_job(app, wakes);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), JobError::no_release());
  // What the event handler does with a failure that offers a retry.
  app.displayed_progress = 1.0f;
  app.retry_offered = true;
  show_screen(app, Screen::error, now);

  offer("2.0.2");
  wakes = WakeCounter::installed().count();
  const Instant later = now + std::chrono::seconds(1);
  EXPECT_TRUE(on_key(app, kKeyEnter, later).empty());  // "Try again"
  ASSERT_TRUE(app.job);
  EXPECT_EQ(app.screen, Screen::progress);
  EXPECT_EQ(app.displayed_progress, 0.0f);
  EXPECT_EQ(app.last_frame, later);
  EXPECT_NE(app.job->progress, first_progress);
  EXPECT_NE(app.job->cancel, first_cancel);
  result = finish_job(app, wakes);
  ASSERT_TRUE(result.has_value()) << describe(result);
  EXPECT_EQ(*result, "2.0.2");
  EXPECT_FALSE(std::filesystem::exists(app.layout.desktop_dir / "kestrano.desktop"));
}

TEST_F(InstallStartTest, AnErrorScreenShownAgainKeepsNoHoverFromBefore) {
  // The server has no release for this computer, so every attempt ends on the same error screen.
  int wakes = WakeCounter::installed().count();
  EXPECT_TRUE(perform_action(app, Action::install, now).empty());
  ASSERT_FALSE(finish_job(app, wakes).has_value());
  app.retry_offered = true;
  show_screen(app, Screen::error, now);

  const ScreenModel model = screen_model(app, Screen::error);
  const ScreenLayout layout = layout_screen(app, model);
  ASSERT_EQ(model.buttons.size(), 2u);
  const std::uint64_t retry = model.buttons[0].action == Action::retry ? 0 : 1;
  const std::uint64_t close = 1 - retry;
  ASSERT_EQ(model.buttons[retry].action, Action::retry);
  const auto centre = [&](std::uint64_t i) {
    const auto& rect = layout.button_rects[i];
    return std::pair(rect.x + rect.width / 2, rect.y + rect.height / 2);
  };
  const auto [retry_x, retry_y] = centre(retry);
  const auto [close_x, close_y] = centre(close);
  const auto error = static_cast<std::uint8_t>(Screen::error);
  const auto highlight = [&](std::uint64_t i, Instant at) {
    return tween_value(tween_for(app.highlight_tweens, error, i, 0.0f, at), at);
  };
  const auto scale = [&](std::uint64_t i, Instant at) {
    return tween_value(tween_for(app.scale_tweens, error, i, 1.0f, at), at);
  };

  // The pointer goes onto "Try again" and clicks it; the second attempt fails as well.
  Instant at = now + std::chrono::seconds(1);
  set_hover(app, hit_test(app, retry_x, retry_y), at);
  EXPECT_EQ(app.hover, HitTarget::button(retry));
  on_press(app, retry_x, retry_y, at);
  wakes = WakeCounter::installed().count();
  EXPECT_TRUE(on_release(app, retry_x, retry_y, at).empty());
  ASSERT_TRUE(app.job);
  EXPECT_EQ(app.screen, Screen::progress);
  ASSERT_FALSE(finish_job(app, wakes).has_value());
  at += std::chrono::seconds(1);
  show_screen(app, Screen::error, at);

  // Back on the error screen the pointer leaves for "Close": only "Close" is hovered.
  at += std::chrono::milliseconds(100);
  set_hover(app, hit_test(app, close_x, close_y), at);
  EXPECT_EQ(app.hover, HitTarget::button(close));
  at += std::chrono::seconds(1);
  EXPECT_EQ(highlight(retry, at), 0.0f);
  EXPECT_EQ(scale(retry, at), 1.0f);
  EXPECT_EQ(highlight(close, at), 1.0f);
  EXPECT_FLOAT_EQ(scale(close, at), 1.045f);
}

TEST_F(InstallStartTest, CloseAndInstallEndsTheRunningAppFirst) {
  offer("3.0.0");
  test::copy_program("/bin/sleep", app.layout.install_dir / "kestrano");
  ChildProcess running = ChildProcess::start({(app.layout.install_dir / "kestrano").string(), "60"});
  ASSERT_TRUE(running.wait_for_exe_in(app.layout.install_dir));

  EXPECT_TRUE(perform_action(app, Action::install, now).empty());
  EXPECT_EQ(app.screen, Screen::app_running);
  EXPECT_FALSE(app.job);

  const int wakes = WakeCounter::installed().count();
  EXPECT_TRUE(on_key(app, kKeyEnter, now).empty());  // "Close and install"
  ASSERT_TRUE(app.job);
  const JobResult result = finish_job(app, wakes);
  ASSERT_TRUE(result.has_value()) << describe(result);
  EXPECT_EQ(*result, "3.0.0");
  const int status = running.wait();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
}

TEST_F(InstallStartTest, ClosingDuringTheDownloadCancelsTheInstall) {
  offer("4.0.0");
  server.stall_package_after(10);
  const int wakes = WakeCounter::installed().count();
  EXPECT_TRUE(perform_action(app, Action::install, now).empty());
  ASSERT_TRUE(app.job);
  ASSERT_TRUE(server.wait_for_stall());
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (app.job->progress->current_phase() != JobPhase::Downloading &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(app.job->progress->current_phase(), JobPhase::Downloading);
  EXPECT_NE(screen_model(app, Screen::progress).body.find("4.0.0"), std::string::npos);

  EXPECT_TRUE(request_close(app).empty());  // the title bar's close button
  EXPECT_TRUE(app.close_requested);
  EXPECT_TRUE(app.job->cancel->is_set());
  const JobResult result = finish_job(app, wakes);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), JobError::cancelled());
  EXPECT_FALSE(std::filesystem::exists(app.layout.install_dir));
}

}  // namespace
}  // namespace kestrano
