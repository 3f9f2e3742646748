/*
 * Turns PNG bytes into a window icon: decodes them, halves the image until it is narrow enough,
 * then undoes the alpha premultiplication pixel by pixel. A failed decode or reduction comes back
 * as an empty optional, so the caller gets a whole icon or none.
 */
#include "setup/ui/linux_window/icon.hpp"

#include <algorithm>
#include <utility>

#include "setup/ui/draw/png.hpp"
#include "setup/ui/draw/primitives.hpp"
#include "setup/ui/linux_window/canvas_size.hpp"
#include "update/embedded.hpp"

KESTRANO_EMBEDDED(embedded_window_icon, kestrano_icon_png)

namespace kestrano {

std::optional<Image> reduce_icon(Image image) {
  if (image.width == 0 || image.height == 0) return std::nullopt;
  // The width alone decides when to stop; the height just follows. 512 goes to 256, then 128, and
  // stops there; an odd 257 goes to 129, then 65. Subtracting the rounded-down half rounds up, so
  // a height of 1 stays 1.
  while (image.width > kWindowIconMaxWidth) {
    const std::uint32_t width = image.width - image.width / 2;
    const std::uint32_t height = image.height - image.height / 2;
    if (width == 0 || height == 0) return std::nullopt;
    // Each step is a plain 2-to-1 bilinear reduction: every new pixel averages a 2 x 2 block.
    Canvas target = Canvas::make(width, height, 1.0f);
    draw_image(target, image, Zoom{}, 0.0f, 0.0f, 0.5f, 1.0f);
    image = Image{std::move(target.pixels), width, height};
  }
  if (image.width > kMaxPixelWidth) return std::nullopt;
  return image;
}

std::vector<std::uint8_t> straight_alpha_rgba(const Image& image) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(image.pixels.size() * 4);
  for (const Pixel pixel : image.pixels) {
    const std::uint8_t alpha = pixel_a(pixel);
    const auto unpremultiply = [alpha](std::uint8_t c) -> std::uint8_t {
      if (alpha == 255) return c;
      // Written out for alpha 0 rather than left to 0 / 0: a transparent pixel has no colour.
      if (alpha == 0) return 0;
      // The added 0.5 makes the truncating cast round to nearest: colour 60 at alpha 128 gives
      // 119.53 + 0.5, so 120. The clamp holds back a colour larger than its alpha, which would
      // pass 255.
      const double value = static_cast<double>(c) / (static_cast<double>(alpha) / 255.0) + 0.5;
      return static_cast<std::uint8_t>(std::clamp(value, 0.0, 255.0));
    };
    bytes.push_back(unpremultiply(pixel_r(pixel)));
    bytes.push_back(unpremultiply(pixel_g(pixel)));
    bytes.push_back(unpremultiply(pixel_b(pixel)));
    bytes.push_back(alpha);
  }
  return bytes;
}

std::optional<WindowIcon> make_window_icon(std::span<const std::uint8_t> png) {
  Result<Image, std::string> decoded = decode_png(png);
  if (!decoded.has_value()) return std::nullopt;
  std::optional<Image> reduced = reduce_icon(std::move(decoded).value());
  if (!reduced) return std::nullopt;
  return WindowIcon{reduced->width, reduced->height, straight_alpha_rgba(*reduced)};
}

std::optional<WindowIcon> built_in_window_icon() {
  // The embedded bytes are viewed in place as unsigned; nothing is copied before decoding.
  const std::string_view bytes = embedded_window_icon();
  return make_window_icon(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace kestrano
