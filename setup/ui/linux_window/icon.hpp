#pragma once
// The window icon: the built-in 512 x 512 PNG halved until it is at most 128 pixels wide, handed to
// the window library as straight-alpha RGBA bytes. Pure: no window needed.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "setup/ui/draw/canvas.hpp"

namespace kestrano {

inline constexpr std::uint32_t kWindowIconMaxWidth = 128;

// Straight-alpha pixels, four bytes a pixel in the order R, G, B, A, rows top first, no padding.
struct WindowIcon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// Halves `image` (bilinear, each side rounded up) while it is wider than kWindowIconMaxWidth.
// None when a side would reach 0 or the width is beyond what a window library takes.
[[nodiscard]] std::optional<Image> reduce_icon(Image image);

// Premultiplied to straight alpha: opaque pixels keep their colour, transparent ones become 0, the
// rest are divided by their alpha and rounded to the nearest byte.
[[nodiscard]] std::vector<std::uint8_t> straight_alpha_rgba(const Image& image);

// The icon made from PNG bytes; none when they do not decode or cannot be reduced.
[[nodiscard]] std::optional<WindowIcon> make_window_icon(std::span<const std::uint8_t> png);

// The built-in application icon, reduced; none when that fails.
[[nodiscard]] std::optional<WindowIcon> built_in_window_icon();

}  // namespace kestrano
