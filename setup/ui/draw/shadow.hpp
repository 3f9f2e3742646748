#pragma once
// The soft shadow of a rounded rectangle, evaluated one point at a time: a closed form across x and
// a short numerical integration across y stand in for a 2-D Gaussian convolution.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrano {

// One shadow, all in logical pixels.
struct ShadowSpec {
  float offset_x = 0.0f;  // displacement of the shadow from the shape
  float offset_y = 0.0f;  // positive is downwards
  float sigma = 0.0f;     // standard deviation of the blur; below 0.3 the shadow is sharp
  float spread = 0.0f;    // added to both half sizes and the corner radius; negative shrinks
};

// The shadow's alpha (0..1) at point (x, y), given relative to the centre of the casting rounded
// rectangle with half sizes half_width, half_height and corner radius `radius`. `samples` steps
// integrate across y (12 for the card, 8 for button faces); pixel_size (1 / scale, logical pixels)
// is the width of the anti-aliasing ramp of a sharp shadow and is used only for that.
float shadow_coverage(const ShadowSpec& spec, std::uint32_t samples, float x, float y, float half_width,
                      float half_height, float radius, float pixel_size);

// shadow_coverage along one row: everything that depends on y alone (the samples' weights and the
// shape's half widths at them) is worked out once, and at(x) gives exactly what shadow_coverage
// gives at (x, y).
class ShadowRow {
 public:
  ShadowRow(const ShadowSpec& spec, std::uint32_t samples, float y, float half_width, float half_height,
            float radius, float pixel_size);
  float at(float x) const;
  // out[n] = at(xs[n]) for n < count, four points at a time.
  void along(const float* xs, float* out, std::size_t count) const;

 private:
  enum class Kind { None, Sharp, Soft };
  Kind kind_ = Kind::None;
  float offset_x_ = 0, dy_ = 0, hw_ = 0, hh_ = 0, r_ = 0, pixel_size_ = 0, a_ = 0;
  std::vector<float> half_widths_;
  std::vector<float> weights_;
};

}  // namespace kestrano
