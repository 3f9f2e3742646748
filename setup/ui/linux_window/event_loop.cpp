#include "setup/ui/linux_window/event_loop.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <string_view>
#include <utility>

#include "setup/ui/linux_window/handler_decisions.hpp"
#include "setup/ui/linux_window/held_keys.hpp"

namespace kestrano {

// Shared with every waker: the loop marks it gone before it closes the display, so a worker that
// wakes late queues nothing into a torn-down library.
struct EventLoop::WakeTarget {
  std::mutex mutex;
  bool alive = true;
  // The wake event's number, copied here so that a waker needs nothing from the EventLoop itself.
  std::uint32_t type = 0;
};

namespace {

// A variable that is set but empty counts as unset.
bool set_before_start(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0';
}

MouseButtonKind button_kind(std::uint8_t button) {
  switch (button) {
    case SDL_BUTTON_LEFT:
      return MouseButtonKind::Left;
    case SDL_BUTTON_RIGHT:
      return MouseButtonKind::Right;
    case SDL_BUTTON_MIDDLE:
      return MouseButtonKind::Middle;
    default:
      return MouseButtonKind::Other;
  }
}

double ratio_of(std::uint32_t window_id) { return window_pixel_ratio(SDL_GetWindowFromID(window_id)); }

}  // namespace

// Device pixels per SDL window unit, taken from the widths alone: 900 pixels across 600 units give
// 1.5. The fallback of 1.0 covers a missing window and a zero width, so callers can divide by the
// result.
double window_pixel_ratio(SDL_Window* window) {
  if (window == nullptr) {
    return 1.0;
  }
  int width = 0;
  int height = 0;
  int pixel_width = 0;
  int pixel_height = 0;
  SDL_GetWindowSize(window, &width, &height);
  SDL_GetWindowSizeInPixels(window, &pixel_width, &pixel_height);
  if (width <= 0 || pixel_width <= 0) {
    return 1.0;
  }
  return static_cast<double>(pixel_width) / static_cast<double>(width);
}

std::optional<std::uint32_t> key_code(SDL_Keycode key) {
  switch (key) {
    case SDLK_RETURN:
    case SDLK_RETURN2:
    case SDLK_KP_ENTER:
      return kKeyEnter;
    case SDLK_ESCAPE:
      return kKeyEscape;
    case SDLK_SPACE:
      return kKeySpace;
    default:
      // Other keys still become a KeyInput, only without a code, and the handler ignores those.
      return std::nullopt;
  }
}

std::optional<LoopEvent> translate_event(const SDL_Event& event) {
  switch (event.type) {
    case SDL_WINDOWEVENT:
      switch (event.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
          return CloseRequested{};
        case SDL_WINDOWEVENT_SIZE_CHANGED:
          return WindowResized{};
        case SDL_WINDOWEVENT_MOVED:
        case SDL_WINDOWEVENT_DISPLAY_CHANGED:
          return WindowMoved{};
        case SDL_WINDOWEVENT_LEAVE:
          return PointerLeft{};
        case SDL_WINDOWEVENT_EXPOSED:
          return RedrawRequested{};
        case SDL_WINDOWEVENT_HIT_TEST:
          // The library has swallowed a left press in the drag region and begun the move itself.
          return MouseButton{MouseButtonKind::Left, true};
        default:
          return std::nullopt;
      }
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      // SDL reports the logical key in `sym` (the layout's meaning).
      return KeyInput{key_code(event.key.keysym.sym), event.key.state == SDL_PRESSED, event.key.repeat != 0};
    case SDL_MOUSEMOTION: {
      if (event.motion.which == SDL_TOUCH_MOUSEID) {
        return std::nullopt;
      }
      const double ratio = ratio_of(event.motion.windowID);
      return PointerMoved{event.motion.x * ratio, event.motion.y * ratio};
    }
    case SDL_SYSWMEVENT:
      if (announces_desktop_scale_change(event)) {
        return DesktopScaleChanged{};
      }
      return std::nullopt;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      if (event.button.which == SDL_TOUCH_MOUSEID) {
        return std::nullopt;
      }
      return MouseButton{button_kind(event.button.button), event.button.state == SDL_PRESSED};
    default:
      return std::nullopt;
  }
}

Result<std::unique_ptr<EventLoop>, std::string> EventLoop::create() {
  // Signals keep their usual meaning: the library would turn SIGINT and SIGTERM into a quit event
  // that nothing here answers.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (!set_before_start("SDL_VIDEODRIVER")) {
    // Only the two desktop display systems: a Wayland session is served natively, anything else
    // through X11.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, set_before_start("WAYLAND_DISPLAY") ? "wayland,x11" : "x11,wayland");
  }
  Result<WindowLibrary, std::string> library = WindowLibrary::start();
  if (!library) {
    return tl::unexpected(library.error().empty() ? std::string("no display") : library.error());
  }
  // SDL reads no scale on X11; ours comes from the root window's resources, and their changes
  // arrive only among the raw X events.
  if (current_display_protocol() == DisplayProtocol::X11) {
    (void)SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
  }
  const std::uint32_t wake_event = SDL_RegisterEvents(1);
  if (wake_event == static_cast<std::uint32_t>(-1)) {
    return tl::unexpected(std::string(SDL_GetError()));
  }
  auto target = std::make_shared<WakeTarget>();
  target->type = wake_event;
  std::unique_ptr<EventLoop> loop(new EventLoop(std::move(*library), wake_event, std::move(target)));
  loop->arrow_.reset(SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW));
  loop->hand_.reset(SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_HAND));
  return loop;
}

EventLoop::EventLoop(WindowLibrary library, std::uint32_t wake_event, std::shared_ptr<WakeTarget> target)
    : library_(std::move(library)), wake_event_(wake_event), wake_target_(std::move(target)) {}

EventLoop::~EventLoop() {
  {
    // A waker holds this lock from its check of `alive` until its push is done, so the flag cannot
    // change between the two.
    std::lock_guard lock(wake_target_->mutex);
    wake_target_->alive = false;
  }
  // Freed in the body because members are destroyed only after it, so library_ still stands when
  // the cursors go.
  arrow_.reset();
  hand_.reset();
}

// This and wait_until only record the choice; run() acts on it after AboutToWait. A deadline stays
// in force until one of the two is called again.
void EventLoop::wait_for_event() { wait_deadline_.reset(); }

void EventLoop::wait_until(Instant deadline) { wait_deadline_ = deadline; }

// A cursor that could not be created is null, and SDL_SetCursor then merely redraws the current
// one.
void EventLoop::set_cursor(bool hand) { SDL_SetCursor(hand ? hand_.get() : arrow_.get()); }

void request_physical_size(SDL_Window* window, std::int32_t width, std::int32_t height) {
  if (window == nullptr) {
    return;
  }
  // The size comes in device pixels but SDL takes window units: 900 pixels at a ratio of 1.5 are
  // requested as 600.
  const double ratio = window_pixel_ratio(window);
  SDL_SetWindowSize(window, static_cast<int>(std::lround(width / ratio)),
                    static_cast<int>(std::lround(height / ratio)));
}

void EventLoop::set_window_scale(float scale) { window_scale_ = scale; }

std::function<void()> EventLoop::waker() const {
  // The closure shares ownership of the record, so it may be kept and called after the loop is
  // gone.
  return [target = wake_target_] {
    std::lock_guard lock(target->mutex);
    if (!target->alive) {
      return;
    }
    SDL_Event event{};
    event.type = target->type;
    // SDL_PushEvent is safe from any thread and wakes a waiting loop; a refusal is ignored.
    (void)SDL_PushEvent(&event);
  };
}

SDL_HitTestResult EventLoop::hit_test(SDL_Window* window, const SDL_Point* point, void* data) {
  // `data` is the EventLoop given in prepare_window, so the loop must outlive the window and keep
  // its address. The point goes from window units to pixels and then, by window_scale_, to the
  // logical units of the drag region.
  const auto* loop = static_cast<const EventLoop*>(data);
  const double ratio = window_pixel_ratio(window);
  const PointerPosition logical = logical_pointer(point->x * ratio, point->y * ratio, loop->window_scale_);
  return in_drag_region(logical) ? SDL_HITTEST_DRAGGABLE : SDL_HITTEST_NORMAL;
}

// Called for every window event; the remembered id makes sure the hit test is installed once per
// window, at its first event.
void EventLoop::prepare_window(std::uint32_t window_id) {
  if (window_id == 0 || window_id == window_id_) {
    return;
  }
  SDL_Window* window = SDL_GetWindowFromID(window_id);
  if (window == nullptr) {
    return;
  }
  window_id_ = window_id;
  // Left presses in the drag region then move the window through the desktop itself, the one way
  // a move works on Wayland as well as under every X11 window manager.
  (void)SDL_SetWindowHitTest(window, &EventLoop::hit_test, this);
}

void EventLoop::dispatch(const SDL_Event& event, const std::function<void(const LoopEvent&)>& handler) {
  if (event.type == wake_event_) {
    handler(WakeUp{});
    return;
  }
  if (std::optional<ActivationTokenEvent> token = read_activation_token(event)) {
    handler(ActivationTokenArrived{token->serial, std::move(token->token)});
    return;
  }
  if (event.type == SDL_WINDOWEVENT) {
    prepare_window(event.window.windowID);
    if (event.window.event == SDL_WINDOWEVENT_EXPOSED) {
      // Expose events only set the flag, so several in one pass end in a single frame. The
      // matching case in translate_event is therefore not reached from here.
      request_redraw();
      return;
    }
    if (event.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) {
      held_keys_.focus_gained(answered_keys_held(SDL_GetWindowFromID(event.window.windowID)));
    }
  }
  std::optional<LoopEvent> translated = translate_event(event);
  // Enter still held from before the window had focus must not press a button here, so its events
  // are marked as repeats, which the handler skips.
  if (translated && (event.type == SDL_KEYDOWN || event.type == SDL_KEYUP) &&
      held_keys_.held_since_focus(event)) {
    std::get<KeyInput>(*translated).repeat = true;
  }
  if (translated) {
    handler(*translated);
  }
}

Result<void, std::string> EventLoop::run(const std::function<void(const LoopEvent&)>& handler) {
  StartCause cause = StartCause::Init;
  for (;;) {
    handler(PassStarted{cause});
    if (cause == StartCause::Init && !control_.exit_requested) {
      handler(Resumed{});
    }
    if (waited_ && !control_.exit_requested) {
      // This event left SDL's queue before those polled below, so it is dispatched first to keep
      // the order. The slot is emptied beforehand, ready for the next wait.
      const SDL_Event event = *waited_;
      waited_.reset();
      dispatch(event, handler);
    }
    SDL_Event event;
    // The exit flag is checked before each poll: once an event has asked to leave, the rest of the
    // queue is not handled.
    while (!control_.exit_requested && SDL_PollEvent(&event) == 1) {
      dispatch(event, handler);
    }
    if (!control_.exit_requested && control_.redraw_requested) {
      // Cleared before the handler runs, so a redraw asked for while drawing survives and leads to
      // another pass.
      control_.redraw_requested = false;
      handler(RedrawRequested{});
    }
    if (control_.exit_requested) {
      break;
    }
    handler(AboutToWait{});
    if (control_.exit_requested) {
      break;
    }
    // Work asked for while about to wait is done at once instead of after a sleep.
    if (control_.redraw_requested) {
      cause = StartCause::Other;
      continue;
    }
    if (wait_deadline_) {
      const Instant deadline = *wait_deadline_;
      const Instant now = std::chrono::steady_clock::now();
      if (now < deadline) {
        // Whole milliseconds, rounded up: waking early would only mean a second, shorter wait.
        const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        SDL_Event next;
        // SDL takes the timeout as an int. A longer wait is cut to that limit and simply begins
        // again on the next pass. With 14.2 ms left, the rounded-up wait is 15 ms.
        const auto timeout =
            std::min<std::chrono::milliseconds::rep>(remaining.count(), std::numeric_limits<int>::max());
        if (SDL_WaitEventTimeout(&next, static_cast<int>(timeout)) == 1) {
          waited_ = next;
        }
      }
      // The clock is read again because an event may have ended the wait early. A deadline already
      // past skips the wait altogether, and queued events are then polled in the next pass.
      cause = std::chrono::steady_clock::now() >= deadline ? StartCause::DeadlineReached : StartCause::Other;
    } else {
      SDL_Event next;
      if (SDL_WaitEvent(&next) != 1) {
        // Copied before the handler runs, since SDL calls made there could replace the error text.
        std::string error = SDL_GetError();
        handler(LoopExiting{});
        return tl::unexpected(error.empty() ? std::string("waiting for events failed") : error);
      }
      waited_ = next;
      cause = StartCause::Other;
    }
  }
  handler(LoopExiting{});
  return {};
}

}  // namespace kestrano
