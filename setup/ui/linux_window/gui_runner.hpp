#pragma once
// The last step of start-up: the single-instance lock, the event loop, the window's whole life,
// and the exit code of the run.
//
// Thread: main thread. Workers started later reach the loop only through ui_waker, which is set
// here before the loop runs.
#include <cstdint>

#include "setup/ui/app/app.hpp"

namespace kestrano {

// Runs the installer's window with `app` until it closes. Returns 0 when another installer holds
// the lock (after saying so on standard error) and after every run whose loop ended normally
// (app.exit_code: 1 when the window could not be made); 1 when no event loop could be made or the
// loop failed, each with its message on standard error.
[[nodiscard]] std::int32_t run_gui(App app);

}  // namespace kestrano
