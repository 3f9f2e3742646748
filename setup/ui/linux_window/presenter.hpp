#pragma once
// The software framebuffer presenter: the window's pixels in plain memory, handed to the display
// server without any GL. On Wayland our own wl_shm buffers on SDL's surface, at the surface's
// buffer scale, so that every physical pixel arrives unscaled; elsewhere SDL's window surface with
// its framebuffer acceleration off (shared-memory images on X11). Used only by window.cpp, on the
// UI thread.
#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "update/result.hpp"

struct wl_display;
struct wl_surface;

namespace kestrano {

// A frame's pixels: width x height 32-bit words 0x00RRGGBB, rows `pitch_words` apart. Valid until
// the next acquire or present.
struct FramebufferPixels {
  std::uint32_t* words = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t pitch_words = 0;
};

class Framebuffer {
 public:
  virtual ~Framebuffer() = default;
  // Before the window is first shown: the colour (0xRRGGBB) the display server shows in the
  // window wherever no frame has arrived yet.
  virtual void set_first_content(std::uint32_t rgb) = 0;
  // The pixels of the next frame, of the window's physical size; none when none can be had now
  // (the frame is then skipped).
  [[nodiscard]] virtual std::optional<FramebufferPixels> acquire() = 0;
  // Shows the pixels of the last acquire. False when the display server could not be given them.
  virtual bool present() = 0;
};

// The presenter for `window` on the video driver in use. The error is a printable text.
[[nodiscard]] Result<std::unique_ptr<Framebuffer>, std::string> make_framebuffer(SDL_Window* window);

// The two kinds, behind make_framebuffer.
[[nodiscard]] Result<std::unique_ptr<Framebuffer>, std::string> make_wayland_framebuffer(SDL_Window* window,
                                                                                         wl_display* display,
                                                                                         wl_surface* surface);
[[nodiscard]] Result<std::unique_ptr<Framebuffer>, std::string> make_sdl_framebuffer(SDL_Window* window);

}  // namespace kestrano
