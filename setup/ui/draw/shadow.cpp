/*
 * Works out the alpha of a blurred or sharp rounded-rectangle shadow. The ShadowRow constructor
 * settles what depends on y: it picks a kind and, for a blur, stores a half width and a weight for
 * each sample. at() then sums an erf difference across x times each weight, and along() does the
 * same sum in SSE lanes, leaving leftover points and unblurred rows to at(). Both paths must keep
 * the same arithmetic, or points of one row would differ by the path that computed them.
 */
#include "setup/ui/draw/shadow.hpp"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>

#include "setup/ui/draw/primitives.hpp"

namespace kestrano {
namespace {

// A cheap erf (absolute error below 8.3e-4) that is plenty for an alpha of 8 bits.
float approximate_erf(float t) {
  const float sign = t > 0.0f ? 1.0f : (t < 0.0f ? -1.0f : 0.0f);
  const float a = std::fabs(t);
  const float t2 = t * t;
  const float p = 1.0f + 0.278393f * a + 0.230389f * t2 + 0.078108f * t2 * t2;
  const float p2 = p * p;
  // For t = 1, p is about 1.5869 and its fourth power 6.34, giving 0.842. At t = 0 the sign is 0,
  // so the result is exactly 0.
  return sign - sign / (p2 * p2);
}

// clamp(v, lo, hi) for lo <= hi.
float clamp_to(float v, float lo, float hi) { return std::min(std::max(v, lo), hi); }

// approximate_erf on four lanes, with the same operations in the same order.
__m128 approximate_erf4(__m128 t) {
  const __m128 zero = _mm_setzero_ps();
  // Lanes holding 0 or NaN fail both compares and keep sign 0, as in the scalar version.
  const __m128 sign = _mm_or_ps(_mm_and_ps(_mm_cmpgt_ps(t, zero), _mm_set1_ps(1.0f)),
                                _mm_and_ps(_mm_cmplt_ps(t, zero), _mm_set1_ps(-1.0f)));
  const __m128 a = _mm_andnot_ps(_mm_set1_ps(-0.0f), t);
  const __m128 t2 = _mm_mul_ps(t, t);
  const __m128 p = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_set1_ps(1.0f), _mm_mul_ps(_mm_set1_ps(0.278393f), a)),
                                         _mm_mul_ps(_mm_set1_ps(0.230389f), t2)),
                              _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(0.078108f), t2), t2));
  const __m128 p2 = _mm_mul_ps(p, p);
  return _mm_sub_ps(sign, _mm_div_ps(sign, _mm_mul_ps(p2, p2)));
}

}  // namespace

float shadow_coverage(const ShadowSpec& spec, std::uint32_t samples, float x, float y, float half_width,
                      float half_height, float radius, float pixel_size) {
  return ShadowRow(spec, samples, y, half_width, half_height, radius, pixel_size).at(x);
}

ShadowRow::ShadowRow(const ShadowSpec& spec, std::uint32_t samples, float y, float half_width,
                     float half_height, float radius, float pixel_size) {
  const float hw = half_width + spec.spread;
  const float hh = half_height + spec.spread;
  // Written as negations so that NaN sizes leave here too. A half width of 10 with spread -12
  // gives -2: kind_ stays None and at() returns 0.
  if (!(hw > 0.0f) || !(hh > 0.0f)) return;
  const float r = clamp_to(radius + spec.spread, 0.0f, std::min(hw, hh));
  offset_x_ = spec.offset_x;
  dy_ = y - spec.offset_y;
  hw_ = hw;
  hh_ = hh;
  r_ = r;
  pixel_size_ = pixel_size;
  // Returning here keeps a sigma of 0 away from the divisions below.
  if (spec.sigma < 0.3f) {
    kind_ = Kind::Sharp;
    return;
  }
  kind_ = Kind::Soft;

  // Only kernel offsets u in [dy - hh, dy + hh] meet rows of the shape, and beyond 3 sigma the
  // kernel is negligible.
  const float dy = dy_;
  const float sigma = spec.sigma;
  const float lo = dy - hh;
  const float hi = dy + hh;
  // With dy 25, hh 20 and sigma 4, lo is 5 and hi 45, so the samples cover 5 to 12. With dy 40,
  // both ends clamp to 20, h is 0 and the row adds up to 0.
  const float start = clamp_to(-3.0f * sigma, lo, hi);
  const float end = clamp_to(3.0f * sigma, lo, hi);
  const float h = (end - start) / static_cast<float>(samples);
  a_ = 0.70710677f / sigma;
  const float two_sigma2 = 2.0f * sigma * sigma;
  const float norm = 1.0f / (sigma * 2.5066283f);
  half_widths_.reserve(samples);
  weights_.reserve(samples);
  for (std::uint32_t k = 0; k < samples; ++k) {
    const float u = start + (static_cast<float>(k) + 0.5f) * h;
    // Half width of the shape's row at this height: the straight part plus the corner's chord.
    const float into_corner = std::min(hh - r - std::fabs(dy - u), 0.0f);
    // With hh 20, r 8 and a row 16 from the centre, into_corner is -4 and the half width hw - 8 +
    // sqrt(48), about hw - 1.07. On straight rows it is 0, which gives hw. The max keeps rounding
    // from passing sqrt a negative number.
    half_widths_.push_back(hw - r + std::sqrt(std::max(r * r - into_corner * into_corner, 0.0f)));
    weights_.push_back(std::exp(-(u * u) / two_sigma2) * norm * h);
  }
}

float ShadowRow::at(float x) const {
  const float dx = x - offset_x_;
  switch (kind_) {
    case Kind::None:
      return 0.0f;
    case Kind::Sharp:
      return clamp_coverage(0.5f - rounded_rect_distance(dx, dy_, hw_, hh_, r_) / pixel_size_);
    case Kind::Soft:
      break;
  }
  float sum = 0.0f;
  for (std::size_t k = 0; k < weights_.size(); ++k) {
    const float cw = half_widths_[k];
    // Deep inside a wide row the two erfs are near 1 and -1, giving 1; far to either side they are
    // equal and cancel to 0.
    const float across = 0.5f * (approximate_erf((dx + cw) * a_) - approximate_erf((dx - cw) * a_));
    sum += across * weights_[k];
  }
  return clamp_coverage(sum);
}

void ShadowRow::along(const float* xs, float* out, std::size_t count) const {
  std::size_t n = 0;
  if (kind_ == Kind::Soft) {
    const __m128 offset = _mm_set1_ps(offset_x_);
    const __m128 a = _mm_set1_ps(a_);
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 zero = _mm_setzero_ps();
    const __m128 one = _mm_set1_ps(1.0f);
    for (; n + 4 <= count; n += 4) {
      const __m128 dx = _mm_sub_ps(_mm_loadu_ps(xs + n), offset);
      __m128 sum = zero;
      for (std::size_t k = 0; k < weights_.size(); ++k) {
        const __m128 cw = _mm_set1_ps(half_widths_[k]);
        const __m128 across =
            _mm_mul_ps(half, _mm_sub_ps(approximate_erf4(_mm_mul_ps(_mm_add_ps(dx, cw), a)),
                                        approximate_erf4(_mm_mul_ps(_mm_sub_ps(dx, cw), a))));
        sum = _mm_add_ps(sum, _mm_mul_ps(across, _mm_set1_ps(weights_[k])));
      }
      // clamp_coverage: NaN and values up to 0 give 0, values from 1 on give 1.
      _mm_storeu_ps(out + n, _mm_and_ps(_mm_cmpgt_ps(sum, zero), _mm_min_ps(sum, one)));
    }
  }
  for (; n < count; ++n) out[n] = at(xs[n]);
}

}  // namespace kestrano
