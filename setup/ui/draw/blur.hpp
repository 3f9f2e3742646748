#pragma once
// A fast near-Gaussian blur of premultiplied images: three running-sum box passes in each
// direction, at half resolution for large radii. Pure functions; the UI thread calls them while
// layers are built or the intro plays.
#include <cstddef>
#include <cstdint>
#include <span>

#include "setup/ui/draw/canvas.hpp"

namespace kestrano {

// A blurred copy. scale is 1 when the pixels are at the source's resolution and 2 when they are at
// half resolution and must be drawn magnified by 2 to cover the source's area.
struct BlurredImage : Image {
  float scale = 1.0f;
};

// A blurred copy of `source` for a blur radius in pixels (negative or NaN counts as 0): below 0.5
// an exact copy; below 6 a box blur of radius round(radius) at full size; from 6 on the source is
// halved (bilinear) and box-blurred with radius round(radius / 2), scale 2.
BlurredImage blurred_copy(const Image& source, float radius);

// Blurs the image in place with box radius k: three horizontal and three vertical passes,
// alternating. k = 0, or an image whose buffer does not match its size, is left unchanged.
void box_blur(Image& image, std::uint64_t k);

// One running-sum box pass over line_count lines of line_length pixels each, from source into
// destination (two distinct buffers of the same size). Pixel n of line m is at index
// m * line_step + n * step (in pixels). Every channel becomes the sum over the window of 2k + 1
// pixels divided by 2k + 1, rounded half up; pixels beyond the ends of a line count as transparent,
// so a line fades towards its ends. A layout that does not fit both buffers writes nothing.
void box_blur_pass(std::span<const Pixel> source, std::span<Pixel> destination, std::uint32_t line_length,
                   std::uint32_t line_count, std::uint64_t k, std::size_t step, std::size_t line_step);

}  // namespace kestrano
