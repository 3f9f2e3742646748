/*
 * Works out from the app's state and one clock reading how long the loop may sleep, and turns a
 * finished job into a screen and window commands. decide_wait asks frame_due whether anything
 * still moves and keeps the scheduled frame in app.next_wake between calls; finish_job takes its
 * wording from error_texts when a job reports an error. The pointer functions compare a position
 * with the drag region or the recorded cursor state, and convert physical to logical pixels.
 */
#include "setup/ui/linux_window/handler_decisions.hpp"

#include <utility>

#include "setup/ui/app/input.hpp"
#include "setup/ui/app/job_start.hpp"
#include "setup/ui/app/texts.hpp"

namespace kestrano {
namespace {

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

WaitDecision decide_wait(App& app, bool has_window, Instant now) {
  // Tested before the window, so a pending close keeps its deadline even when no window is left.
  // next_wake is not touched on this path.
  if (app.close_deadline) {
    if (now >= *app.close_deadline) {
      return {WaitAction::FinishClose, {}};
    }
    return {WaitAction::WaitUntil, *app.close_deadline};
  }
  if (!has_window) {
    app.next_wake.reset();
    return {WaitAction::WaitForEvent, {}};
  }
  if (frame_due(app, now)) {
    // Set once, then kept: a frame scheduled at 100 ms for 115 ms is still due at 115 when an
    // event arrives at 110. An instant already past is returned unchanged too, since nothing here
    // advances it while frames are due.
    if (!app.next_wake) {
      app.next_wake = now + kFramePeriod;
    }
    return {WaitAction::WaitUntil, *app.next_wake};
  }
  app.next_wake.reset();
  return {WaitAction::WaitForEvent, {}};
}

ErrorTexts error_texts(const JobError& error) {
  const std::string install_title(tr("error.install_title"));
  switch (error.kind) {
    case JobErrorKind::NoSpace:
      return {install_title, tr_args("error.space", {{"size", size_mb(error.bytes)}}), true};
    case JobErrorKind::StillRunning:
      return {install_title, std::string(tr("error.still_running")), true};
    case JobErrorKind::Io:
      return {install_title, tr_args("error.io", {{"detail", error.text}}), true};
    case JobErrorKind::NoKey:
      return {install_title, std::string(tr("error.no_key")), false};
    case JobErrorKind::Offline:
      return {std::string(tr("error.offline_title")), std::string(tr("error.offline_body")), true};
    case JobErrorKind::NoRelease:
      return {install_title, std::string(tr("error.no_release")), false};
    case JobErrorKind::Rejected:
      return {install_title, tr_args("error.rejected", {{"detail", error.text}}), true};
    case JobErrorKind::OldSystem:
      return {install_title, tr_args("error.old_system_linux", {{"version", error.text}}), false};
    case JobErrorKind::Cancelled:
      break;
  }
  // Cancelled shows no screen; callers never ask for it. Anything else is an I/O failure.
  return {install_title, tr_args("error.io", {{"detail", error.text}}), true};
}

WindowCommands finish_job(App& app, RunningJob job, Instant now) {
  const std::optional<JobResult> result = job.worker.join();
  WindowCommands commands;
  // An empty optional means the worker gave no result at all; a job that failed in an ordinary way
  // arrives as a result holding an error.
  if (!result) {
    app.displayed_progress = 1.0f;
    app.retry_offered = true;
    app.error_title = std::string(tr("error.install_title"));
    app.error_body = tr_args("error.io", {{"detail", "поток установки упал"}});
    show_screen(app, Screen::error, now);
  } else {
    app.displayed_progress = 1.0f;
    if (result->has_value()) {
      app.installed_version = result->value();
      show_screen(app, Screen::done, now);
    } else if (result->error().kind == JobErrorKind::Cancelled) {
      // The window closes whether or not the user asked: a cancelled install has nothing to show.
      return {WindowCommand::close};
    } else {
      ErrorTexts texts = error_texts(result->error());
      app.retry_offered = texts.retry_offered;
      app.error_title = std::move(texts.title);
      app.error_body = std::move(texts.body);
      show_screen(app, Screen::error, now);
    }
  }
  // Reached after the done and error screens alike, so a close asked for during the job also takes
  // effect when the job failed. The cancelled branch has already returned, so close is queued only
  // once.
  if (app.close_requested) {
    commands.push_back(WindowCommand::close);
  }
  return commands;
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
