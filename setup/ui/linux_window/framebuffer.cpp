/*
 * Copies a canvas into the top-left corner of a framebuffer and paints the rest of each row with
 * one packed background word. Both kinds of word end up with a zero top byte.
 */
#include "setup/ui/linux_window/framebuffer.hpp"

#include <algorithm>

namespace kestrano {
namespace {

std::uint32_t channel_byte(float c) {
  const float value = c * 255.0f;
  // Written as a negated test so that NaN also gives 0; converting NaN to an integer is undefined.
  if (!(value > 0.0f)) return 0;
  if (value >= 255.0f) return 255;
  return static_cast<std::uint32_t>(value);
}

}  // namespace

std::uint32_t framebuffer_word(const Rgba& colour) {
  return channel_byte(colour.r) * 65536u + channel_byte(colour.g) * 256u + channel_byte(colour.b);
}

void fill_framebuffer(const Canvas& canvas, const Rgba& background, std::uint32_t* framebuffer,
                      std::uint32_t width, std::uint32_t height, std::size_t pitch_words) {
  const std::uint32_t fill = framebuffer_word(background);
  // A canvas whose buffer does not match its size covers nothing rather than being read past.
  const bool whole = canvas.pixels.size() >= std::size_t{canvas.width} * canvas.height;
  const std::uint32_t covered_width = whole ? std::min(width, canvas.width) : 0;
  const std::uint32_t covered_height = whole ? std::min(height, canvas.height) : 0;
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint32_t* row = framebuffer + std::size_t{y} * pitch_words;
    std::uint32_t x = 0;
    if (y < covered_height) {
      const Pixel* source = canvas.pixels.data() + std::size_t{y} * canvas.width;
      for (; x < covered_width; ++x) row[x] = source[x] & 0x00FF'FFFFu;
    }
    // x carries on from where the copy stopped: with a width of 10 and a canvas 6 wide, this fills
    // 6 to 9. Words between width and the pitch stay untouched.
    std::fill(row + x, row + width, fill);
  }
}

}  // namespace kestrano
