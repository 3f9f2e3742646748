#pragma once
// The frame canvas follows the window's scale factor: 600 x 470 logical pixels, each side rounded
// to whole device pixels. Pure: no window needed.
#include <cstdint>
#include <optional>

#include "setup/ui/app/app.hpp"

namespace kestrano {

inline constexpr std::uint32_t kWindowLogicalWidth = 600;
inline constexpr std::uint32_t kWindowLogicalHeight = 470;

// Widest canvas or icon we make: beyond it a row no longer fits a signed 32-bit byte count.
inline constexpr std::int64_t kMaxPixelWidth = 536'870'911;

struct PhysicalSize {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  bool operator==(const PhysicalSize&) const = default;
};

// round(side x scale), halves away from zero, saturated to a signed 32-bit value (NaN gives 0).
[[nodiscard]] std::int32_t scaled_side(std::uint32_t logical, float scale);

// The window's fixed physical size at `scale`; a side below 1 counts as 1.
[[nodiscard]] PhysicalSize window_physical_size_for(float scale);

// The canvas for `scale`, transparent black: window_physical_size_for(scale), or 1 x 1 when wider
// than kMaxPixelWidth. None when its pixels cannot be allocated.
[[nodiscard]] std::optional<Canvas> canvas_for_scale(float scale);

// Re-makes app.canvas for `scale` as transparent black and stores the scale in app.scale, unless
// the scale is unchanged (within the single-precision epsilon) and the canvas is already past the
// 1 x 1 start-up placeholder: then the canvas keeps its pixels. False, with the canvas and the
// scale as they were, when the new canvas cannot be allocated.
bool resize_canvas(App& app, float scale);

}  // namespace kestrano
