#include "setup/ui/linux_window/handler_decisions.hpp"

#include <chrono>

#include "setup/ui/app/frame.hpp"
#include "setup/ui/app/input.hpp"

namespace kestrano {
namespace {

constexpr auto kIntroLength =
    std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<float>(kIntroSeconds));

// An instant before started_at counts as running. The end is exclusive: at 1249 ms the intro still
// runs, at 1250 ms it is over.
bool intro_running(const App& app, Instant now) {
  return now < app.started_at || now - app.started_at < kIntroLength;
}

bool fixed_tween_running(const App& app, Instant now) {
  return tween_running(app.screen_tween, now) || tween_running(app.switch_tweens[0], now) ||
         tween_running(app.switch_tweens[1], now) || tween_running(app.minimise_hover, now) ||
         tween_running(app.close_hover, now) || tween_running(app.option_hover, now);
}

}  // namespace

bool frame_due(const App& app, Instant now) {
  return intro_running(app, now) || app.job.has_value() || fixed_tween_running(app, now) ||
         any_tween_running(app.highlight_tweens, app.scale_tweens, now) ||
         (app.screen == Screen::progress && app.displayed_progress < kProgressSettled);
}

WaitDecision decide_wait(App& app, WindowPresence window, Instant now) {
  if (app.close_deadline) {
    if (now >= *app.close_deadline) {
      return {WaitAction::FinishClose, {}};
    }
    return {WaitAction::WaitUntil, *app.close_deadline};
  }
  if (window == WindowPresence::absent) {
    app.next_wake.reset();
    return {WaitAction::WaitForEvent, {}};
  }
  if (frame_due(app, now)) {
    if (!app.next_wake) {
      app.next_wake = now + kFramePeriod;
    }
    return {WaitAction::WaitUntil, *app.next_wake};
  }
  app.next_wake.reset();
  return {WaitAction::WaitForEvent, {}};
}

std::optional<bool> cursor_change(App& app) {
  const bool wanted = hit_test(app, app.pointer.x, app.pointer.y).has_value();
  // Compared with the recorded state so that a change is reported once: two calls in a row over a
  // target give true, then none.
  if (wanted == app.pointer_cursor) {
    return std::nullopt;
  }
  app.pointer_cursor = wanted;
  return wanted;
}

// Just the right and bottom edges are tested, both exclusive: at y 10, x 507 is inside and 508 is
// not. Negative coordinates count as inside.
bool in_drag_region(PointerPosition pointer) {
  return pointer.x < kDragRegionRight && pointer.y < kDragRegionBottom;
}

// The scale must not be zero. At 1.5, physical (300, 45) becomes logical (200, 30).
PointerPosition logical_pointer(double x, double y, float scale) {
  const double s = static_cast<double>(scale);
  return {static_cast<float>(x / s), static_cast<float>(y / s)};
}

}  // namespace kestrano
