#pragma once
// Two process-wide channels between the window and the rest of the program: the app to start when
// the window closes, and the event loop's wake-up handle that finished jobs call.
//
// The engine knows nothing of the window library: the GUI runner hands ui_waker a callable that
// queues its user event and wakes the loop (and ignores a loop that has already ended).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace kestrano {

// The program to start when the window closes. Set, read and taken on the main thread; guarded by
// its mutex all the same.
class PendingLaunch {
 public:
  void set(std::filesystem::path executable);
  // The pending path without taking it (the window asks for an activation token only then).
  [[nodiscard]] std::optional<std::filesystem::path> peek() const;
  // The pending path, leaving the record empty.
  [[nodiscard]] std::optional<std::filesystem::path> take();

 private:
  mutable std::mutex mutex_;
  std::optional<std::filesystem::path> executable_;
};

// The one record of the process; empty at start.
[[nodiscard]] PendingLaunch& pending_launch();

enum class LaunchOutcome : std::uint8_t {
  NothingPending,
  Started,
  NotStarted,  // a path was pending, but the program could not be executed
};

// Takes the pending path and starts that program detached: no arguments, standard streams on the
// null device, its own process group, the home folder (or "/" when that is no folder) as working
// folder, and XDG_ACTIVATION_TOKEN and DESKTOP_STARTUP_ID both set to `token`, or both removed when
// there is none. It is never waited for and outlives the installer. No path pending, or a program
// that cannot be started: nothing else happens; the outcome tells which (a caller that announced
// `token` to the desktop withdraws it when nothing started). Only the first call that finds a path
// starts anything.
LaunchOutcome launch_installed_app(const std::optional<std::string>& token);

// The event loop's wake-up handle: set once, by the GUI runner, right after the loop exists; never
// cleared. Calls from worker threads are serialised by its mutex.
class UiWaker {
 public:
  // Stores `wake`; false (and nothing stored) when a handle is set already.
  bool set(std::function<void()> wake);
  [[nodiscard]] bool is_set() const;
  // Calls the handle when one is set; returns at once otherwise.
  void wake() const;

 private:
  mutable std::mutex mutex_;
  std::function<void()> wake_;
};

[[nodiscard]] UiWaker& ui_waker();

// Wakes the event loop once; does nothing before the loop exists. Jobs call it exactly once, at
// their very end, after their final progress is stored.
void wake_ui();

}  // namespace kestrano
