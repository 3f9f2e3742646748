#pragma once
// Reading a window's pixels back from the X server, for the tests that compare them with frames
// drawn offscreen.
// clang-format off
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
// clang-format on
#include <X11/Xutil.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace kestrano::testing {

// The X window behind an SDL window; 0 when there is none (another video driver).
inline Window x11_window_of(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return 0;
  return info.info.x11.window;
}

// The window's top-left `width` × `height` pixels as 0xRRGGBB words, read again every 50 ms until
// they equal `expected` or 5 s have passed; `before_each_read` runs before every read (to let the
// program under test flush its requests). Empty when the window could not be read.
inline std::vector<std::uint32_t> window_pixels_once_equal(
    Display* display, Window window, std::uint32_t width, std::uint32_t height,
    const std::vector<std::uint32_t>& expected, const std::function<void()>& before_each_read = {}) {
  std::vector<std::uint32_t> pixels;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  do {
    if (before_each_read) before_each_read();
    pixels.clear();
    XImage* image = XGetImage(display, window, 0, 0, width, height, AllPlanes, ZPixmap);
    if (image != nullptr) {
      for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
          pixels.push_back(
              static_cast<std::uint32_t>(XGetPixel(image, static_cast<int>(x), static_cast<int>(y))) &
              0xFFFFFFu);
        }
      }
      XDestroyImage(image);
    }
    if (pixels == expected) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < deadline);
  return pixels;
}

}  // namespace kestrano::testing
