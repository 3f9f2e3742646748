/*
 * Lays cairo ARGB32 surfaces over existing pixel vectors without copying them. The public
 * overloads only pick the buffer and its size; one helper checks both, and a failure becomes
 * nullptr.
 */
#include "setup/ui/draw/cairo_handles.hpp"

#include <climits>
#include <cstddef>

namespace kestrano {
namespace {

CairoSurfacePtr wrap(Pixel* pixels, std::size_t count, std::uint32_t width, std::uint32_t height) {
  // Above this cairo would refuse the size anyway; checking first keeps the stride from overflowing.
  constexpr std::uint32_t max_side = 32767;
  if (width == 0 || height == 0 || width > max_side || height > max_side) return nullptr;
  // Widening before the multiplication keeps the product in std::size_t. A longer buffer is
  // accepted, and its extra pixels are ignored.
  if (count < std::size_t{width} * height) return nullptr;
  CairoSurfacePtr surface(cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(pixels), CAIRO_FORMAT_ARGB32, static_cast<int>(width),
      static_cast<int>(height), static_cast<int>(width * 4)));
  // cairo signals failure with a surface in an error state, not with null, so the status must be
  // asked. The early return still destroys that surface.
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  return surface;
}

}  // namespace

CairoSurfacePtr surface_for(Canvas& canvas) {
  return wrap(canvas.pixels.data(), canvas.pixels.size(), canvas.width, canvas.height);
}

CairoSurfacePtr surface_for(Image& image) {
  return wrap(image.pixels.data(), image.pixels.size(), image.width, image.height);
}

CairoSurfacePtr source_surface_for(const Image& image) {
  return wrap(const_cast<Pixel*>(image.pixels.data()), image.pixels.size(), image.width, image.height);
}

}  // namespace kestrano
