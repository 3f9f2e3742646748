#include "setup/ui/draw/shadow.hpp"

#include <algorithm>
#include <cmath>

#include "setup/ui/draw/primitives.hpp"

namespace kestrano {
namespace {

// A cheap erf (absolute error about 5e-4) that is plenty for an alpha of 8 bits.
float approximate_erf(float t) {
  const float sign = t > 0.0f ? 1.0f : (t < 0.0f ? -1.0f : 0.0f);
  const float a = std::fabs(t);
  const float t2 = t * t;
  const float p = 1.0f + 0.278393f * a + 0.230389f * t2 + 0.078108f * t2 * t2;
  const float p2 = p * p;
  return sign - sign / (p2 * p2);
}

// clamp(v, lo, hi) for lo <= hi.
float clamp_to(float v, float lo, float hi) { return std::min(std::max(v, lo), hi); }

}  // namespace

float shadow_coverage(const ShadowSpec& spec, std::uint32_t samples, float x, float y, float half_width,
                      float half_height, float radius, float pixel_size) {
  const float hw = half_width + spec.spread;
  const float hh = half_height + spec.spread;
  if (!(hw > 0.0f) || !(hh > 0.0f)) return 0.0f;
  const float r = clamp_to(radius + spec.spread, 0.0f, std::min(hw, hh));
  const float dx = x - spec.offset_x;
  const float dy = y - spec.offset_y;

  if (spec.sigma < 0.3f) {
    const float d = rounded_rect_distance(dx, dy, hw, hh, r);
    return clamp_coverage(0.5f - d / pixel_size);
  }

  // Only kernel offsets u in [dy - hh, dy + hh] meet rows of the shape, and beyond 3 sigma the
  // kernel is negligible.
  const float sigma = spec.sigma;
  const float lo = dy - hh;
  const float hi = dy + hh;
  const float start = clamp_to(-3.0f * sigma, lo, hi);
  const float end = clamp_to(3.0f * sigma, lo, hi);
  const float h = (end - start) / static_cast<float>(samples);
  const float a = 0.70710677f / sigma;
  const float two_sigma2 = 2.0f * sigma * sigma;
  const float norm = 1.0f / (sigma * 2.5066283f);

  float sum = 0.0f;
  for (std::uint32_t k = 0; k < samples; ++k) {
    const float u = start + (static_cast<float>(k) + 0.5f) * h;
    // Half width of the shape's row at this height: the straight part plus the corner's chord.
    const float into_corner = std::min(hh - r - std::fabs(dy - u), 0.0f);
    const float cw = hw - r + std::sqrt(std::max(r * r - into_corner * into_corner, 0.0f));
    const float across = 0.5f * (approximate_erf((dx + cw) * a) - approximate_erf((dx - cw) * a));
    const float weight = std::exp(-(u * u) / two_sigma2) * norm * h;
    sum += across * weight;
  }
  return clamp_coverage(sum);
}

}  // namespace kestrano
