#include "setup/ui/draw/primitives.hpp"

#include <optional>

#include "setup/ui/draw/cairo_handles.hpp"

namespace kestrano {
namespace {

// Below this a zoom or an image scale counts as exactly 1.
constexpr float unit_tolerance = 0.0001f;

bool is_whole(float v) { return std::isfinite(v) && std::trunc(v) == v; }

}  // namespace

void fill_rounded_rect(Canvas& canvas, const Rgba& colour, float x, float y, float w, float h, float radius) {
  if (!(colour.a > 0.0f) || !(w > 0.0f) || !(h > 0.0f)) return;
  if (canvas.pixels.size() < std::size_t{canvas.width} * canvas.height) return;
  const float hw = w / 2.0f;
  const float hh = h / 2.0f;
  const float cx = x + hw;
  const float cy = y + hh;
  const float r = std::min({radius, hw, hh});
  const float s = canvas.scale;
  std::uint32_t i0, i1, j0, j1;
  detail::scan_range(x, x + w, s, canvas.width, i0, i1);
  detail::scan_range(y, y + h, s, canvas.height, j0, j1);

  // Along a row the distance to the outline only grows with |px - cx|, and each float step of
  // the formula keeps that order, so the pixels of full coverage form one run. The edges are
  // walked inwards with the formula until the coverage reaches 1; the run between them has the
  // alpha colour.a exactly and is blended without the distance.
  std::optional<ConstantBlend> inside;
  for (std::uint32_t j = j0; j < j1; ++j) {
    const float py = (static_cast<float>(j) + 0.5f) / s;
    Pixel* row = canvas.pixels.data() + std::size_t{j} * canvas.width;
    const auto coverage = [&](std::uint32_t i) {
      const float px = (static_cast<float>(i) + 0.5f) / s;
      return clamp_coverage(0.5f - rounded_rect_distance(px - cx, py - cy, hw, hh, r) * s);
    };
    const auto edge = [&](std::uint32_t i, float c) {
      const float alpha = c * colour.a;
      if (alpha > 0.0f) blend_pixel(row[i], colour, alpha);
    };
    std::uint32_t begin = i0;
    for (; begin < i1; ++begin) {
      const float c = coverage(begin);
      if (c >= 1.0f) break;
      edge(begin, c);
    }
    if (begin == i1) continue;
    std::uint32_t end = i1;
    for (; end > begin + 1; --end) {
      const float c = coverage(end - 1);
      if (c >= 1.0f) break;
      edge(end - 1, c);
    }
    if (!inside) inside.emplace(colour, colour.a);
    inside->span(row + begin, row + end);
  }
}

void draw_divider(Canvas& canvas, const Rgba& colour, float y, float half_length, float opacity) {
  constexpr float centre = 300.0f;
  const float s = canvas.scale;
  const float half_row = 0.5f / s;
  const float weight = opacity * colour.a;
  paint_coverage(canvas, colour, centre - half_length, y, centre + half_length, y + 1.0f,
                 [&](float px, float py) {
                   const float overlap = std::min(py + half_row, y + 1.0f) - std::max(py - half_row, y);
                   const float row = std::min(std::max(overlap, 0.0f) * s, 1.0f);
                   const float fade = clamp_coverage(1.0f - std::fabs(px - centre) / half_length);
                   return fade * weight * row;
                 });
}

void draw_line(Canvas& canvas, const Rgba& colour, float x0, float y0, float x1, float y1) {
  const float dx = x1 - x0;
  const float dy = y1 - y0;
  // A floor on the squared length turns a zero-length segment into a dot instead of 0 / 0.
  const float len2 = std::max(dx * dx + dy * dy, 0.000001f);
  const float s = canvas.scale;
  paint_coverage(canvas, colour, std::min(x0, x1) - 0.5f, std::min(y0, y1) - 0.5f, std::max(x0, x1) + 0.5f,
                 std::max(y0, y1) + 0.5f, [&](float px, float py) {
                   const float vx = px - x0;
                   const float vy = py - y0;
                   const float t = clamp_coverage((dx * vx + dy * vy) / len2);
                   const float ex = vx - dx * t;
                   const float ey = vy - dy * t;
                   const float distance = std::sqrt(ex * ex + ey * ey);
                   return clamp_coverage(0.5f - (distance - 0.5f) * s) * colour.a;
                 });
}

ImageFilter image_filter_for(const Zoom& zoom, float x, float y, float image_scale) {
  const bool exact = std::fabs(zoom.scale - 1.0f) < unit_tolerance &&
                     std::fabs(image_scale - 1.0f) < unit_tolerance && is_whole(x) && is_whole(y);
  return exact ? ImageFilter::Nearest : ImageFilter::Bilinear;
}

void draw_image(Canvas& canvas, const Image& image, const Zoom& zoom, float x, float y, float image_scale,
                float opacity) {
  if (!(opacity > 0.0f)) return;
  opacity = std::min(opacity, 1.0f);

  // Image pixel (u, v) -> device (x + image_scale u, y + image_scale v), then, when zoomed,
  // c + z (point - c).
  double scale = image_scale;
  double tx = x;
  double ty = y;
  if (std::fabs(zoom.scale - 1.0f) >= unit_tolerance) {
    const double z = zoom.scale;
    scale *= z;
    tx = z * tx + (1.0 - z) * zoom.centre_x;
    ty = z * ty + (1.0 - z) * zoom.centre_y;
  }
  if (!std::isfinite(scale) || !std::isfinite(tx) || !std::isfinite(ty)) return;

  cairo_matrix_t matrix;
  cairo_matrix_init(&matrix, scale, 0.0, 0.0, scale, tx, ty);
  // cairo's pattern matrix maps device space back into the image.
  if (cairo_matrix_invert(&matrix) != CAIRO_STATUS_SUCCESS) return;

  const CairoSurfacePtr source = source_surface_for(image);
  const CairoSurfacePtr target = surface_for(canvas);
  if (!source || !target) return;
  const CairoPatternPtr pattern(cairo_pattern_create_for_surface(source.get()));
  cairo_pattern_set_matrix(pattern.get(), &matrix);
  cairo_pattern_set_filter(pattern.get(), image_filter_for(zoom, x, y, image_scale) == ImageFilter::Nearest
                                              ? CAIRO_FILTER_NEAREST
                                              : CAIRO_FILTER_BILINEAR);
  cairo_pattern_set_extend(pattern.get(), CAIRO_EXTEND_NONE);

  const CairoPtr cr(cairo_create(target.get()));
  cairo_set_operator(cr.get(), CAIRO_OPERATOR_OVER);
  cairo_set_source(cr.get(), pattern.get());
  cairo_paint_with_alpha(cr.get(), opacity);
  cairo_surface_flush(target.get());
}

}  // namespace kestrano
