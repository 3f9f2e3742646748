#pragma once
// The installer's one window and the framebuffer it is presented through. UI thread only.
//
// The window and its framebuffer surface are kept in WindowSlots beside the App: the App record
// stays free of SDL, and the surface holds a reference to the window so that it can never outlive
// it. The event loop is driven by its owner; these operations only leave their requests in
// LoopControl (a redraw, the end of the loop).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "setup/ui/app/app.hpp"
#include "setup/ui/app/input.hpp"
#include "setup/ui/draw/canvas.hpp"
#include "setup/ui/linux_window/activation.hpp"
#include "setup/ui/linux_window/canvas_size.hpp"
#include "setup/ui/linux_window/presenter.hpp"
#include "setup/ui/linux_window/sdl_handles.hpp"
#include "update/result.hpp"

namespace kestrano {

inline constexpr char kApplicationName[] = "kestrano";
inline constexpr std::chrono::nanoseconds kActivationTokenWait{500'000'000};

// SDL's video, started with the application name in place (X11 class and instance, Wayland
// application id). Ends SDL when dropped. One a process.
class WindowLibrary {
 public:
  // The error is SDL's text.
  [[nodiscard]] static Result<WindowLibrary, std::string> start();
  WindowLibrary(WindowLibrary&& other) noexcept : active_(std::exchange(other.active_, false)) {}
  WindowLibrary& operator=(WindowLibrary&&) = delete;
  ~WindowLibrary();

 private:
  WindowLibrary() = default;
  bool active_ = true;
};

// The window: SDL's window and our line to its display (dropped first: it refers to the window).
struct WindowHandle {
  SdlWindowPtr window;
  std::unique_ptr<DisplayLink> link;
};

// The presenter's surface: the window's pixels in plain memory (presenter.hpp), handed to the
// display server unscaled at any scale factor.
struct SurfaceHandle {
  std::shared_ptr<WindowHandle> window;  // kept alive while the surface exists
  std::unique_ptr<Framebuffer> framebuffer;
};

struct WindowSlots {
  std::shared_ptr<WindowHandle> window;    // none before creation and after closing
  std::shared_ptr<SurfaceHandle> surface;  // none before creation and after closing
};

// What the operations here ask of the event loop.
struct LoopControl {
  bool redraw_requested = false;
  bool exit_requested = false;
};

// The window's scale factor: the desktop's where SDL does not report it (X11), limited to the
// largest at which the window fits its screen, else physical over logical width; 1 when SDL
// reports no size.
[[nodiscard]] double window_scale_factor(const WindowHandle& window);

// The window's inner size in physical pixels (0 x 0 when SDL reports none).
[[nodiscard]] PhysicalSize window_inner_size(const WindowHandle& window);

// Paints the window's first frame into app.canvas, given the App with its canvas sized to the
// window's scale and app.started_at set.
using FirstFrame = std::function<void(App&)>;

// Opens the window of `app.mode` (title, fixed 600 x 470 logical size, no decorations, the
// application name, the reduced built-in icon, our start-up token), sizes the canvas to its
// scale, makes its framebuffer surface, sets app.started_at and asks for a redraw. The window is
// shown with its first frame already in the framebuffer: `first_frame`'s, or a canvas of
// app.palette's background without one; the display server fills the window with that background
// until the frame arrives. On X11 it is placed centred on its screen. On failure the error is
// SDL's or the presenter's text, or tells that the canvas found no memory, and neither `app` nor
// `slots` has changed.
[[nodiscard]] Result<void, std::string> create_window(App& app, WindowSlots& slots, LoopControl& loop,
                                                      const FirstFrame& first_frame = {});

// Minimise and close, in list order; a close ends the list. A close with a launch pending asks the
// desktop for an activation token first and leaves the window open until it arrives or
// kActivationTokenWait has passed (app.close_deadline); every other close finishes at once.
void apply_window_commands(App& app, WindowSlots& slots, LoopControl& loop, WindowCommands commands);

// Starts the pending launch (with `token` when given), drops the surface and then the window, and
// asks the loop to end.
void finish_close(App& app, WindowSlots& slots, LoopControl& loop, std::optional<std::string> token);

// The frame's last step: the canvas into the window's framebuffer (which follows the window's
// physical size), `background` where the canvas does not reach, then shown. No surface, a window
// of zero size or any framebuffer failure skips the frame silently.
void present_frame(WindowSlots& slots, const Canvas& canvas, const Rgba& background);

}  // namespace kestrano
