#pragma once
// A fast near-Gaussian blur of premultiplied images: three running-sum box passes in each
// direction, at half resolution for large radii. Pure functions; the UI thread calls them while
// layers are built or the intro plays.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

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

// What blurred_copy does for a radius: the box radius (0 for an exact copy) and whether the
// source is halved first.
struct BlurStep {
  std::uint64_t k = 0;
  bool halved = false;
};
BlurStep blur_step(float radius);

// The half-size image that blurred_copy blurs for large radii: max(width / 2, 1) x
// max(height / 2, 1), the source drawn into it scaled by 0.5 (bilinear).
Image halved_copy(const Image& source);

// The machine code of the box passes. Every kind gives the bytes of the plain one, which follows
// the definition line by line; the vector kinds exist for speed. Avx2 runs only where the
// processor has it.
enum class BlurVectors : std::uint8_t { Plain, Sse2, Avx2 };
bool blur_vectors_available(BlurVectors vectors);
// The fastest kind this processor runs.
BlurVectors best_blur_vectors();

// Blurs the image in place with box radius k: three horizontal and three vertical passes,
// alternating. k = 0, or an image whose buffer does not match its size, is left unchanged.
void box_blur(Image& image, std::uint64_t k, BlurVectors vectors = best_blur_vectors());

// Pixels [x0, x1) x [y0, y1) of an image.
struct PixelRect {
  std::uint32_t x0 = 0;
  std::uint32_t y0 = 0;
  std::uint32_t x1 = 0;
  std::uint32_t y1 = 0;
};

// box_blur of a copy of `source`, made only where it can reach `needed`: the result has the
// source's size, its pixels inside `needed` (cut to the image) are those of box_blur, the others
// are unspecified. Three rounds of radius k carry a pixel at most 3k pixels along each axis, so
// only the rows and columns within 3k of `needed` are blurred; the first round reads the source
// itself. An image whose buffer does not match its size comes back as it is.
Image box_blurred_within(const Image& source, std::uint64_t k, PixelRect needed,
                         BlurVectors vectors = best_blur_vectors());

// The same blur written into `destination`, an image of the source's size, inside `needed`
// only: its other pixels stay as they are, so a copy can be made a band of rows at a time.
// `scratch` is working memory that the caller may keep between calls. Nothing is written when
// the sizes do not match.
void box_blur_within(const Image& source, std::uint64_t k, PixelRect needed, Image& destination,
                     std::vector<Pixel>& scratch, BlurVectors vectors = best_blur_vectors());

// One running-sum box pass over line_count lines of line_length pixels each, from source into
// destination (two distinct buffers of the same size). Pixel n of line m is at index
// m * line_step + n * step (in pixels). Every channel becomes the sum over the window of 2k + 1
// pixels divided by 2k + 1, rounded half up; pixels beyond the ends of a line count as transparent,
// so a line fades towards its ends. A layout that does not fit both buffers writes nothing.
void box_blur_pass(std::span<const Pixel> source, std::span<Pixel> destination, std::uint32_t line_length,
                   std::uint32_t line_count, std::uint64_t k, std::size_t step, std::size_t line_step);

}  // namespace kestrano
