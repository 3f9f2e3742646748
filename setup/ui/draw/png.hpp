#pragma once
// PNG decoding into the drawing code's own image form.
#include <cstdint>
#include <span>
#include <string>

#include "setup/ui/draw/canvas.hpp"
#include "update/result.hpp"

namespace kestrano {

// Decodes a whole PNG file held in memory into a premultiplied Image (every PNG colour type and
// depth cairo reads; images without alpha come out opaque). The error is cairo's text for the
// failure (not a PNG, truncated, corrupt, out of memory).
[[nodiscard]] Result<Image, std::string> decode_png(std::span<const std::uint8_t> bytes);

}  // namespace kestrano
