#include "setup/ui/app/job_start.hpp"

#include <exception>
#include <string>
#include <system_error>
#include <utility>

#include "setup/linux/launch.hpp"
#include "setup/online/install_job.hpp"
#include "setup/online/uninstall_job.hpp"
#include "setup/ui/app/app.hpp"
#include "setup/ui/app/texts.hpp"
#include "update/io_error.hpp"

namespace kestrano {
namespace {

constexpr auto kScreenTransition = std::chrono::milliseconds(340);

// Each worker owns its input: a full copy of the layout and, for an install, the shortcut option
// as it is at this moment.
JobWorker start_job_thread(const App& app, SetupMode job, RunningApp running,
                           const std::shared_ptr<JobProgress>& progress,
                           const std::shared_ptr<CancelFlag>& cancel) {
  if (job == SetupMode::Uninstall) {
    UninstallJobInput input{app.layout, progress, running};
    return start_job_worker(
        [input = std::move(input)]() mutable { return run_uninstall_job(std::move(input)); });
  }
  const DesktopShortcut shortcut = app.options[0] ? DesktopShortcut::create : DesktopShortcut::skip;
  InstallJobInput input{app.layout, progress, cancel, shortcut, running};
  return start_job_worker([input = std::move(input)]() mutable { return run_install_job(std::move(input)); });
}

}  // namespace

JobWorker start_job_worker(std::function<JobResult()> body) {
  // The rethrown exception is caught by packaged_task and kept in the future, so it does not end
  // the process; join() meets it at get().
  std::packaged_task<JobResult()> task([body = std::move(body)]() -> JobResult {
    try {
      return body();
    } catch (...) {
      wake_ui();
      throw;
    }
  });
  // The future must be taken before the task is moved into the thread, since a moved-from task has
  // no shared state.
  std::future<JobResult> result = task.get_future();
  std::thread thread(std::move(task));
  return JobWorker(std::move(thread), std::move(result));
}

JobWorker& JobWorker::operator=(JobWorker&& other) noexcept {
  if (this != &other) {
    // Assigning to a std::thread that is still joinable calls std::terminate, so the old thread is
    // let go first.
    if (thread_.joinable()) thread_.detach();
    thread_ = std::move(other.thread_);
    result_ = std::move(other.result_);
  }
  return *this;
}

JobWorker::~JobWorker() {
  if (thread_.joinable()) thread_.detach();
}

std::optional<JobResult> JobWorker::join() {
  if (thread_.joinable()) thread_.join();
  // get() empties the future, so a second join, or one on a default-made worker, ends here with
  // none.
  if (!result_.valid()) return std::nullopt;
  try {
    return result_.get();
  } catch (...) {
    return std::nullopt;
  }
}

void start_job(App& app, SetupMode job, RunningApp running, Instant now) {
  auto progress = std::make_shared<JobProgress>();
  auto cancel = std::make_shared<CancelFlag>();
  // An earlier record is dropped first; its thread, if any, runs on unjoined.
  app.job.reset();
  try {
    JobWorker worker = start_job_thread(app, job, running, progress, cancel);
    app.job = RunningJob{std::move(progress), std::move(cancel), std::move(worker)};
  } catch (const std::system_error& error) {
    // Without a worker there is no result to wait for: say so now, like any other write failure.
    app.displayed_progress = 1.0f;
    app.retry_offered = true;
    app.error_title = std::string(tr("error.install_title"));
    const std::string detail = IoError::os(error.code().value()).display();
    app.error_body = tr_args("error.io", {{"detail", detail}});
    show_screen(app, Screen::error, now);
    return;
  }
  app.displayed_progress = 0.0f;
  app.last_frame = now;
  show_screen(app, Screen::progress, now);
}

void show_screen(App& app, Screen target, Instant now) {
  if (app.screen == target) return;
  // Left before the screen changes: a button's tweens are keyed by the screen it belongs to, and a
  // hover cleared without its leave would still show when that screen comes back.
  set_hover(app, std::nullopt, now);
  app.previous_screen = app.screen;
  app.screen = target;
  app.pressed.reset();
  app.option_hover = tween_at_rest(0.0f, now);
  if (app.reduce_motion) {
    app.screen_tween = tween_at_rest(1.0f, now);
  } else {
    app.screen_tween = Tween{now, kScreenTransition, 0.0f, 1.0f, EASE_SCREEN};
  }
}

}  // namespace kestrano
