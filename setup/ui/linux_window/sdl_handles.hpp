/*
 * Pairs each SDL type with its own release function for std::unique_ptr, which skips the deleter
 * when the pointer is null.
 */
#pragma once
// Owners of SDL's handles.
#include <SDL.h>

#include <memory>

namespace kestrano {

struct SdlWindowDeleter {
  void operator()(SDL_Window* window) const { SDL_DestroyWindow(window); }
};
// Not for the surface of SDL_GetWindowSurface, which belongs to its window.
struct SdlSurfaceDeleter {
  void operator()(SDL_Surface* surface) const { SDL_FreeSurface(surface); }
};
struct SdlPixelFormatDeleter {
  void operator()(SDL_PixelFormat* format) const { SDL_FreeFormat(format); }
};

using SdlWindowPtr = std::unique_ptr<SDL_Window, SdlWindowDeleter>;
using SdlSurfacePtr = std::unique_ptr<SDL_Surface, SdlSurfaceDeleter>;
using SdlPixelFormatPtr = std::unique_ptr<SDL_PixelFormat, SdlPixelFormatDeleter>;

}  // namespace kestrano
