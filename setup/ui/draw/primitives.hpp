#pragma once
// Drawing primitives over a Canvas: three shapes with their own coverage and blend, and image
// compositing through cairo. All run on the UI thread, write only into the canvas they are given,
// keep no state and cannot fail.
//
// Shapes take logical pixels (multiplied by canvas.scale inside) and visit only the device pixels
// of their bounding box grown by one pixel; pixels of zero coverage are left untouched.
// draw_image takes device pixels.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "setup/ui/draw/canvas.hpp"

namespace kestrano {

// The rounded rectangle (x, y, w, h, radius) in `colour`, anti-aliased over one device pixel
// centred on the outline. The radius is cut to half the smaller side.
void fill_rounded_rect(Canvas& canvas, const Rgba& colour, float x, float y, float w, float h, float radius);

// The header divider: a 1-logical-pixel bar from y to y + 1 centred on x = 300, fading linearly to
// nothing at 300 +- half_length.
void draw_divider(Canvas& canvas, const Rgba& colour, float y, float half_length, float opacity);

// The segment (x0, y0)-(x1, y1), 1 logical pixel wide with round ends; equal ends draw a dot.
void draw_line(Canvas& canvas, const Rgba& colour, float x0, float y0, float x1, float y1);

// The image with its top-left corner at device position (x, y), each image pixel image_scale device
// pixels wide, then zoomed about zoom's centre (device pixels), composited source-over at
// `opacity` (values above 1 count as 1). An image whose buffer does not match its size, a
// transform that cannot be inverted or a canvas cairo cannot wrap draws nothing.
void draw_image(Canvas& canvas, const Image& image, const Zoom& zoom, float x, float y, float image_scale,
                float opacity);

enum class ImageFilter { Nearest, Bilinear };

// The sampling draw_image uses: nearest only for an unzoomed, unscaled placement at whole device
// pixels, where it is an exact copy-blend; bilinear otherwise.
ImageFilter image_filter_for(const Zoom& zoom, float x, float y, float image_scale);

// Signed distance (logical pixels, negative inside) from a point, given relative to the centre of a
// rounded rectangle with half sizes hw, hh and corner radius r (r <= min(hw, hh)), to its outline.
inline float rounded_rect_distance(float dx, float dy, float hw, float hh, float r) {
  const float qx = std::fabs(dx) - hw + r;
  const float qy = std::fabs(dy) - hh + r;
  const float ox = std::max(qx, 0.0f);
  const float oy = std::max(qy, 0.0f);
  return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0f) - r;
}

// clamp(v, lo, hi) that turns NaN into lo, so that coverage of a degenerate shape is nothing.
inline float clamp_coverage(float v, float lo = 0.0f, float hi = 1.0f) {
  if (!(v > lo)) return lo;
  return v < hi ? v : hi;
}

// trunc(clamp(v, 0, 255)) with NaN as 0.
inline std::uint8_t to_byte(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<std::uint8_t>(v);
}

// Premultiplied source-over of (colour.r, colour.g, colour.b) at alpha `alpha` (which already holds
// colour.a), rounded half up per channel. alpha 1 replaces the pixel.
// One channel of that blend, with keep = 1 - min(alpha, 1).
inline std::uint8_t blend_channel(std::uint8_t old, float keep, float value, float alpha) {
  return to_byte(static_cast<float>(old) * keep + value * alpha * 255.0f + 0.5f);
}

inline void blend_pixel(Pixel& pixel, const Rgba& colour, float alpha) {
  const float keep = 1.0f - std::min(alpha, 1.0f);
  pixel = make_pixel(blend_channel(pixel_r(pixel), keep, colour.r, alpha),
                     blend_channel(pixel_g(pixel), keep, colour.g, alpha),
                     blend_channel(pixel_b(pixel), keep, colour.b, alpha),
                     blend_channel(pixel_a(pixel), keep, 1.0f, alpha));
}

// blend_pixel at one fixed alpha over many pixels: every channel's 256 possible results are worked
// out once with the same arithmetic, so a pixel costs four look-ups.
class ConstantBlend {
 public:
  ConstantBlend(const Rgba& colour, float alpha) {
    const float keep = 1.0f - std::min(alpha, 1.0f);
    const float values[4] = {colour.r, colour.g, colour.b, 1.0f};
    for (int c = 0; c < 4; ++c)
      for (int old = 0; old < 256; ++old)
        table_[c][old] = blend_channel(static_cast<std::uint8_t>(old), keep, values[c], alpha);
  }

  Pixel operator()(Pixel p) const {
    return make_pixel(table_[0][pixel_r(p)], table_[1][pixel_g(p)], table_[2][pixel_b(p)],
                      table_[3][pixel_a(p)]);
  }

  // Blends pixels [begin, end); runs of one value (a plain background) are blended once.
  void span(Pixel* begin, Pixel* end) const {
    Pixel last_in = 0;
    Pixel last_out = (*this)(0);
    for (Pixel* p = begin; p != end; ++p) {
      if (*p != last_in) {
        last_in = *p;
        last_out = (*this)(last_in);
      }
      *p = last_out;
    }
  }

 private:
  std::uint8_t table_[4][256];
};

namespace detail {

// float -> integer with saturation, NaN as 0; the limit is far beyond any u32 size.
inline std::int64_t saturate_to_i64(float v) {
  constexpr float limit = 1.0e15f;
  if (!(v == v)) return 0;
  if (v >= limit) return static_cast<std::int64_t>(limit);
  if (v <= -limit) return -static_cast<std::int64_t>(limit);
  return static_cast<std::int64_t>(v);
}

// Device-pixel range [begin, end) that covers the logical range [lo, hi] and one pixel more on each
// side, cut to [0, size).
inline void scan_range(float lo, float hi, float scale, std::uint32_t size, std::uint32_t& begin,
                       std::uint32_t& end) {
  const std::int64_t b = std::max<std::int64_t>(saturate_to_i64(std::floor(lo * scale)) - 1, 0);
  const std::int64_t e =
      std::min<std::int64_t>(saturate_to_i64(std::ceil(hi * scale)) + 1, std::int64_t{size});
  begin = static_cast<std::uint32_t>(std::min<std::int64_t>(b, size));
  end = static_cast<std::uint32_t>(std::max<std::int64_t>(e, begin));
}

}  // namespace detail

// The common pixel loop of the shapes: over the scan box of the logical bounding box
// [bx0, bx1] x [by0, by1], alpha_at(px, py) gives the alpha at each device pixel's centre in
// logical pixels; pixels with alpha <= 0 (or NaN) are not written, the others are blended with
// blend_pixel. Allocates nothing.
template <class AlphaAt>
void paint_coverage(Canvas& canvas, const Rgba& colour, float bx0, float by0, float bx1, float by1,
                    AlphaAt&& alpha_at) {
  if (canvas.pixels.size() < std::size_t{canvas.width} * canvas.height) return;
  const float s = canvas.scale;
  std::uint32_t i0, i1, j0, j1;
  detail::scan_range(bx0, bx1, s, canvas.width, i0, i1);
  detail::scan_range(by0, by1, s, canvas.height, j0, j1);
  for (std::uint32_t j = j0; j < j1; ++j) {
    const float py = (static_cast<float>(j) + 0.5f) / s;
    for (std::uint32_t i = i0; i < i1; ++i) {
      const float px = (static_cast<float>(i) + 0.5f) / s;
      const float alpha = alpha_at(px, py);
      if (!(alpha > 0.0f)) continue;
      blend_pixel(canvas.at(i, j), colour, alpha);
    }
  }
}

}  // namespace kestrano
