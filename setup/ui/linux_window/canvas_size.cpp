#include "setup/ui/linux_window/canvas_size.hpp"

#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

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

std::optional<Canvas> canvas_for_scale(float scale) {
  const std::int32_t w = scaled_side(kWindowLogicalWidth, scale);
  const std::int32_t h = scaled_side(kWindowLogicalHeight, scale);
  // A scale the desktop asks for can make a canvas larger than memory: the caller keeps the canvas
  // it has, or opens no window, instead of the program ending.
  try {
    if (w > kMaxPixelWidth) return Canvas::make(1, 1, scale);
    return Canvas::make(static_cast<std::uint32_t>(w < 1 ? 1 : w), static_cast<std::uint32_t>(h < 1 ? 1 : h),
                        scale);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  } catch (const std::length_error&) {
    return std::nullopt;
  }
}

bool resize_canvas(App& app, float scale) {
  if (std::fabs(scale - app.scale) <= std::numeric_limits<float>::epsilon() && app.canvas.width >= 2) {
    return true;
  }
  std::optional<Canvas> canvas = canvas_for_scale(scale);
  if (!canvas) return false;
  app.scale = scale;
  app.canvas = std::move(*canvas);
  return true;
}

}  // namespace kestrano
