/*
 * Paints the window's still parts into premultiplied pixels: the page with header, divider and
 * card, and the button faces. Geometry is in unscaled px, and signed distances to rounded
 * rectangles are multiplied by the scale to get a soft edge one device pixel wide. rebuild_layers
 * empties the caches, renders header and card as separate layers and also flattens them into the
 * background. ensure_button_faces then fills the face cache for the screens in use; its keys hold
 * neither scale nor palette, so a change of either needs rebuild_layers first.
 */
#include "setup/ui/app/layers.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "setup/ui/app/app.hpp"
#include "setup/ui/app/screens.hpp"
#include "setup/ui/draw/primitives.hpp"

namespace kestrano {
namespace {

// The card spans x 80 to 520 and y 126 to 426. The glow centres in shade_card and the box in
// card_layer_box are written as plain numbers that fit this rectangle, so they have to change with
// it.
constexpr float kCardCentreX = 300.0f;
constexpr float kCardCentreY = 276.0f;
constexpr float kCardHalfWidth = 220.0f;
constexpr float kCardHalfHeight = 150.0f;
constexpr float kCardRadius = 44.0f;
constexpr float kCardTop = kCardCentreY - kCardHalfHeight;
constexpr float kCardBottom = kCardCentreY + kCardHalfHeight;

constexpr ShadowSpec kCardWideShadow{0.0f, 30.0f, 40.0f, -20.0f};
constexpr ShadowSpec kCardContactShadow{0.0f, 2.0f, 3.0f, 0.0f};

// Device sizes: ceil or round of a float, saturating into u32, at least 1.
std::uint32_t device_size(float v) {
  // The negated test also sends NaN to 1, which the cast below could not take.
  if (!(v >= 1.0f)) return 1;
  // As a float this literal is 2^32, so any value that passes on to the cast fits in 32 bits.
  if (v >= 4294967295.0f) return 4294967295u;
  return static_cast<std::uint32_t>(v);
}

float clamp01(float v) { return clamp_coverage(v); }

using Premultiplied = std::array<float, 4>;

Premultiplied premultiplied(const Rgba& c, float alpha) {
  return {c.r * alpha, c.g * alpha, c.b * alpha, alpha};
}

// v * (1 - k) + k on every channel: white at alpha k laid over a premultiplied colour.
void lay_white(Premultiplied& c, float k) {
  // Alpha is raised along with the colours, so no colour channel ends up above alpha if none was
  // before.
  for (float& v : c) v = v * (1.0f - k) + k;
}

// top over bottom, premultiplied source-over.
Premultiplied over(const Premultiplied& top, const Premultiplied& bottom) {
  const float keep = 1.0f - top[3];
  return {top[0] + bottom[0] * keep, top[1] + bottom[1] * keep, top[2] + bottom[2] * keep,
          top[3] + bottom[3] * keep};
}

std::uint8_t stored_byte(float v) { return to_byte(v * 255.0f + 0.5f); }

Pixel store(const Premultiplied& c) {
  // Zero, negative or NaN alpha gives an empty pixel, whatever the colour channels hold.
  if (!(c[3] > 0.0f)) return 0;
  return make_pixel(stored_byte(c[0]), stored_byte(c[1]), stored_byte(c[2]), stored_byte(c[3]));
}

Image solid_image(std::uint32_t width, std::uint32_t height, const Rgba& colour) {
  Image image = Image::make(width, height);
  std::fill(image.pixels.begin(), image.pixels.end(), store(premultiplied(colour, colour.a)));
  return image;
}

// The layer begins 28 px left of and above the text, and its 57 extra px are 28 on both sides plus
// one for what flooring the origin takes away. text_bottom is handed back in page px because the
// divider is placed from it.
PlacedLayer render_header(const TextContext& text, const Palette& palette, float s, float& text_bottom) {
  const ShapedText name = shape_text(text, kFontExtraBold, "Kestrano", 30.0f, -1.2f);
  const float height = text_height(text, kFontExtraBold, 30.0f);
  const float x = 300.0f - name.width / 2.0f;
  const float top = 44.0f;
  // The origin is floored to a whole device pixel; draw_text below gets the remainder in its
  // position, so the text keeps its exact place. At scale 1.5 origin_y is 24 and the text starts
  // 28 px down in the layer.
  const float origin_x = std::floor((x - 28.0f) * s);
  const float origin_y = std::floor(16.0f * s);
  Canvas layer = Canvas::make(device_size(std::ceil((name.width + 57.0f) * s)),
                              device_size(std::ceil((height + 57.0f) * s)), s);
  draw_text(text, layer, name, palette.foreground, Zoom{}, x - origin_x / s, top - origin_y / s);
  text_bottom = top + height;
  return PlacedLayer{Image{std::move(layer.pixels), layer.width, layer.height}, origin_x, origin_y};
}

// The card's shadow alpha at (dx, dy) from its centre, already masked by the card. It depends on
// |dx| only, since both shadows fall straight down.
// The card's two shadows along the row at dy from its centre.
struct CardShadowRow {
  CardShadowRow(float dy, float s)
      : wide(kCardWideShadow, 12, dy, kCardHalfWidth, kCardHalfHeight, kCardRadius, 1.0f / s),
        contact(kCardContactShadow, 12, dy, kCardHalfWidth, kCardHalfHeight, kCardRadius, 1.0f / s) {}
  ShadowRow wide;
  ShadowRow contact;
};

// The shadow alpha from the two shadows' coverages (the contact shadow's only within 14 px of the
// outline), masked by the card's coverage.
float card_shadow_from(const Palette& palette, float wide, float contact, bool near, float cov) {
  const float a1 = wide * palette.shadow_strength * 0.9f;
  const float a2 = near ? contact * palette.shadow_strength * 0.4f : 0.0f;
  // The contact shadow shows through what the wide one leaves open, and the sum is then cut by the
  // card's coverage. With a1 0.5, a2 0.2 and cov 0.25 the result is 0.6 * 0.75 = 0.45.
  return (a1 + a2 * (1.0f - a1)) * (1.0f - cov);
}

// Shadow of a single point, for card_pixel. render_card makes the same tests a row at a time, so
// the coverage limit and the 14 px limit must stay equal in both or the two results drift apart.
float card_shadow(const Palette& palette, const CardShadowRow& row, float dx, float dy, float s) {
  const float d = rounded_rect_distance(dx, dy, kCardHalfWidth, kCardHalfHeight, kCardRadius);
  // Distance is negative inside. Coverage is 0.5 on the outline and reaches 1 half a device pixel
  // inside: at scale 2, d = 0 gives 0.5 and d = -0.25 gives 1.
  const float cov = clamp01(0.5f - d * s);
  // Under full coverage the mask would make the shadow 0 anyway, so its evaluation is skipped.
  if (!(cov < 1.0f)) return 0.0f;
  const bool near = d < 14.0f;
  return card_shadow_from(palette, row.wide.at(dx), near ? row.contact.at(dx) : 0.0f, near, cov);
}

// `shadow` must already be masked by the card's coverage, as card_shadow_from leaves it. The order
// of the steps matters: sheen and top highlight go onto the full-strength card colour, coverage is
// applied, and then come the edge light and the shadow.
Pixel shade_card(const Palette& palette, float px, float py, float s, float shadow) {
  const float dx = px - kCardCentreX;
  const float dy = py - kCardCentreY;
  const float d = rounded_rect_distance(dx, dy, kCardHalfWidth, kCardHalfHeight, kCardRadius);
  const float cov = clamp01(0.5f - d * s);
  Premultiplied colour{};
  if (cov > 0.0f) {
    colour = premultiplied(palette.card, palette.card.a);
    // The sheen fades out by the card's middle.
    const float u = clamp01(2.0f * clamp01((py - kCardTop) / (kCardBottom - kCardTop)));
    lay_white(colour, palette.card_sheen * (1.0f - u * u * (3.0f - 2.0f * u)));
    // The highlight is what the card covers and the card moved 1 px down does not: its top edge.
    const float d1 = rounded_rect_distance(dx, dy - 1.0f, kCardHalfWidth, kCardHalfHeight, kCardRadius);
    // Along the bottom the moved card covers more than the card itself, so the difference turns
    // negative and is held at 0.
    lay_white(colour, palette.card_top_edge * std::max(cov - clamp01(0.5f - d1 * s), 0.0f));
    // The edge light below is not scaled by this, since its own factor is already a difference of
    // coverages.
    for (float& v : colour) v *= cov;
    // Each glow falls off linearly from its centre to nothing at 149.6 px across or 420 px down.
    // At (198.8, 126) this one is at half strength.
    const float g1 = palette.card_glow_top_left *
                     std::max(1.0f - std::hypot((px - 124.0f) / 149.6f, (py - 126.0f) / 420.0f), 0.0f);
    const float g2 = palette.card_glow_bottom_right *
                     std::max(1.0f - std::hypot((px - 476.0f) / 149.6f, (py - 426.0f) / 420.0f), 0.0f);
    // The first glow lies over the second, and both over the constant edge light, so the sum
    // cannot pass 1 while the strengths are within 0 to 1.
    const float band = g1 + (1.0f - g1) * (g2 + (1.0f - g2) * palette.card_edge);
    // Subtracting the coverage of the card shrunk by 1 px leaves a ring 1 px wide just inside the
    // outline.
    lay_white(colour, band * std::max(cov - clamp01(0.5f - (d + 1.0f) * s), 0.0f));
  }
  // The shadow is black: it adds alpha only.
  colour[3] = colour[3] + shadow * (1.0f - colour[3]);
  return store(colour);
}

// Each row takes two passes: the first sorts out the pixels and gathers the points that need a
// shadow, and the second shades them, reading the shadow values back in the same order.
PlacedLayer render_card(const Palette& palette, float s) {
  const LayerBox box = card_layer_box(s);
  Image image = Image::make(box.width, box.height);
  const float origin_x = box.x / s;
  const float origin_y = box.y / s;
  // The shadows are most of the work and mirror about the card's middle: a pixel whose offset from
  // the middle is exactly the negation of one already shaded in its row takes that one's shadow.
  std::vector<float> offsets(box.width);
  std::vector<float> shadows(box.width);
  // Per row: which pixel repeats which, each pixel's coverage, and the points at which either
  // shadow is needed, so that each shadow is evaluated for a whole row at once.
  constexpr long kOwn = -1;
  std::vector<long> mirrored(box.width);
  std::vector<float> coverage(box.width);
  std::vector<std::uint8_t> near(box.width);
  std::vector<float> wide_at, contact_at, wide, contact;
  wide_at.reserve(box.width);
  contact_at.reserve(box.width);
  wide.resize(box.width);
  contact.resize(box.width);
  for (std::uint32_t j = 0; j < box.height; ++j) {
    const float py = (static_cast<float>(j) + 0.5f) / s + origin_y;
    const float dy = py - kCardCentreY;
    const CardShadowRow shadow_row(dy, s);
    wide_at.clear();
    contact_at.clear();
    for (std::uint32_t i = 0; i < box.width; ++i) {
      const float px = (static_cast<float>(i) + 0.5f) / s + origin_x;
      const float dx = px - kCardCentreX;
      // Index, before rounding, of the pixel mirrored about x = 300. At scale 1 the origin is -24,
      // so pixel 324 has its centre at 300.5 and mirrors to pixel 323 at 299.5.
      const double mirror = (2.0 * kCardCentreX - px - origin_x) * s - 0.5;
      const long m = std::lround(mirror);
      offsets[i] = dx;
      // m < i makes sure that offsets[m] was written for this row. The exact comparison turns
      // mirroring off at scales where the pixel grid does not line up about the middle.
      if (m >= 0 && m < static_cast<long>(i) && offsets[static_cast<std::size_t>(m)] == -dx) {
        // coverage and near are not written for a mirrored pixel and may hold an earlier row's
        // values, so the second pass has to test mirrored first.
        mirrored[i] = m;
        continue;
      }
      mirrored[i] = kOwn;
      const float d = rounded_rect_distance(dx, dy, kCardHalfWidth, kCardHalfHeight, kCardRadius);
      coverage[i] = clamp01(0.5f - d * s);
      near[i] = d < 14.0f;
      // A fully covered pixel adds no point. The second pass repeats this condition and the near
      // test, which keeps its two read positions in step with the lists.
      if (!(coverage[i] < 1.0f)) continue;
      wide_at.push_back(dx);
      if (near[i]) contact_at.push_back(dx);
    }
    shadow_row.wide.along(wide_at.data(), wide.data(), wide_at.size());
    shadow_row.contact.along(contact_at.data(), contact.data(), contact_at.size());
    std::size_t next_wide = 0, next_contact = 0;
    for (std::uint32_t i = 0; i < box.width; ++i) {
      const float px = (static_cast<float>(i) + 0.5f) / s + origin_x;
      float shadow = 0.0f;
      if (mirrored[i] != kOwn) {
        shadow = shadows[static_cast<std::size_t>(mirrored[i])];
      } else if (coverage[i] < 1.0f) {
        const float w = wide[next_wide++];
        const float c = near[i] ? contact[next_contact++] : 0.0f;
        shadow = card_shadow_from(palette, w, c, near[i] != 0, coverage[i]);
      }
      // Stored even when 0, since a later pixel in the row may copy it.
      shadows[i] = shadow;
      // Only the shadow is shared between mirrored pixels; the colour is worked out for each one
      // because the two glows differ from left to right.
      image.pixels[std::size_t{j} * box.width + i] = shade_card(palette, px, py, s, shadow);
    }
  }
  return PlacedLayer{std::move(image), box.x, box.y};
}

}  // namespace

// Room round the button for its shadows, in unscaled px. The button starts at (side, top) inside
// the face image, and a shadow reaching past the margins is cut off.
FaceMargins face_margins(Emphasis emphasis) {
  return emphasis == Emphasis::primary ? FaceMargins{68.0f, 48.0f, 88.0f} : FaceMargins{7.0f, 7.0f, 7.0f};
}

// hv is 0 or 1, so each expression gives one of two fixed looks. Shadow 0 lies on top of 1, and 1
// on top of 2; a shadow whose colour has alpha 0 is not drawn at all.
FaceRecipe face_recipe(const Palette& palette, Emphasis emphasis, Hover hover) {
  const Rgba& f = palette.foreground;
  const bool dark = palette.dark;
  const bool hovered = hover == Hover::hovered;
  const float hv = hovered ? 1.0f : 0.0f;
  const Rgba gap{palette.hover_gap, palette.hover_gap, palette.hover_gap, 1.0f};
  FaceRecipe recipe;
  if (emphasis == Emphasis::primary) {
    recipe.body = Rgba{f.r, f.g, f.b, 1.0f};
    recipe.edge = Rgba{f.r, f.g, f.b, 0.0f};
    const float first_alpha = dark ? 0.45f : 0.27f;
    // At rest this is a soft drop shadow with spec {0, 16, 22, -18}. Hovered it becomes {0, 0, 0,
    // 3} in the gap colour, and over shadow 1, with 6 in the last field, it forms the same two
    // rings as on the other kind of button.
    recipe.shadows[0] = {ShadowSpec{0.0f, 16.0f * (1.0f - hv), 22.0f * (1.0f - hv), 21.0f * hv - 18.0f},
                         hovered ? premultiplied(gap, 1.0f) : premultiplied(f, first_alpha)};
    recipe.shadows[1] = {ShadowSpec{0.0f, 0.0f, 0.0f, 6.0f * hv}, premultiplied(f, hv)};
    recipe.shadows[2] = {ShadowSpec{0.0f, 20.0f * hv, 28.0f * hv, -16.0f * hv},
                         premultiplied(f, (dark ? 0.5f : 0.3f) * hv)};
  } else {
    const float theme = dark ? 1.0f : 0.6f;
    // The body is a faint tint: alpha 0.04 at rest and 0.10 hovered on a dark palette, 0.024 and
    // 0.06 on a light one. The edge line vanishes on hover, when the rings appear.
    recipe.body = Rgba{f.r, f.g, f.b, (0.04f + 0.06f * hv) * theme};
    recipe.edge = Rgba{f.r, f.g, f.b, 0.22f * (1.0f - hv) * theme};
    recipe.shadows[0] = {ShadowSpec{0.0f, 0.0f, 0.0f, 3.0f}, premultiplied(gap, hv)};
    recipe.shadows[1] = {ShadowSpec{0.0f, 0.0f, 0.0f, 6.0f}, premultiplied(f, hv)};
    recipe.shadows[2] = {ShadowSpec{}, Premultiplied{}};
  }
  return recipe;
}

Image render_button_face(const Palette& palette, float w, float h, Emphasis emphasis, Hover hover, float s) {
  const FaceMargins m = face_margins(emphasis);
  const FaceRecipe recipe = face_recipe(palette, emphasis, hover);
  Image face = Image::make(device_size(std::ceil((w + 2.0f * m.side) * s)),
                           device_size(std::ceil((h + m.top + m.bottom) * s)));
  const float hw = w / 2.0f;
  const float hh = h / 2.0f;
  // Half the shorter side, which makes the ends fully round: a 200 by 40 button gets radius 20.
  const float radius = std::min(hw, hh);
  const float centre_x = m.side + hw;
  const float centre_y = m.top + hh;
  const float pixel = 1.0f / s;
  const Premultiplied body = premultiplied(recipe.body, recipe.body.a);
  const Rgba& f = palette.foreground;

  // A face is symmetric about the button's middle: a pixel whose offset from it is exactly the
  // negation of one already made in its row is that one again. The pixels a row makes itself and
  // that lie outside the body need the shadows, which are evaluated for all of them at once.
  constexpr long kOwn = -1;
  std::vector<float> offsets(face.width);
  std::vector<long> mirrored(face.width);
  std::vector<float> shadowed_at;
  shadowed_at.reserve(face.width);
  std::array<std::vector<float>, 3> coverages;
  for (std::vector<float>& c : coverages) c.resize(face.width);
  for (std::uint32_t j = 0; j < face.height; ++j) {
    const float dy = (static_cast<float>(j) + 0.5f) / s - centre_y;
    Pixel* row = face.pixels.data() + std::size_t{j} * face.width;
    shadowed_at.clear();
    for (std::uint32_t i = 0; i < face.width; ++i) {
      const float px = (static_cast<float>(i) + 0.5f) / s;
      const float dx = px - centre_x;
      offsets[i] = dx;
      const long m = std::lround((2.0 * centre_x - px) * s - 0.5);
      mirrored[i] =
          m >= 0 && m < static_cast<long>(i) && offsets[static_cast<std::size_t>(m)] == -dx ? m : kOwn;
      if (mirrored[i] != kOwn) continue;
      const float d = rounded_rect_distance(dx, dy, hw, hh, radius);
      // Same distance and same test as in the second pass below, so `next` there walks through
      // exactly these points.
      if (clamp01(0.5f - d * s) < 1.0f) shadowed_at.push_back(dx);
    }
    for (std::size_t k = 0; k < 3; ++k) {
      const FaceShadow& shadow = recipe.shadows[k];
      // The skipped shadow's coverages stay unset or stale; the stacking loop makes the same test
      // before reading them.
      if (!(shadow.colour[3] > 0.0f)) continue;
      const ShadowRow shadow_row(shadow.spec, 8, dy, hw, hh, radius, pixel);
      shadow_row.along(shadowed_at.data(), coverages[k].data(), shadowed_at.size());
    }
    std::size_t next = 0;
    for (std::uint32_t i = 0; i < face.width; ++i) {
      if (mirrored[i] != kOwn) {
        // The source lies to the left, so it is already finished. The whole pixel can be copied
        // here, unlike on the card, because a face has no left or right side of its own.
        row[i] = row[mirrored[i]];
        continue;
      }
      const float d = rounded_rect_distance(offsets[i], dy, hw, hh, radius);
      const float cov = clamp01(0.5f - d * s);
      const float cov_in = clamp01(0.5f - (d + 1.0f) * s);

      Premultiplied shadows{};
      if (cov < 1.0f) {
        // Stacked bottom-up so that each earlier shadow lies over the later ones.
        for (int k = 2; k >= 0; --k) {
          const FaceShadow& shadow = recipe.shadows[static_cast<std::size_t>(k)];
          if (!(shadow.colour[3] > 0.0f)) continue;
          const float a = coverages[static_cast<std::size_t>(k)][next];
          const Premultiplied layer{shadow.colour[0] * a, shadow.colour[1] * a, shadow.colour[2] * a,
                                    shadow.colour[3] * a};
          shadows = over(layer, shadows);
        }
        // Without this mask the shadows would show through a translucent body.
        for (float& v : shadows) v *= 1.0f - cov;
        // Advances once per pixel outside full coverage, not per shadow, because the three lists
        // share the same points.
        ++next;
      }

      Premultiplied result = shadows;
      if (cov > 0.0f) {
        Premultiplied top{body[0] * cov, body[1] * cov, body[2] * cov, body[3] * cov};
        // cov - cov_in is the 1 px ring inside the outline. It is never negative, as d + 1 is the
        // larger distance.
        const float k = recipe.edge.a * (cov - cov_in);
        if (k > 0.0f) top = over(Premultiplied{f.r * k, f.g * k, f.b * k, k}, top);
        result = over(top, shadows);
      }
      row[i] = store(result);
    }
  }
  return face;
}

// Widths that round to the same device pixel share a face: 100.2 and 100.4 at scale 1 both give
// 100. Height is not part of the key, so buttons with equal keys need equal heights. A zero,
// negative or NaN width gives 0.
ButtonFaceKey button_face_key(float w, float scale, Emphasis emphasis, Hover hover) {
  const float device = std::round(w * scale);
  std::uint32_t width = 0;
  if (device >= 4294967295.0f) {
    width = 4294967295u;
  } else if (device > 0.0f) {
    width = static_cast<std::uint32_t>(device);
  }
  return ButtonFaceKey{width, emphasis == Emphasis::primary, hover == Hover::hovered};
}

// Before scaling the box runs from -24 to 624, 324 px either side of the card's middle, plus one
// px to make up for the floored origin. Position and size are in device pixels: at scale 1.5 they
// are -36, 75, 974 and 770.
LayerBox card_layer_box(float s) {
  return LayerBox{std::floor(-24.0f * s), std::floor(50.0f * s), device_size(std::ceil(649.0f * s)),
                  device_size(std::ceil(513.0f * s))};
}

Pixel card_pixel(const Palette& palette, float px, float py, float s) {
  const float dy = py - kCardCentreY;
  return shade_card(palette, px, py, s, card_shadow(palette, CardShadowRow(dy, s), px - kCardCentreX, dy, s));
}

void rebuild_layers(BackgroundLayers& layers, ButtonFaceCache& faces, const TextContext& text,
                    const Palette& palette, float scale) {
  // Faces and blurred copies were made from the old palette, scale or layers, and nothing in a
  // face's key would tell an old one from a new one.
  faces.clear();
  layers.intro_blurs.clear();
  layers.scale = scale;
  const float s = scale;
  Image background = solid_image(device_size(std::round(600.0f * s)), device_size(std::round(470.0f * s)),
                                 palette.background);
  // draw_image and draw_divider draw into a Canvas; the background is lent to one and taken back.
  Canvas page{std::move(background.pixels), background.width, background.height, s};

  float header_bottom = 0.0f;
  PlacedLayer header = render_header(text, palette, s, header_bottom);
  draw_image(page, header.image, Zoom{}, header.x, header.y, 1.0f, 1.0f);

  // Needs the text bottom from render_header, so the header has to be rendered before the divider.
  layers.divider_y = header_bottom + 12.0f;
  draw_divider(page, palette.foreground, layers.divider_y, 75.0f, 0.4f);

  PlacedLayer card = render_card(palette, s);
  draw_image(page, card.image, Zoom{}, card.x, card.y, 1.0f, 1.0f);

  layers.background = Image{std::move(page.pixels), page.width, page.height};
  // Header and card are moved out only now, after both were drawn onto the page; the page keeps
  // its own flattened pixels.
  layers.header = std::move(header);
  layers.card = std::move(card);
}

// Makes the resting and the hovered face together, so both are ready before the pointer arrives.
// Faces already in the cache are kept, which makes repeated calls cheap.
void ensure_button_faces(ButtonFaceCache& faces, const App& app) {
  const auto fill_for = [&](Screen screen) {
    const ScreenModel model = screen_model(app, screen);
    // The button rectangles follow from the buttons alone; leaving out the texts saves shaping
    // them a second time on every frame.
    ScreenModel buttons_only;
    buttons_only.buttons = model.buttons;
    const ScreenLayout layout = layout_screen(app, buttons_only);
    const std::size_t count = std::min(model.buttons.size(), layout.button_rects.size());
    for (std::size_t k = 0; k < count; ++k) {
      const Rect& rect = layout.button_rects[k];
      const Emphasis emphasis = emphasis_of(model.buttons[k]);
      for (const Hover hover : {Hover::resting, Hover::hovered}) {
        const ButtonFaceKey key = button_face_key(rect.width, app.scale, emphasis, hover);
        if (faces.contains(key)) continue;
        faces.emplace(key,
                      render_button_face(app.palette, rect.width, rect.height, emphasis, hover, app.scale));
      }
    }
  };
  fill_for(app.screen);
  // The screen being left gets its faces too, for as long as App still records it.
  if (app.previous_screen) fill_for(*app.previous_screen);
}

}  // namespace kestrano
