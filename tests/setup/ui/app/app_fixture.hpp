#pragma once
// A real application state for tests: the built-in fonts, a sandbox layout below a fresh
// temporary folder, the light palette, and no window.
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "setup/linux/layout.hpp"
#include "setup/ui/app/app.hpp"
#include "tests/setup/linux/child_process.hpp"

namespace kestrano::testing {

inline InstallLayout sandbox_layout(const std::filesystem::path& root) {
  setenv("KESTRANO_SETUP_SANDBOX", root.c_str(), 1);
  InstallLayout layout = build_install_layout();
  unsetenv("KESTRANO_SETUP_SANDBOX");
  return layout;
}

inline App make_test_app(SetupMode mode, const std::filesystem::path& root, Instant now, bool reduce_motion = false) {
  return make_app(mode, load_embedded_fonts(), sandbox_layout(root), make_palette(Theme::Light), reduce_motion, now);
}

// A job record without a worker thread, at `phase`: all that the screens and the close wish read.
inline std::shared_ptr<JobProgress> record_job_at(App& app, JobPhase phase) {
  auto progress = std::make_shared<JobProgress>();
  progress->phase.store(static_cast<std::uint8_t>(phase));
  app.job = RunningJob{progress, std::make_shared<CancelFlag>(), JobWorker{}};
  return progress;
}

}  // namespace kestrano::testing
