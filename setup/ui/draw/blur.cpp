#include "setup/ui/draw/blur.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "setup/ui/draw/primitives.hpp"

namespace kestrano {
namespace {

// round() with halves away from zero, saturating into the box radius type.
std::uint64_t box_radius(float r) {
  const float rounded = std::round(r);
  if (!(rounded > 0.0f)) return 0;
  if (rounded >= 1.8e19f) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(rounded);
}

bool fits(std::size_t size, std::uint32_t line_length, std::uint32_t line_count, std::size_t step,
          std::size_t line_step) {
  // The largest index touched, computed without overflow.
  const std::size_t max = std::numeric_limits<std::size_t>::max();
  const std::size_t along = line_length - 1;
  const std::size_t across = line_count - 1;
  if (step != 0 && along > max / step) return false;
  if (line_step != 0 && across > max / line_step) return false;
  const std::size_t a = along * step;
  const std::size_t b = across * line_step;
  if (a > max - b) return false;
  return a + b < size;
}

using Sums = std::array<std::uint32_t, 4>;

void add(Sums& sums, Pixel p) {
  sums[0] += pixel_r(p);
  sums[1] += pixel_g(p);
  sums[2] += pixel_b(p);
  sums[3] += pixel_a(p);
}

void subtract(Sums& sums, Pixel p) {
  sums[0] -= pixel_r(p);
  sums[1] -= pixel_g(p);
  sums[2] -= pixel_b(p);
  sums[3] -= pixel_a(p);
}

}  // namespace

void box_blur_pass(std::span<const Pixel> source, std::span<Pixel> destination, std::uint32_t line_length,
                   std::uint32_t line_count, std::uint64_t k, std::size_t step, std::size_t line_step) {
  if (line_length == 0 || line_count == 0) return;
  if (source.size() != destination.size() || !fits(source.size(), line_length, line_count, step, line_step))
    return;

  const float f = 1.0f / (2.0f * static_cast<float>(k) + 1.0f);
  const auto rounded = [f](std::uint32_t sum) { return to_byte(static_cast<float>(sum) * f + 0.5f); };
  const std::uint64_t first_window_end = std::min<std::uint64_t>(k, line_length - 1);

  // A window never holds more than min(2k + 1, line_length) pixels. For the radii the window uses
  // every channel sum then fits 16 bits, so the four sums run as lanes of one 64-bit word and the
  // rounded averages come from a table of every possible sum: the same bytes as the float formula
  // at a fraction of the cost.
  const std::uint64_t window = std::min<std::uint64_t>(2 * first_window_end + 1, line_length);
  if (window * 255 < (1u << 16)) {
    std::vector<std::uint8_t> table(window * 255 + 1);
    for (std::uint32_t sum = 0; sum < table.size(); ++sum) table[sum] = rounded(sum);
    const auto spread = [](Pixel p) {
      const std::uint64_t q = p;
      return (q & 0xff) | ((q & 0xff00) << 8) | ((q & 0xff0000) << 16) | ((q & 0xff000000) << 24);
    };
    const auto lane = [&](std::uint64_t sums, int shift) { return table[(sums >> shift) & 0xffff]; };
    // Lines that lie side by side in memory (the columns of an image) run in groups, one row of
    // the group after the other, so that a vertical pass reads whole cache lines instead of one
    // a pixel. Each line keeps its own sums, so grouping does not change the result.
    constexpr std::uint32_t max_group = 16;
    const std::uint32_t group = step > line_step ? max_group : 1;
    std::array<std::uint64_t, max_group> sums;
    for (std::uint32_t first = 0; first < line_count; first += group) {
      const std::uint32_t lines = std::min(group, line_count - first);
      const std::size_t base = std::size_t{first} * line_step;
      const auto at = [&](std::uint32_t g, std::uint64_t n) { return base + g * line_step + n * step; };
      for (std::uint32_t g = 0; g < lines; ++g) {
        sums[g] = 0;
        for (std::uint64_t n = 0; n <= first_window_end; ++n) sums[g] += spread(source[at(g, n)]);
      }
      for (std::uint32_t j = 0; j < line_length; ++j) {
        // j + k + 1 < line_length, written so that a huge k cannot overflow.
        const bool enters = k < std::uint64_t{line_length} - j - 1;
        const bool leaves = j >= k;
        for (std::uint32_t g = 0; g < lines; ++g) {
          std::uint64_t& sum = sums[g];
          destination[at(g, j)] = make_pixel(lane(sum, 32), lane(sum, 16), lane(sum, 0), lane(sum, 48));
          if (enters) sum += spread(source[at(g, j + k + 1)]);
          if (leaves) sum -= spread(source[at(g, j - k)]);
        }
      }
    }
    return;
  }

  for (std::uint32_t line = 0; line < line_count; ++line) {
    const std::size_t base = std::size_t{line} * line_step;
    const auto in = [&](std::uint64_t n) { return source[base + n * step]; };
    Sums sums{};
    for (std::uint64_t n = 0; n <= first_window_end; ++n) add(sums, in(n));
    for (std::uint32_t j = 0; j < line_length; ++j) {
      destination[base + std::size_t{j} * step] =
          make_pixel(rounded(sums[0]), rounded(sums[1]), rounded(sums[2]), rounded(sums[3]));
      // j + k + 1 < line_length, written so that a huge k cannot overflow.
      if (k < std::uint64_t{line_length} - j - 1) add(sums, in(j + k + 1));
      if (j >= k) subtract(sums, in(j - k));
    }
  }
}

void box_blur(Image& image, std::uint64_t k) {
  if (k == 0) return;
  const std::size_t count = std::size_t{image.width} * image.height;
  if (image.pixels.size() != count) return;
  std::vector<Pixel> scratch(count, 0);
  for (int round = 0; round < 3; ++round) {
    box_blur_pass(image.pixels, scratch, image.width, image.height, k, 1, image.width);
    box_blur_pass(scratch, image.pixels, image.height, image.width, k, image.width, 1);
  }
}

BlurredImage blurred_copy(const Image& source, float radius) {
  const float r = radius > 0.0f ? radius : 0.0f;
  if (r < 0.5f) return BlurredImage{source, 1.0f};
  if (r < 6.0f) {
    BlurredImage copy{source, 1.0f};
    box_blur(copy, box_radius(r));
    return copy;
  }
  // Large radii blur a half-size copy: a quarter of the pixels and half the box radius.
  Canvas half = Canvas::make(std::max<std::uint32_t>(source.width / 2, 1),
                             std::max<std::uint32_t>(source.height / 2, 1), 1.0f);
  draw_image(half, source, Zoom{}, 0.0f, 0.0f, 0.5f, 1.0f);
  BlurredImage result{Image{std::move(half.pixels), half.width, half.height}, 2.0f};
  box_blur(result, box_radius(r * 0.5f));
  return result;
}

}  // namespace kestrano
