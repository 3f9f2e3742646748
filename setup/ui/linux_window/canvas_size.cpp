/*
 * Turns a scale factor into whole device pixels and keeps the app's canvas at that size. Both size
 * functions go through scaled_side, so they round alike.
 */
#include "setup/ui/linux_window/canvas_size.hpp"

#include <cmath>
#include <limits>

namespace kestrano {

std::int32_t scaled_side(std::uint32_t logical, float scale) {
  const float value = std::round(static_cast<float>(logical) * scale);
  if (std::isnan(value)) return 0;
  // The literal becomes 2^31 as a float, so this test stops the first value the cast below could
  // not hold.
  if (value >= 2147483647.0f) return std::numeric_limits<std::int32_t>::max();
  if (value <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

PhysicalSize window_physical_size_for(float scale) {
  const std::int32_t w = scaled_side(kWindowLogicalWidth, scale);
  const std::int32_t h = scaled_side(kWindowLogicalHeight, scale);
  return {static_cast<std::uint32_t>(w < 1 ? 1 : w), static_cast<std::uint32_t>(h < 1 ? 1 : h)};
}

void resize_canvas(App& app, float scale) {
  if (std::fabs(scale - app.scale) <= std::numeric_limits<float>::epsilon() && app.canvas.width >= 2) {
    return;
  }
  app.scale = scale;
  const std::int32_t w = scaled_side(kWindowLogicalWidth, scale);
  const std::int32_t h = scaled_side(kWindowLogicalHeight, scale);
  // Too wide a canvas falls back to a single pixel; being under 2 wide, it is made anew on the
  // next call, even at the same scale.
  if (w > kMaxPixelWidth) {
    app.canvas = Canvas::make(1, 1, scale);
    return;
  }
  app.canvas = Canvas::make(static_cast<std::uint32_t>(w < 1 ? 1 : w),
                            static_cast<std::uint32_t>(h < 1 ? 1 : h), scale);
}

}  // namespace kestrano
