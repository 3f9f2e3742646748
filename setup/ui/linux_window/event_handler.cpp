#include "setup/ui/linux_window/event_handler.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <utility>

#include "setup/linux/launch.hpp"
#include "setup/ui/app/frame.hpp"
#include "setup/ui/app/input.hpp"
#include "setup/ui/app/job_finish.hpp"
#include "setup/ui/linux_window/canvas_size.hpp"
#include "setup/ui/linux_window/handler_decisions.hpp"
#include "setup/ui/linux_window/x11_placement.hpp"

namespace kestrano {
namespace {

// The single-precision epsilon: smaller differences are no change of scale.
constexpr double kScaleEpsilon = 1.1920929e-07;

Instant clock_now() { return std::chrono::steady_clock::now(); }

bool has_window(const WindowState& window) { return window.slots.window != nullptr; }

void request_redraw(const WindowState& window, EventLoop& loop) {
  if (has_window(window)) {
    loop.request_redraw();
  }
}

void apply(App& app, WindowState& window, EventLoop& loop, WindowCommands commands) {
  apply_window_commands(app, window.slots, loop.control(), std::move(commands));
}

void update_cursor(App& app, const WindowState& window, EventLoop& loop) {
  if (std::optional<bool> hand = cursor_change(app)) {
    if (has_window(window)) {
      loop.set_cursor(*hand);
    }
  }
}

void on_resumed(App& app, WindowState& window, EventLoop& loop) {
  if (has_window(window)) {
    return;
  }
  // The window appears with the intro's first frame, at its very start; the layers and faces are
  // made for the next one.
  Result<void, std::string> created = create_window(app, window.slots, loop.control(), [&](App& shown) {
    draw_first_frame(shown, window.layers, window.faces, shown.started_at);
  });
  if (!created) {
    std::fprintf(stderr, "kestrano-setup: окно не открылось: %s\n", created.error().c_str());
    app.exit_code = 1;
    loop.exit();
    return;
  }
  loop.set_window_scale(app.scale);
}

void on_job_end(App& app, WindowState& window, EventLoop& loop) {
  const Instant now = clock_now();
  // A wake-up may find no job to finish; it then costs one redraw and an empty set of commands.
  if (!app.job) {
    request_redraw(window, loop);
    apply(app, window, loop, {});
    return;
  }
  RunningJob job = std::move(*app.job);
  // Moving the job out leaves app.job non-empty, so without this reset a second wake-up would try
  // to finish a moved-from job.
  app.job.reset();
  // The job's shared records go with `job` inside finish_job, after the join.
  WindowCommands commands = finish_job(app, std::move(job), now);
  request_redraw(window, loop);
  apply(app, window, loop, std::move(commands));
}

void on_about_to_wait(App& app, WindowState& window, EventLoop& loop) {
  const WindowPresence presence = has_window(window) ? WindowPresence::present : WindowPresence::absent;
  const WaitDecision decision = decide_wait(app, presence, clock_now());
  switch (decision.action) {
    case WaitAction::FinishClose:
      finish_close(app, window.slots, loop.control(), std::nullopt);
      break;
    case WaitAction::WaitUntil:
      loop.wait_until(decision.until);
      break;
    case WaitAction::WaitForEvent:
      loop.wait_for_event();
      break;
  }
}

// A new size, position or desktop setting may come with a new scale factor; the canvas and the
// window's physical size follow it.
void follow_scale(App& app, WindowState& window, EventLoop& loop) {
  if (!has_window(window)) {
    return;
  }
  const double scale = window_scale_factor(*window.slots.window);
  if (std::abs(scale - static_cast<double>(app.scale)) <= kScaleEpsilon) {
    return;
  }
  // Without memory for the new canvas the window stays as it is, at its old scale.
  if (!resize_canvas(app, static_cast<float>(scale))) {
    return;
  }
  loop.set_window_scale(app.scale);
  const auto width = std::lround(600.0 * scale);
  const auto height = std::lround(470.0 * scale);
  resize_around_centre(window.slots.window->window.get(),
                       PhysicalSize{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)});
  request_redraw(window, loop);
}

void on_key(App& app, WindowState& window, EventLoop& loop, const KeyInput& key) {
  // Only a first press of a known key acts. Presses of keys already down when the window got focus
  // are marked as repeats by the loop, so they stop here too.
  if (!key.pressed || key.repeat || !key.code) {
    return;
  }
  // The qualified name picks the interface's on_key; the plain name would find this function's own
  // overload first.
  WindowCommands commands = kestrano::on_key(app, *key.code, clock_now());
  request_redraw(window, loop);
  apply(app, window, loop, std::move(commands));
}

void on_pointer(App& app, WindowState& window, EventLoop& loop, std::optional<PointerPosition> position) {
  const Instant now = clock_now();
  // Without a position the pointer has left: the stored point goes back to its default and the
  // hover is cleared. A later button event uses whatever point is stored here, so motion must be
  // handled before the press it leads to.
  app.pointer = position.value_or(PointerPosition{});
  set_hover(app, position ? hit_test(app, app.pointer.x, app.pointer.y) : std::nullopt, now);
  update_cursor(app, window, loop);
  request_redraw(window, loop);
}

void on_button(App& app, WindowState& window, EventLoop& loop, const MouseButton& button) {
  if (button.button != MouseButtonKind::Left) {
    return;
  }
  const Instant now = clock_now();
  // A release is passed on wherever the pointer is, the drag region included, so a press begun on
  // a control still gets its end.
  if (!button.pressed) {
    WindowCommands commands = on_release(app, app.pointer.x, app.pointer.y, now);
    request_redraw(window, loop);
    apply(app, window, loop, std::move(commands));
    return;
  }
  // In the drag region the window library has already begun the move (the hit-test answer), so
  // the press never reaches the screens.
  if (!in_drag_region(app.pointer)) {
    on_press(app, app.pointer.x, app.pointer.y, now);
  }
  request_redraw(window, loop);
}

struct Dispatch {
  App& app;
  WindowState& window;
  EventLoop& loop;

  void operator()(const PassStarted& event) const {
    if (event.cause == StartCause::DeadlineReached) {
      app.next_wake.reset();
      request_redraw(window, loop);
    }
  }
  void operator()(const Resumed&) const { on_resumed(app, window, loop); }
  void operator()(const WakeUp&) const { on_job_end(app, window, loop); }
  void operator()(const AboutToWait&) const { on_about_to_wait(app, window, loop); }
  void operator()(const LoopExiting&) const { launch_installed_app(std::nullopt); }
  void operator()(const ActivationTokenArrived& event) const {
    if (app.close_deadline && event.serial == app.token_serial) {
      finish_close(app, window.slots, loop.control(), event.token);
    }
  }
  void operator()(const WindowResized&) const {
    follow_scale(app, window, loop);
    request_redraw(window, loop);
  }
  void operator()(const WindowMoved&) const { follow_scale(app, window, loop); }
  void operator()(const DesktopScaleChanged&) const { follow_scale(app, window, loop); }
  void operator()(const CloseRequested&) const {
    WindowCommands commands = request_close(app);
    request_redraw(window, loop);
    apply(app, window, loop, std::move(commands));
  }
  void operator()(const KeyInput& event) const { on_key(app, window, loop, event); }
  void operator()(const PointerMoved& event) const {
    on_pointer(app, window, loop, logical_pointer(event.x, event.y, app.scale));
  }
  void operator()(const PointerLeft&) const { on_pointer(app, window, loop, std::nullopt); }
  void operator()(const MouseButton& event) const { on_button(app, window, loop, event); }
  void operator()(const RedrawRequested&) const { redraw(app, window, clock_now()); }
};

}  // namespace

void redraw(App& app, WindowState& window, Instant now) {
  if (!window.slots.window || !window.slots.surface) {
    return;
  }
  const PhysicalSize inner = window_inner_size(*window.slots.window);
  if (inner.width == 0 || inner.height == 0) {
    return;
  }
  draw_frame(app, window.layers, window.faces, now);
  present_frame(window.slots, app.canvas, app.palette.background);
}

void handle_event(App& app, WindowState& window, const LoopEvent& event, EventLoop& loop) {
  // std::visit needs a match for each alternative of LoopEvent, so a new event type must get its
  // own operator() in Dispatch before this compiles.
  std::visit(Dispatch{app, window, loop}, event);
}

}  // namespace kestrano
