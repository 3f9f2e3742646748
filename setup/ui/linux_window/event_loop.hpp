#pragma once
// The event loop over SDL: it connects to the display (Wayland or X11), turns SDL's events into
// the program's own LoopEvents and runs passes in a fixed order, so the handler sees the same
// rhythm on every desktop:
//
//   PassStarted (Init on the first pass, DeadlineReached once the instant waited for has come)
//   Resumed (first pass only)
//   every pending window, input, activation-token and wake-up event
//   RedrawRequested (when a redraw was asked for)
//   AboutToWait, after which the loop sleeps as the handler last told it
//   ...
//   LoopExiting, once, after exit() was asked for.
//
// Thread: everything but the wake-up runs on the main thread, the thread that created the loop.
// The wake-up callable may be called from any thread, also after the loop has gone.
#include <SDL.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "setup/ui/app/tweens.hpp"
#include "setup/ui/linux_window/held_keys.hpp"
#include "setup/ui/linux_window/loop_events.hpp"
#include "setup/ui/linux_window/window.hpp"
#include "update/result.hpp"

namespace kestrano {

// The interface's key code for SDL's logical key (its meaning under the current layout): Enter,
// Escape and Space only.
[[nodiscard]] std::optional<std::uint32_t> key_code(SDL_Keycode key);

// One SDL event as the program's event; none for everything the interface ignores.
[[nodiscard]] std::optional<LoopEvent> translate_event(const SDL_Event& event);

class EventLoop {
 public:
  // Connects to the display. The error text (the window library's own) when neither a Wayland nor
  // an X11 display can be reached.
  [[nodiscard]] static Result<std::unique_ptr<EventLoop>, std::string> create();
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Runs passes until exit() is asked for. An error text when waiting for events failed.
  [[nodiscard]] Result<void, std::string> run(const std::function<void(const LoopEvent&)>& handler);

  // How the loop sleeps after AboutToWait; kept until changed.
  void wait_for_event();
  void wait_until(Instant deadline);

  // What the window operations ask of the loop: a redraw (one RedrawRequested in this pass or
  // the next, however often it was asked for) and the loop's end after the event being handled
  // (LoopExiting follows).
  [[nodiscard]] LoopControl& control() { return control_; }
  void exit() { control_.exit_requested = true; }
  void request_redraw() { control_.redraw_requested = true; }

  // Shows the pointing hand (true) or the default arrow.
  void set_cursor(bool hand);

  // The scale of the window the pointer positions and drag region refer to (the one the canvas
  // follows), kept for the title bar's drag test.
  void set_window_scale(float scale);

  // A callable that queues one WakeUp and wakes the loop, from any thread; refused silently once
  // the loop has gone.
  [[nodiscard]] std::function<void()> waker() const;

 private:
  struct WakeTarget;
  EventLoop(WindowLibrary library, std::uint32_t wake_event, std::shared_ptr<WakeTarget> target);

  void dispatch(const SDL_Event& event, const std::function<void(const LoopEvent&)>& handler);
  void prepare_window(std::uint32_t window_id);
  static SDL_HitTestResult hit_test(SDL_Window* window, const SDL_Point* point, void* data);

  WindowLibrary library_;  // first in, last out: SDL ends after everything below is gone
  std::uint32_t wake_event_;
  std::shared_ptr<WakeTarget> wake_target_;
  std::optional<Instant> wait_deadline_;
  LoopControl control_;
  std::uint32_t window_id_ = 0;  // the window the hit test is installed on
  float window_scale_ = 1.0f;
  struct CursorDeleter {
    void operator()(SDL_Cursor* cursor) const { SDL_FreeCursor(cursor); }
  };
  std::unique_ptr<SDL_Cursor, CursorDeleter> arrow_;
  std::unique_ptr<SDL_Cursor, CursorDeleter> hand_;
  std::optional<SDL_Event> waited_;  // the event that ended the last wait, handled first
  HeldKeys held_keys_;
};

// The scale factor of `window`: its physical pixels per window coordinate (1 for none).
[[nodiscard]] double window_pixel_ratio(SDL_Window* window);

// Asks for the window's inner size in physical pixels; SDL sizes windows in its coordinates.
void request_physical_size(SDL_Window* window, std::int32_t width, std::int32_t height);

}  // namespace kestrano
