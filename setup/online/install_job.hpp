#pragma once
// The install: the body of the worker thread that installs or replaces the app.
#include <memory>

#include "setup/linux/desktop.hpp"
#include "setup/linux/instances.hpp"
#include "setup/linux/layout.hpp"
#include "update/job.hpp"

namespace kestrano {

// What the interface hands the worker; owned by the worker until the job returns.
struct InstallJobInput {
  InstallLayout layout;
  std::shared_ptr<JobProgress> progress;  // shared with the interface; the job only stores into it
  std::shared_ptr<CancelFlag> cancel;     // set by the interface; honoured until unpacking ends
  DesktopShortcut create_shortcut = DesktopShortcut::create;  // "Desktop shortcut" on the welcome screen
  RunningApp close_running = RunningApp::leave;  // close_first when the user chose to close it first
};

// Puts back a complete previous program folder that a crash left under a ".kestrano.old-" name
// when there is no program folder, sweeps the work folders of earlier runs, fetches, verifies and
// downloads the newest release (online flow on a runtime that lives on this thread only), compares
// its SHA-256, unpacks it beside the program folder, applies its C library rule, closes running
// copies when asked, swaps the new program folder into place (in one exchange where the file
// system offers it; otherwise in two renames, putting the old one back when the second fails) and
// writes the desktop integration. Succeeds with the release's version. Every failure is a
// JobError; none leaves a work folder behind or touches the program folder before the swap.
// Calls wake_ui exactly once, at its very end, when it returns; an exception (out of memory)
// passes through to the caller after the staging folder has been deleted, without the wake-up.
[[nodiscard]] JobResult run_install_job(InstallJobInput input);

}  // namespace kestrano
