#include "setup/ui/app/frame.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <utility>

#include "setup/ui/app/app.hpp"
#include "setup/ui/draw/blur.hpp"
#include "setup/ui/draw/primitives.hpp"
#include "setup/ui/text/text.hpp"

namespace kestrano {
namespace {

// Angular frequencies 2 pi / period of the intro's springs.
constexpr float kSpring055 = 11.4239731f;
constexpr float kSpring070 = 8.9759798f;
constexpr float kSpring045 = 13.962635f;
constexpr float kSpring060 = 10.4719753f;
constexpr float kSpring050 = 12.566371f;
constexpr float kSpring065 = 9.66644f;

// Scales that differ by no more than this share the same cached layers.
constexpr float kScaleEpsilon = 1.1920929e-07f;
// The leaving screen is shifted from 0 to -24, the arriving one from 24 to 0.
constexpr float kTransitionShift = 24.0f;

float seconds_between(Instant from, Instant to) { return std::chrono::duration<float>(to - from).count(); }

// The colour is premultiplied by its alpha, and the added 0.5 rounds to nearest. White at alpha
// 0.5 gives 0.5 * 255 + 0.5 = 128 in all four channels.
Pixel solid_pixel(const Rgba& c) {
  const auto byte = [](float v) { return to_byte(v * 255.0f + 0.5f); };
  return make_pixel(byte(c.r * c.a), byte(c.g * c.a), byte(c.b * c.a), byte(c.a));
}

void fill_canvas(Canvas& canvas, const Rgba& colour) {
  std::fill(canvas.pixels.begin(), canvas.pixels.end(), solid_pixel(colour));
}

// The page after the intro: the background layer as it is.
void copy_background(Canvas& canvas, const BackgroundLayers& layers, const Rgba& background) {
  if (!layers.background) {
    fill_canvas(canvas, background);
    return;
  }
  const Image& page = *layers.background;
  if (page.width == canvas.width && page.height == canvas.height &&
      page.pixels.size() == canvas.pixels.size()) {
    std::memcpy(canvas.pixels.data(), page.pixels.data(), page.pixels.size() * sizeof(Pixel));
    return;
  }
  fill_canvas(canvas, background);
  draw_image(canvas, page, Zoom{}, 0.0f, 0.0f, 1.0f, 1.0f);
}

// The pixels of an image that a canvas can sample while the image is drawn with image_scale at
// (x, y + o), zoomed by z about (cx, cy + o), for every zoom and offset between the given ones:
// a bilinear sample reads the two pixels around the point a device pixel centre maps to.
PixelRect sampled_pixels(const Image& image, float image_scale, float x, float y, float cx, float cy,
                         std::initializer_list<float> zooms, std::initializer_list<float> offsets,
                         const Canvas& canvas) {
  double u0 = std::numeric_limits<double>::infinity();
  double v0 = u0;
  double u1 = -u0;
  double v1 = -u0;
  for (const float z : zooms) {
    for (const float o : offsets) {
      for (const double X : {0.5, canvas.width - 0.5}) {
        const double u = ((X - cx) / z + cx - x) / image_scale;
        u0 = std::min(u0, u), u1 = std::max(u1, u);
      }
      for (const double Y : {0.5, canvas.height - 0.5}) {
        const double v = ((Y - cy - o) / z + cy - y) / image_scale;
        v0 = std::min(v0, v), v1 = std::max(v1, v);
      }
    }
  }
  // Two pixels more on every side than the samples read, against rounding in the rasteriser.
  const auto low = [](double at, std::uint32_t end) {
    const double first = std::floor(at - 0.5) - 2.0;
    return static_cast<std::uint32_t>(std::clamp(first, 0.0, static_cast<double>(end)));
  };
  const auto high = [](double at, std::uint32_t end) {
    const double last = std::floor(at - 0.5) + 4.0;
    return static_cast<std::uint32_t>(std::clamp(last, 0.0, static_cast<double>(end)));
  };
  if (!std::isfinite(u0) || !std::isfinite(u1) || !std::isfinite(v0) || !std::isfinite(v1))
    return PixelRect{0, 0, image.width, image.height};
  return PixelRect{low(u0, image.width), low(v0, image.height), high(u1, image.width),
                   high(v1, image.height)};
}

// What the intro's frames sample of a layer's full-size and half-size copies.
IntroReach intro_reach(const PlacedLayer& layer, float cx, float cy, std::initializer_list<float> zooms,
                       std::initializer_list<float> offsets, const Canvas& canvas) {
  const Image half_size = Image::make(std::max<std::uint32_t>(layer.image.width / 2, 1),
                                      std::max<std::uint32_t>(layer.image.height / 2, 1));
  return IntroReach{
      sampled_pixels(layer.image, 1.0f, layer.x, layer.y, cx, cy, zooms, offsets, canvas),
      sampled_pixels(half_size, 2.0f, layer.x, layer.y, cx, cy, zooms, offsets, canvas),
  };
}

// A layer blurred by `radius` device pixels, drawn at its place moved down by `offset`, zoomed
// about (centre_x, centre_y).
void draw_blurred_layer(Canvas& canvas, IntroBlurs& blurs, IntroLayer which, const PlacedLayer& layer,
                        const IntroReach& reach, float radius, float offset, float zoom, float centre_x,
                        float centre_y, float opacity) {
  if (!(opacity > 0.0f)) return;
  const Zoom z{zoom, centre_x, centre_y};
  // blurred_copy of a radius below 0.5 is an exact copy; drawing the layer itself saves it.
  if (!(radius >= 0.5f)) {
    draw_image(canvas, layer.image, z, layer.x, layer.y + offset, 1.0f, opacity);
    return;
  }
  const BlurredImage& blurred = blurs.copy(which, layer.image, radius, reach);
  draw_image(canvas, blurred, z, layer.x, layer.y + offset, blurred.scale, opacity);
}

Reveal paint_intro(const App& app, BackgroundLayers& layers, Canvas& canvas, float t) {
  const Palette& palette = app.palette;
  const float s = app.scale;
  fill_canvas(canvas, palette.background);
  if (app.reduce_motion) {
    const float f = std::min(t / 0.24f, 1.0f);
    if (layers.background) draw_image(canvas, *layers.background, Zoom{}, 0.0f, 0.0f, 1.0f, f);
    return Reveal{f, f, f, f};
  }
  const IntroPose pose = intro_pose(t, s);
  IntroBlurs& blurs = layers.intro_blurs;
  if (layers.header) {
    const float header_height = text_height(app.text, kFontExtraBold, 30.0f);
    const float cx = 300.0f * s;
    const float cy = (44.0f + header_height / 2.0f) * s;
    const IntroReach reach = intro_reach(*layers.header, cx, cy, {1.0f, 1.06f}, {0.0f}, canvas);
    draw_blurred_layer(canvas, blurs, IntroLayer::header, *layers.header, reach, pose.header_blur, 0.0f,
                       pose.header_zoom, cx, cy, pose.header_opacity);
  }
  if (layers.background) {
    draw_divider(canvas, palette.foreground, layers.divider_y, pose.divider_half_length,
                 pose.divider_opacity);
  }
  if (layers.card) {
    const IntroReach reach =
        intro_reach(*layers.card, 300.0f * s, 276.0f * s, {0.965f, 1.0f}, {0.0f, 40.0f * s}, canvas);
    const bool shown = pose.card_opacity > 0.0f;
    if (shown) {
      draw_blurred_layer(canvas, blurs, IntroLayer::card, *layers.card, reach, pose.card_blur,
                         pose.card_offset, pose.card_zoom, 300.0f * s, 276.0f * s + pose.card_offset,
                         pose.card_opacity);
    }
    // Frames that draw the card from a half-size copy or not at all have room for a part of the
    // full-size copies that later frames draw. Those without the card take a buffer's first touch
    // of memory, the costliest step, or else two steps; the others one band.
    using Step = IntroBlurs::Step;
    if (!shown) {
      const Step first = blurs.make_ahead(layers.card->image, reach, true);
      if (first == Step::halving || first == Step::band) blurs.make_ahead(layers.card->image, reach, false);
    } else if (blur_step(pose.card_blur).halved) {
      blurs.make_ahead(layers.card->image, reach, false);
    }
  }
  return pose.reveal;
}

}  // namespace

void draw_title_bar(const App& app, Canvas& canvas, Instant now) {
  const Palette& palette = app.palette;
  const float s = app.scale;
  const float cy = snap_to_pixel_centre(16.0f, s);

  const float hm = clamp_coverage(tween_value(app.minimise_hover, now));
  Rgba fill = palette.minimise_fill;
  fill.a *= hm;
  fill_rounded_rect(canvas, fill, 508.0f, 0.0f, 46.0f, 32.0f, 0.0f);
  const float mx = snap_to_pixel_centre(531.0f, s);
  draw_line(canvas, palette.title_icon, mx - 5.0f, cy, mx + 5.0f, cy);

  const float hc = clamp_coverage(tween_value(app.close_hover, now));
  fill = palette.close_fill;
  fill.a *= hc;
  fill_rounded_rect(canvas, fill, 554.0f, 0.0f, 46.0f, 32.0f, 0.0f);
  const Rgba& a = palette.title_icon;
  const Rgba& b = palette.close_icon_hovered;
  const Rgba cross{a.r + (b.r - a.r) * hc, a.g + (b.g - a.g) * hc, a.b + (b.b - a.b) * hc,
                   a.a + (b.a - a.a) * hc};
  const float cx = snap_to_pixel_centre(577.0f, s);
  draw_line(canvas, cross, cx - 5.0f, cy - 5.0f, cx + 5.0f, cy + 5.0f);
  draw_line(canvas, cross, cx + 5.0f, cy - 5.0f, cx - 5.0f, cy + 5.0f);
}

float spring_ease(float t, float w) {
  // Negative times give 0, which lets intro_pose delay a spring by subtracting from t. After one
  // full period, w * t = 2 pi, the value is about 0.986.
  if (!(t > 0.0f)) return 0.0f;
  return 1.0f - (1.0f + w * t) * std::exp(-w * t);
}

float progress_target(std::uint8_t phase, std::uint64_t done, std::uint64_t total) {
  float base = 0.95f;
  float span = 0.05f;
  switch (phase) {
    case 0:
      base = 0.0f, span = 0.03f;
      break;
    case 1:
      base = 0.03f, span = 0.82f;
      break;
    case 2:
      base = 0.85f, span = 0.08f;
      break;
    case 3:
      base = 0.93f, span = 0.02f;
      break;
    case 4:
      base = 0.95f, span = 0.05f;
      break;
    case 5:
      base = 0.0f, span = 1.0f;
      break;
    default:
      break;
  }
  float target = base;
  if (total != 0) {
    const double ratio = std::min(static_cast<double>(done) / static_cast<double>(total), 1.0);
    target = base + span * static_cast<float>(ratio);
  }
  return std::clamp(target, 0.0f, 1.0f);
}

void smooth_progress(App& app, Instant now) {
  const float dt = now > app.last_frame ? seconds_between(app.last_frame, now) : 0.0f;
  // Updated even without a job; otherwise the first frame of a job would count all the idle time
  // before it as one step.
  app.last_frame = now;
  if (!app.job || !app.job->progress) return;
  const JobProgress& progress = *app.job->progress;
  // The three relaxed loads are independent and may mix values of different moments;
  // progress_target caps the ratio, so the result stays in range.
  const std::uint8_t phase = progress.phase.load(std::memory_order_relaxed);
  const std::uint64_t done = progress.done.load(std::memory_order_relaxed);
  const std::uint64_t total = progress.total.load(std::memory_order_relaxed);
  const float target = progress_target(phase, done, total);
  // The exponential makes the pace independent of the frame rate: a step of 0.12 s closes about 63
  // % of the gap, whether taken at once or in parts.
  app.displayed_progress += (target - app.displayed_progress) * (1.0f - std::exp(-dt / 0.12f));
}

float snap_to_pixel_centre(float logical, float scale) {
  return (std::floor(logical * scale) + 0.5f) / scale;
}

IntroPose intro_pose(float t, float s) {
  IntroPose pose;
  const float e_t_blur = spring_ease(t, kSpring055);
  pose.header_blur = 16.0f * s * (1.0f - e_t_blur);
  pose.header_zoom = 1.06f - 0.06f * spring_ease(t, kSpring070);
  pose.header_opacity = spring_ease(t, kSpring045);

  const float t1 = t - 0.12f;
  // The floor keeps the half length at 0.075 or more, so the divider never has zero length.
  pose.divider_half_length = 75.0f * std::max(spring_ease(t1, kSpring060), 0.001f);
  pose.divider_opacity = 0.4f * spring_ease(t1, kSpring050);

  const float t2 = t - 0.1f;
  const float settle = spring_ease(t2, kSpring065);
  pose.card_offset = 40.0f * s * (1.0f - settle);
  pose.card_blur = 24.0f * s * (1.0f - spring_ease(t2, kSpring055));
  pose.card_zoom = 0.965f + 0.035f * settle;
  pose.card_opacity = spring_ease(t2, kSpring045);

  // The four parts start 0.035 s apart, each on the same spring.
  pose.reveal = Reveal{spring_ease(t - 0.30f, kSpring050), spring_ease(t - 0.335f, kSpring050),
                       spring_ease(t - 0.37f, kSpring050), spring_ease(t - 0.405f, kSpring050)};
  return pose;
}

bool transition_running(const App& app, Instant now) {
  return app.previous_screen.has_value() && tween_running(app.screen_tween, now);
}

void draw_frame(App& app, BackgroundLayers& layers, ButtonFaceCache& faces, Instant now) {
  smooth_progress(app, now);

  const float s = app.scale;
  if (!layers.background || std::fabs(s - layers.scale) > kScaleEpsilon) {
    rebuild_layers(layers, faces, app.text, app.palette, s);
  }
  ensure_button_faces(faces, app);

  // The canvas is drawn while the rest of the state is read; moved out so the two never alias.
  Canvas canvas = std::exchange(app.canvas, Canvas::make(1, 1, s));
  const float t = now > app.started_at ? seconds_between(app.started_at, now) : 0.0f;

  Reveal reveal = kFullyRevealed;
  if (t < kIntroSeconds) {
    layers.intro_blurs.start(app.started_at.time_since_epoch().count(), layers.scale);
    reveal = paint_intro(app, layers, canvas, t);
  } else {
    layers.intro_blurs.clear();
    copy_background(canvas, layers, app.palette.background);
  }

  if (transition_running(app, now)) {
    const float v = tween_value(app.screen_tween, now);
    draw_screen(app, faces, canvas, *app.previous_screen, kFullyRevealed, now,
                std::max(1.0f - 2.0f * v, 0.0f), -kTransitionShift * v);
    draw_screen(app, faces, canvas, app.screen, kFullyRevealed, now, std::max(2.0f * v - 1.0f, 0.0f),
                kTransitionShift * (1.0f - v));
  } else {
    draw_screen(app, faces, canvas, app.screen, reveal, now, 1.0f, 0.0f);
  }

  draw_title_bar(app, canvas, now);
  app.canvas = std::move(canvas);
}

void draw_first_frame(App& app, BackgroundLayers& layers, ButtonFaceCache& faces, Instant now) {
  if (now > app.started_at || transition_running(app, now)) {
    draw_frame(app, layers, faces, now);
    return;
  }
  smooth_progress(app, now);
  Canvas canvas = std::exchange(app.canvas, Canvas::make(1, 1, app.scale));
  BackgroundLayers none;
  const Reveal reveal = paint_intro(app, none, canvas, 0.0f);
  draw_screen(app, ButtonFaceCache{}, canvas, app.screen, reveal, now, 1.0f, 0.0f);
  draw_title_bar(app, canvas, now);
  app.canvas = std::move(canvas);
}

}  // namespace kestrano
