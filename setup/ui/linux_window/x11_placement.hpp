#pragma once
// The window's place and largest scale on X11, where both are the program's to choose: SDL places
// a new window as if it kept its logical size, follows no scale of its own, and Xft.dpi may ask for
// any factor. The window's screen is the monitor SDL counts it on (that display's bounds), not
// the whole root window. Elsewhere the display server places and scales the window, and the calls
// below leave it alone. UI thread only, like all of SDL's video work.
#include <SDL.h>

#include <cstdint>
#include <optional>

#include "setup/ui/linux_window/canvas_size.hpp"

namespace kestrano {

// A monitor's area in the root window's pixels.
struct ScreenArea {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// A window's top-left corner in the root window's pixels.
struct WindowPlace {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const WindowPlace&) const = default;
};

// `scale`, or the largest factor below it at which the window's physical size
// (window_physical_size_for) fits `screen`; never lowered below 1, the window's size at any rate.
// A screen without area limits nothing. Pure.
[[nodiscard]] double scale_fitting_screen(double scale, const ScreenArea& screen);

// Where a window of `size` goes when its centre stays where the centre of the area `from` (at
// `from_place`, of `from_size`) was, moved the least to lie wholly on `screen`; a window larger
// than the screen has its top-left corner there. Pure.
[[nodiscard]] WindowPlace place_keeping_centre(WindowPlace from_place, PhysicalSize from_size,
                                               PhysicalSize size, const ScreenArea& screen);

// Centred on `screen`. Pure.
[[nodiscard]] WindowPlace centred_on(const ScreenArea& screen, PhysicalSize size);

// The bounds of the display SDL counts `window` on; none when SDL knows none.
[[nodiscard]] std::optional<ScreenArea> window_screen(SDL_Window* window);

// On X11, before the window is first shown: moves it, at its present size, to the centre of its
// screen and names that place in WM_NORMAL_HINTS as the program's own (PPosition instead of SDL's
// USPosition), which a window manager may keep or replace by its own placement. Elsewhere nothing.
void place_centred_before_show(SDL_Window* window);

// Asks for the window's inner size in physical pixels; on X11 around the window's present centre,
// wholly on its screen.
void resize_around_centre(SDL_Window* window, PhysicalSize size);

}  // namespace kestrano
