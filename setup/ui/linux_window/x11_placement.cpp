// clang-format off
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// clang-format on

#include "setup/ui/linux_window/x11_placement.hpp"

#include <algorithm>
#include <cmath>

#include "setup/ui/linux_window/activation.hpp"
#include "setup/ui/linux_window/event_loop.hpp"
#include "setup/ui/linux_window/x11_library.hpp"

namespace kestrano {
namespace {

// v / 2 rounded down, also for negative v: the same centre gives the same corner however the
// window got there.
std::int64_t half_down(std::int64_t v) { return v >= 0 ? v / 2 : -((1 - v) / 2); }

// One axis: the start of a span of `length` beginning near `start`, moved the least to lie within
// the screen's span.
std::int32_t within(std::int64_t start, std::int64_t length, std::int64_t screen_start,
                    std::int64_t screen_length) {
  if (screen_length <= 0) return static_cast<std::int32_t>(start);
  if (length >= screen_length) return static_cast<std::int32_t>(screen_start);
  return static_cast<std::int32_t>(std::clamp(start, screen_start, screen_start + screen_length - length));
}

bool fits(PhysicalSize size, const ScreenArea& screen) {
  return static_cast<std::int64_t>(size.width) <= screen.width &&
         static_cast<std::int64_t>(size.height) <= screen.height;
}

PhysicalSize pixel_size_of(SDL_Window* window) {
  int width = 0;
  int height = 0;
  SDL_GetWindowSizeInPixels(window, &width, &height);
  return {static_cast<std::uint32_t>(std::max(width, 0)), static_cast<std::uint32_t>(std::max(height, 0))};
}

// SDL names every window's place as the user's (USPosition), which a window manager must keep
// even where the program only guessed it.
void name_place_as_programs(SDL_Window* window, WindowPlace place) {
  const X11Library* x = x11_library();
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (x == nullptr || SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) {
    return;
  }
  XSizeHints hints{};
  long supplied = 0;
  if (x->XGetWMNormalHints(info.info.x11.display, info.info.x11.window, &hints, &supplied) == 0) {
    hints = XSizeHints{};
  }
  hints.flags = (hints.flags & ~USPosition) | PPosition;
  hints.x = place.x;
  hints.y = place.y;
  x->XSetWMNormalHints(info.info.x11.display, info.info.x11.window, &hints);
  x->XFlush(info.info.x11.display);
}

}  // namespace

double scale_fitting_screen(double scale, const ScreenArea& screen) {
  if (!(scale > 1.0) || screen.width <= 0 || screen.height <= 0) return scale;
  const double fit = std::min(static_cast<double>(screen.width) / kWindowLogicalWidth,
                              static_cast<double>(screen.height) / kWindowLogicalHeight);
  if (fit <= 1.0) return 1.0;
  if (scale <= fit && fits(window_physical_size_for(static_cast<float>(scale)), screen)) return scale;
  // The canvas and the window round each side of the factor as a float: the last step down is
  // taken on that rounding.
  auto limited = static_cast<float>(std::min(scale, fit));
  while (limited > 1.0f && !fits(window_physical_size_for(limited), screen)) {
    limited = std::nextafter(limited, 0.0f);
  }
  return std::max(1.0, static_cast<double>(limited));
}

WindowPlace place_keeping_centre(WindowPlace from_place, PhysicalSize from_size, PhysicalSize size,
                                 const ScreenArea& screen) {
  const std::int64_t x = half_down(2 * std::int64_t{from_place.x} + from_size.width - size.width);
  const std::int64_t y = half_down(2 * std::int64_t{from_place.y} + from_size.height - size.height);
  return {within(x, size.width, screen.x, screen.width), within(y, size.height, screen.y, screen.height)};
}

WindowPlace centred_on(const ScreenArea& screen, PhysicalSize size) {
  const PhysicalSize screen_size{static_cast<std::uint32_t>(std::max(screen.width, 0)),
                                 static_cast<std::uint32_t>(std::max(screen.height, 0))};
  return place_keeping_centre({screen.x, screen.y}, screen_size, size, screen);
}

std::optional<ScreenArea> window_screen(SDL_Window* window) {
  if (window == nullptr) return std::nullopt;
  const int index = SDL_GetWindowDisplayIndex(window);
  SDL_Rect bounds{};
  if (index < 0 || SDL_GetDisplayBounds(index, &bounds) != 0 || bounds.w <= 0 || bounds.h <= 0) {
    return std::nullopt;
  }
  return ScreenArea{bounds.x, bounds.y, bounds.w, bounds.h};
}

void place_centred_before_show(SDL_Window* window) {
  if (window == nullptr || current_display_protocol() != DisplayProtocol::X11) return;
  const std::optional<ScreenArea> screen = window_screen(window);
  if (!screen) return;
  const WindowPlace place = centred_on(*screen, pixel_size_of(window));
  SDL_SetWindowPosition(window, place.x, place.y);
  name_place_as_programs(window, place);
}

void resize_around_centre(SDL_Window* window, PhysicalSize size) {
  if (window == nullptr) return;
  const auto width = static_cast<std::int32_t>(size.width);
  const auto height = static_cast<std::int32_t>(size.height);
  if (current_display_protocol() != DisplayProtocol::X11) {
    request_physical_size(window, width, height);
    return;
  }
  // Read before the resize: SDL grows the window from its top-left corner, which can move its
  // centre onto another monitor.
  WindowPlace from{};
  SDL_GetWindowPosition(window, &from.x, &from.y);
  const PhysicalSize from_size = pixel_size_of(window);
  const std::optional<ScreenArea> screen = window_screen(window);
  request_physical_size(window, width, height);
  if (!screen) return;
  const WindowPlace place = place_keeping_centre(from, from_size, size, *screen);
  if (place != from) SDL_SetWindowPosition(window, place.x, place.y);
}

}  // namespace kestrano
