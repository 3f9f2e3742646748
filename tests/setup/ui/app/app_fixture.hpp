#pragma once
// A real application state for tests: the built-in fonts, a sandbox layout below a fresh
// temporary folder, the light palette, and no window.
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "setup/linux/layout.hpp"
#include "setup/ui/app/app.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"

namespace kestrano::testing {

// A sandbox root for tests that never write: building the layout creates nothing.
inline const std::filesystem::path untouched_root{"/nonexistent/kestrano-sandbox"};

inline InstallLayout layout_in_sandbox(const std::filesystem::path& root) {
  setenv("KESTRANO_SETUP_SANDBOX", root.c_str(), 1);
  InstallLayout layout = build_install_layout();
  unsetenv("KESTRANO_SETUP_SANDBOX");
  return layout;
}

inline App make_test_app(SetupMode mode, const std::filesystem::path& root, Instant now,
                         bool reduce_motion = false) {
  return make_app(mode, load_embedded_fonts(), layout_in_sandbox(root), make_palette(Theme::Light),
                  reduce_motion, now);
}

// A job record without a worker thread, at `phase`: all that the screens and the close wish read.
inline std::shared_ptr<JobProgress> record_job_at(App& app, JobPhase phase) {
  auto progress = std::make_shared<JobProgress>();
  progress->phase.store(static_cast<std::uint8_t>(phase));
  app.job = RunningJob{progress, std::make_shared<CancelFlag>(), JobWorker{}};
  return progress;
}

}  // namespace kestrano::testing

#include <condition_variable>
#include <mutex>

#include "setup/linux/launch.hpp"

namespace kestrano::testing {

// Counts the window wake-ups that workers send, through the process's one real ui_waker.
class WakeCounter {
 public:
  static WakeCounter& installed() {
    static WakeCounter* counter = [] {
      auto* c = new WakeCounter;
      (void)ui_waker().set([c] {
        std::lock_guard lock(c->mutex_);
        ++c->count_;
        c->changed_.notify_all();
      });
      return c;
    }();
    return *counter;
  }

  int count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

  // Waits until the count exceeds `seen`; false after `timeout`.
  bool wait_past(int seen, std::chrono::seconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return count_ > seen; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

}  // namespace kestrano::testing
