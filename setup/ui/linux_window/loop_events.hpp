#pragma once
// The program's own events: what the event loop reports to handle_event, already translated from
// the window library's events, so that the handler's logic never sees the library itself.
//
// Positions are physical pixels of the window; key codes are already the interface's own (13
// Enter, 27 Escape, 32 Space).
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace kestrano {

// Why the loop begins a new pass.
enum class StartCause : std::uint8_t {
  Init,             // the very first pass
  DeadlineReached,  // the instant the loop was told to wait until has come
  Other,            // a wait ended by an event, or no wait at all
};

struct PassStarted {
  StartCause cause = StartCause::Other;
};
struct Resumed {};      // the loop is ready for a window (reported once, right after the first start)
struct WakeUp {};       // a worker's wake-up (one per finished job)
struct AboutToWait {};  // every event of the pass has been handled
struct LoopExiting {};  // the loop ends after this

struct ActivationTokenArrived {
  std::uint64_t serial = 0;
  std::string token;
};
// The window's size changed; its scale factor may have changed with it.
struct WindowResized {};
// The window moved or changed its output; so may its scale factor.
struct WindowMoved {};
// The desktop's scale setting changed (X11: the root window's resources); so may the window's
// scale factor.
struct DesktopScaleChanged {};
struct CloseRequested {};
struct KeyInput {
  std::optional<std::uint32_t> code;  // none for every key the interface does not answer
  bool pressed = false;
  bool repeat = false;
};
struct PointerMoved {
  double x = 0;  // physical pixels
  double y = 0;
};
struct PointerLeft {};
enum class MouseButtonKind : std::uint8_t { Left, Right, Middle, Other };
struct MouseButton {
  MouseButtonKind button = MouseButtonKind::Other;
  bool pressed = false;
};
struct RedrawRequested {};

using LoopEvent = std::variant<PassStarted, Resumed, WakeUp, AboutToWait, LoopExiting, ActivationTokenArrived,
                               WindowResized, WindowMoved, DesktopScaleChanged, CloseRequested, KeyInput,
                               PointerMoved, PointerLeft, MouseButton, RedrawRequested>;

}  // namespace kestrano
