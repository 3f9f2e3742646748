#pragma once
// Starting the install or uninstall job on its worker thread, and changing screens.
//
// Thread: main thread. The worker gets its own copy of the layout and options and shares only the
// JobProgress (and, for an install, the CancelFlag) with the window; it never touches App and
// reaches the window only through wake_ui at its very end.
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "setup/linux/instances.hpp"
#include "setup/ui/app/screens.hpp"
#include "setup/ui/app/tweens.hpp"
#include "update/job.hpp"

namespace kestrano {

struct App;
enum class SetupMode : std::uint8_t;

// The worker thread of one job and the JobResult it hands back when joined.
class JobWorker {
 public:
  JobWorker() = default;
  JobWorker(std::thread thread, std::future<JobResult> result)
      : thread_(std::move(thread)), result_(std::move(result)) {}
  JobWorker(JobWorker&&) noexcept = default;
  JobWorker& operator=(JobWorker&& other) noexcept;
  JobWorker(const JobWorker&) = delete;
  JobWorker& operator=(const JobWorker&) = delete;
  // A thread that was never joined is left to run on its own.
  ~JobWorker();

  // Waits for the thread to end. Its result, or none when the job body ended by an exception
  // (the thread failed).
  [[nodiscard]] std::optional<JobResult> join();

  [[nodiscard]] bool joinable() const { return thread_.joinable(); }

 private:
  std::thread thread_;
  std::future<JobResult> result_;
};

// Runs `body` on a new unnamed thread with the default stack. A body that throws still wakes the
// window (wake_ui), so the failure shows when the thread is joined instead of the progress screen
// staying up for ever. Throws std::system_error when no thread can be started.
[[nodiscard]] JobWorker start_job_worker(std::function<JobResult()> body);

// The window's record of the running job. A job runs exactly while App::job holds one.
struct RunningJob {
  std::shared_ptr<JobProgress> progress;
  std::shared_ptr<CancelFlag> cancel;  // set only in install mode
  JobWorker worker;
};

// Starts the uninstall or the install job (`job`) with fresh shared records, empties the progress
// bar and shows the progress screen. The install reads the desktop-shortcut option
// now. When no thread can be started the error screen says so (with "Try again") and no job is
// recorded.
void start_job(App& app, SetupMode job, RunningApp running, Instant now);

// Changes to `target` with its transition (none when reduce_motion is set); the screen already
// shown changes nothing. Clears hover and pressed, so a press from the old screen never fires; the
// hovered target's leave tweens start as when the pointer leaves it, and no other tween of the old
// screen changes.
void show_screen(App& app, Screen target, Instant now);

}  // namespace kestrano
