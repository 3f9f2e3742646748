/*
 * Draws one screen by asking screen_model for its content and layout_screen for its positions,
 * then painting title, body, option row, progress bar and buttons in that order. Each part's alpha
 * is its reveal factor times the screen's opacity, and the same factor sets how far it sits below
 * its place. Tween values are sampled at the caller's `now`, and the app is only read. Button
 * faces are looked up in the cache, so they must have been rendered for the app's scale
 * beforehand. Positions stay in logical pixels except for the face images, which are placed in
 * device pixels.
 */
#include "setup/ui/app/screen_drawing.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "setup/ui/app/app.hpp"
#include "setup/ui/draw/cairo_handles.hpp"
#include "setup/ui/draw/primitives.hpp"
#include "setup/ui/text/text.hpp"

namespace kestrano {
namespace {

constexpr float kRevealDrop = 12.0f;
constexpr float kRowRadius = 16.0f;
// switch_knob_centre has numbers that follow from this size: 13 is half the track height and 18 is
// width minus height (44 - 26). Change them together.
constexpr float kTrackWidth = 44.0f;
constexpr float kTrackHeight = 26.0f;
constexpr float kKnobRadius = 10.0f;
constexpr float kBarHeight = 6.0f;
// Size of the button labels only; the option row's label has its own size in screens.cpp.
constexpr float kLabelSize = 14.0f;
constexpr float kLabelSpacing = -0.07f;

// Colours are straight, so scaling alpha alone fades them and red, green and blue stay as they
// are.
Rgba faded(Rgba colour, float factor) {
  colour.a *= factor;
  return colour;
}

// A reveal of 0.25 gives a drop of 9 px, and 1 gives none.
float drop(float reveal) { return (1.0f - reveal) * kRevealDrop; }

float clamp01(float v) { return clamp_coverage(v); }

// Coverage falls from 1 to 0 across one device pixel centred on the circle. At scale 2 and radius
// 10, a point 9.75 from the centre is fully covered, one at 10 is half covered and one at 10.25 is
// not covered.
void draw_disc(Canvas& canvas, const Rgba& colour, float cx, float cy, float radius, float alpha) {
  if (!(alpha > 0.0f)) return;
  const float s = canvas.scale;
  paint_coverage(canvas, colour, cx - radius, cy - radius, cx + radius, cy + radius, [&](float px, float py) {
    return clamp01(0.5f - (std::hypot(px - cx, py - cy) - radius) * s) * alpha;
  });
}

Rgba mix(const Rgba& a, const Rgba& b, float t) {
  return Rgba{a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

// Null means the button has no tween, and the caller then uses the resting value.
const Tween* find_tween(const TweenMap& map, Screen screen, std::size_t index) {
  const auto it = map.find(TweenKey{static_cast<std::uint8_t>(screen), index});
  return it == map.end() ? nullptr : &it->second;
}

// The two faces added together, each weighted by its share: what a half-hovered button shows.
Image cross_faded_face(const Image& resting, const Image& hovered, float hv) {
  Image blend = Image::make(resting.width, resting.height);
  const CairoSurfacePtr target = surface_for(blend);
  const CairoSurfacePtr from = source_surface_for(resting);
  const CairoSurfacePtr to = source_surface_for(hovered);
  // Without all three surfaces nothing is painted into the blend.
  if (!target || !from || !to) return blend;
  const CairoPtr cr(cairo_create(target.get()));
  // Adding keeps the weights exact: where both faces are opaque, a half-way blend gives 0.5 + 0.5
  // = 1. The default OVER operator would give 0.5 + 0.5 * 0.5 = 0.75, and the button would turn
  // translucent in mid-fade.
  cairo_set_operator(cr.get(), CAIRO_OPERATOR_ADD);
  for (const auto& [surface, weight] : {std::pair{from.get(), 1.0f - hv}, std::pair{to.get(), hv}}) {
    cairo_set_source_surface(cr.get(), surface, 0.0, 0.0);
    cairo_pattern_set_filter(cairo_get_source(cr.get()), CAIRO_FILTER_NEAREST);
    cairo_paint_with_alpha(cr.get(), weight);
  }
  // Cairo may hold drawing back, so it is flushed before the image's pixels are used.
  cairo_surface_flush(target.get());
  return blend;
}

void draw_option_row(const App& app, Canvas& canvas, Screen screen, const OptionRow& row,
                     const OptionRowLayout& layout, const Reveal& reveal, Instant now, float opacity,
                     float dx) {
  const Palette& palette = app.palette;
  const float f = reveal.option * opacity;
  const float lift = drop(reveal.option);
  const float x = layout.rect.x + dx;
  const float y = layout.rect.y + lift;
  const float w = layout.rect.width;
  const float h = layout.rect.height;

  fill_rounded_rect(canvas, faded(palette.row_fill, f), x, y, w, h, kRowRadius);
  draw_inner_band(canvas, palette.row_edge, x, y, w, h, kRowRadius, palette.row_edge.a * f);
  // The screen being left keeps no hover: the pointer is on the new one.
  if (screen == app.screen) {
    // The highlight is inset by 4 px on each side, and its radius is 16 - 4 = 12 so that its
    // corners run parallel to the row's.
    fill_rounded_rect(canvas, faded(palette.row_hover, tween_value(app.option_hover, now) * f), x + 4.0f,
                      y + 4.0f, w - 8.0f, h - 8.0f, 12.0f);
  }
  draw_text(app.text, canvas, layout.label, faded(palette.row_label, f), Zoom{}, x + 16.0f,
            layout.label_top + lift);
  draw_text(app.text, canvas, layout.note, faded(palette.row_note, f), Zoom{}, x + 16.0f,
            layout.note_top + lift);

  // An index other than 0 or 1 falls back to the first switch, which keeps the array access in
  // range.
  const float v = tween_value(app.switch_tweens[row.index < 2 ? row.index : 0], now);
  // Colours use the clamped value and the knob's position the raw one. At v = 1.05 the knob's
  // centre overshoots to 31.9 px into the track while the colours stay at their end values.
  const float t = clamp01(v);
  const float track_x = layout.switch_x + dx;
  const float track_y = layout.switch_y + lift;
  Rgba track = mix(palette.track, palette.foreground, t);
  track.a *= f;
  fill_rounded_rect(canvas, track, track_x, track_y, kTrackWidth, kTrackHeight, kTrackHeight / 2.0f);
  const Rgba white{1.0f, 1.0f, 1.0f, 1.0f};
  const Rgba knob = mix(white, palette.on_foreground, t);
  const Point centre = switch_knob_centre(track_x, track_y, v);
  draw_disc(canvas, knob, centre.x, centre.y, kKnobRadius, f * (1.0f + (palette.on_foreground.a - 1.0f) * t));
}

void draw_button(const App& app, const ButtonFaceCache& faces, Canvas& canvas, Screen screen, std::size_t k,
                 const Button& button, const Rect& rect, const Reveal& reveal, Instant now, float opacity,
                 float dx) {
  const Palette& palette = app.palette;
  const float s = app.scale;
  const float x = rect.x + dx;
  const float y = rect.y + drop(reveal.buttons);
  const float w = rect.width;
  const float h = rect.height;
  float ob = opacity * reveal.buttons;
  // Face and label both use `ob`, so a disabled button dims as a whole.
  if (!button.enabled) ob *= 0.5f;

  const Tween* highlight = find_tween(app.highlight_tweens, screen, k);
  const float hv = clamp01(highlight != nullptr ? tween_value(*highlight, now) : 0.0f);
  const Tween* press = find_tween(app.scale_tweens, screen, k);
  const float z = button_zoom(press != nullptr ? tween_value(*press, now) : 1.0f, w);
  const float centre_x = x + w / 2.0f;
  const float centre_y = y + h / 2.0f;

  const Emphasis emphasis = emphasis_of(button);
  // The key holds width but not height, which works because layout_screen gives every button the
  // same height. Both faces must be present; otherwise only the label is drawn.
  const auto resting = faces.find(button_face_key(w, s, emphasis, Hover::resting));
  const auto hovered = faces.find(button_face_key(w, s, emphasis, Hover::hovered));
  if (resting != faces.end() && hovered != faces.end()) {
    const FaceMargins m = face_margins(emphasis);
    // The image is zoomed about a centre in device pixels and the label below about the same
    // centre in logical pixels, so the two scale together.
    const Zoom zoom{z, centre_x * s, centre_y * s};
    const float fx = (x - m.side) * s;
    const float fy = (y - m.top) * s;
    // cross_faded_face makes a new image on each call, so it is used only while the fade is
    // visibly between its ends; at rest the cached face is drawn directly.
    if (hv > 0.001f && hv < 0.999f) {
      draw_image(canvas, cross_faded_face(resting->second, hovered->second, hv), zoom, fx, fy, 1.0f, ob);
    } else {
      draw_image(canvas, hv >= 0.999f ? hovered->second : resting->second, zoom, fx, fy, 1.0f, ob);
    }
  }

  const ShapedText label = shape_text(app.text, kFontSemiBold, button.label, kLabelSize, kLabelSpacing);
  const float label_height = text_height(app.text, kFontSemiBold, kLabelSize);
  const Rgba colour = button.primary ? palette.on_foreground : palette.foreground;
  draw_text(app.text, canvas, label, faded(colour, ob), Zoom{z, centre_x, centre_y},
            x + (w - label.width) / 2.0f, y + (h - label_height) / 2.0f);
}

}  // namespace

// At z0 = 0.97 a 392 px button gets about 0.985 and shrinks by 6 px, just as a 200 px one does.
// Buttons of 200 px or less follow z0 unchanged, and the inner maximum prevents division by zero.
float button_zoom(float z0, float w) {
  return 1.0f + (z0 - 1.0f) * std::min(200.0f / std::max(w, 1.0f), 1.0f);
}

// The minimum equals the bar's height, so even at zero progress the fill is a full round dot. For
// w = 392, progress 0.01 would give 3.92 and is raised to 6.
float progress_fill_width(float w, float displayed_progress) {
  return std::max(w * clamp01(displayed_progress), kBarHeight);
}

// The centre runs from 13 at v = 0 to 31 at v = 1, each 13 px from its end of the 44 px track.
Point switch_knob_centre(float track_x, float track_y, float v) {
  return Point{track_x + 13.0f + 18.0f * v, track_y + 13.0f};
}

// The band is non-zero only where the distance d to the outline exceeds -1 - 0.5 / s, so the
// inside of the shape, where d is max(|dx| - hw, |dy| - hh), is skipped row by row.
void draw_inner_band(Canvas& canvas, const Rgba& colour, float x, float y, float w, float h, float radius,
                     float alpha) {
  if (!(alpha > 0.0f) || w <= 0.0f || h <= 0.0f) return;
  // Pixels are written directly below, so a buffer smaller than width times height is refused. The
  // product is taken in size_t so that it does not wrap at 32 bits.
  if (canvas.pixels.size() < std::size_t{canvas.width} * canvas.height) return;
  const float hw = w / 2.0f;
  const float hh = h / 2.0f;
  const float r = std::min({radius, hw, hh});
  const float cx = x + hw;
  const float cy = y + hh;
  const float s = canvas.scale;
  const auto band = [&](float px, float py) {
    const float d = rounded_rect_distance(px - cx, py - cy, hw, hh, r);
    // Coverage of the shape minus coverage of the same shape shrunk by 1 px. At scale 1, d = -0.5
    // gives 1 - 0 = 1, while d = -1.5 gives 1 - 1 = 0 and d = 0.5 gives 0.
    return std::max(clamp01(0.5f - d * s) - clamp01(0.5f - (d + 1.0f) * s), 0.0f) * alpha;
  };
  std::uint32_t i0, i1, j0, j1;
  detail::scan_range(x, x + w, s, canvas.width, i0, i1);
  detail::scan_range(y, y + h, s, canvas.height, j0, j1);
  // Deeper inside than `reach` the band is 0; a device pixel more is kept as a margin.
  const float reach = 1.0f + 2.0f / s;
  // Device columns whose centres lie within half width `half` of the middle: [begin, end).
  const auto middle_columns = [&](float half, std::uint32_t& begin, std::uint32_t& end) {
    // An empty range means that nothing is skipped; each early return leaves it so, which costs
    // time but never pixels.
    begin = end = i0;
    if (!(half > 0.0f)) return;
    // Column i has its centre at (i + 0.5) / s, hence the half. With cx = 300, half = 193 and s =
    // 1, the columns are 107 to 492.
    const float first = std::ceil((cx - half) * s - 0.5f);
    const float last = std::floor((cx + half) * s - 0.5f);
    // The range must lie inside the scanned columns before the conversion to unsigned; the negated
    // comparisons also turn away NaN.
    if (!(first >= static_cast<float>(i0)) || !(last < static_cast<float>(i1)) || last < first) return;
    begin = static_cast<std::uint32_t>(first);
    end = static_cast<std::uint32_t>(last) + 1;
  };
  std::uint32_t straight_begin, straight_end, corner_begin, corner_end;
  middle_columns(hw - reach, straight_begin, straight_end);     // rows along the straight sides
  // Between the corner arcs the distance depends only on the row, and such a row is already deeper
  // than `reach`.
  middle_columns(hw - r - 1.0f / s, corner_begin, corner_end);  // rows of the corners, away from the edge
  for (std::uint32_t j = j0; j < j1; ++j) {
    const float py = (static_cast<float>(j) + 0.5f) / s;
    const float dy = std::fabs(py - cy);
    std::uint32_t skip_begin = i1, skip_end = i1;
    if (dy > hh - reach) {
      // Near the top or bottom edge: the whole row may hold the band.
    } else if (dy <= hh - r) {
      skip_begin = straight_begin, skip_end = straight_end;
    } else {
      skip_begin = corner_begin, skip_end = corner_end;
    }
    for (std::uint32_t i = i0; i < i1; ++i) {
      // Jumps over the empty middle. The range may end at i1, so the bound is tested again before
      // the pixel is touched.
      if (i == skip_begin && skip_end > skip_begin) i = skip_end;
      if (i >= i1) break;
      const float a = band((static_cast<float>(i) + 0.5f) / s, py);
      if (!(a > 0.0f)) continue;
      blend_pixel(canvas.at(i, j), colour, a);
    }
  }
}

void draw_screen(const App& app, const ButtonFaceCache& faces, Canvas& canvas, Screen screen,
                 const Reveal& reveal, Instant now, float opacity, float dx) {
  // Leaves before any text is shaped, so an invisible screen costs almost nothing.
  if (!(opacity > 0.0f)) return;
  const Palette& palette = app.palette;
  const ScreenModel model = screen_model(app, screen);
  const ScreenLayout layout = layout_screen(app, model);

  draw_text(app.text, canvas, layout.title, faded(palette.foreground, reveal.title * opacity), Zoom{},
            104.0f + dx, layout.title_top + drop(reveal.title));

  const Rgba body = faded(palette.body_text, reveal.body * opacity);
  for (std::size_t i = 0; i < layout.body_lines.size(); ++i) {
    draw_text(app.text, canvas, layout.body_lines[i], body, Zoom{}, 104.0f + dx,
              layout.body_top + static_cast<float>(i) * layout.line_step + drop(reveal.body));
  }

  if (model.option_row && layout.option_row) {
    draw_option_row(app, canvas, screen, *model.option_row, *layout.option_row, reveal, now, opacity, dx);
  }

  // The bar fades and drops with the option row's reveal factor. The fill is painted over the
  // track from the same left edge.
  if (layout.show_progress) {
    const float g = reveal.option * opacity;
    const float x = layout.progress_bar.x + dx;
    const float y = layout.progress_bar.y + drop(reveal.option);
    const float w = layout.progress_bar.width;
    fill_rounded_rect(canvas, faded(palette.track, g), x, y, w, kBarHeight, kBarHeight / 2.0f);
    fill_rounded_rect(canvas, faded(palette.foreground, g), x, y,
                      progress_fill_width(w, app.displayed_progress), kBarHeight, kBarHeight / 2.0f);
  }

  // Index k pairs a button with its rectangle and its tweens, so the loop stops at the shorter
  // list.
  const std::size_t count = std::min(model.buttons.size(), layout.button_rects.size());
  for (std::size_t k = 0; k < count; ++k) {
    draw_button(app, faces, canvas, screen, k, model.buttons[k], layout.button_rects[k], reveal, now, opacity,
                dx);
  }
}

}  // namespace kestrano
