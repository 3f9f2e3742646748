#pragma once
// The uninstall: the body of the worker thread that removes an installed app.
#include <memory>

#include "setup/linux/instances.hpp"
#include "setup/linux/layout.hpp"
#include "update/job.hpp"

namespace kestrano {

// What the interface hands the worker; owned by the worker until the job returns.
struct UninstallJobInput {
  InstallLayout layout;
  std::shared_ptr<JobProgress> progress;         // shared with the interface
  RunningApp close_running = RunningApp::leave;  // close_first when the user chose to close it first
};

// Closes running copies when asked, removes the desktop entries that start this installation and
// the icon, refreshes the desktop's caches, moves the program folder aside and deletes it file by
// file (`done` of `total` files while Removing), sweeps leftovers and ends in Finishing. Succeeds
// with an empty version, also when nothing was installed. Fails with StillRunning (nothing
// touched), or Io when the program folder has no parent or cannot be moved aside. Calls wake_ui
// exactly once, at its very end. Cannot be cancelled.
[[nodiscard]] JobResult run_uninstall_job(UninstallJobInput input);

}  // namespace kestrano
