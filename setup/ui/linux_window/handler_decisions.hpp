#pragma once
// The decisions of the event handler that need neither a window nor a display: when the next frame
// is due, which cursor the pointer wants, and the geometry rule of the title bar. How a finished
// job becomes a screen is the application's (setup/ui/app/job_finish.hpp).
//
// Thread: main thread only; `now` is the one clock reading of the event being handled.
#include <chrono>
#include <cstdint>
#include <optional>

#include "setup/ui/app/app.hpp"
#include "update/job.hpp"

namespace kestrano {

inline constexpr std::chrono::milliseconds kFramePeriod{15};
inline constexpr float kProgressSettled = 0.999f;
// The part of the title bar that moves the window: left of the minimise button.
inline constexpr float kDragRegionRight = 508.0f;
inline constexpr float kDragRegionBottom = 32.0f;

// Whether the screen still moves at `now`: the intro, a running job, a running tween, or a
// progress bar that has not yet reached its target.
[[nodiscard]] bool frame_due(const App& app, Instant now);

enum class WaitAction : std::uint8_t {
  FinishClose,   // the activation token did not come in time: close without it
  WaitUntil,     // sleep until `until`
  WaitForEvent,  // sleep until the next event
};

// Whether the loop has a window to draw into.
enum class WindowPresence : std::uint8_t { absent, present };

struct WaitDecision {
  WaitAction action = WaitAction::WaitForEvent;
  Instant until{};
};

// What the loop does before it sleeps. Keeps `next_wake` (set to now + 15 ms only when no frame
// is scheduled yet, so events between frames never push the next one back; cleared when nothing
// moves). A pending close waits for its deadline and schedules no frame; without a window nothing
// is scheduled.
[[nodiscard]] WaitDecision decide_wait(App& app, WindowPresence window, Instant now);

// The cursor the pointer wants (true: the pointing hand) when it differs from the one shown,
// which is then recorded in `pointer_cursor`; none when nothing changes.
[[nodiscard]] std::optional<bool> cursor_change(App& app);

[[nodiscard]] bool in_drag_region(PointerPosition pointer);

// A physical position divided by the scale (in double precision), in logical pixels.
[[nodiscard]] PointerPosition logical_pointer(double x, double y, float scale);

}  // namespace kestrano
