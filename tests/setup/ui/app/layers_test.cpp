#include "setup/ui/app/layers.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>

#include "setup/ui/app/app.hpp"
#include "setup/ui/app/palette.hpp"
#include "tests/setup/ui/app/app_fixture.hpp"

namespace kestrano {
namespace {

using test::TempDir;

struct Rgba8 {
  int r, g, b, a;
  bool operator==(const Rgba8&) const = default;
};

Rgba8 bytes(Pixel p) { return {pixel_r(p), pixel_g(p), pixel_b(p), pixel_a(p)}; }

std::ostream& operator<<(std::ostream& out, const Rgba8& c) {
  return out << "(" << c.r << ", " << c.g << ", " << c.b << ", " << c.a << ")";
}

// A point in the card layer at logical window coordinates, at scale 1.
Pixel card_at(const Palette& palette, float x, float y) { return card_pixel(palette, x, y, 1.0f); }

TEST(CardRecipeTest, PixelsWorkedOutByHand) {
  const Palette dark = make_palette(Theme::Dark);
  const Palette light = make_palette(Theme::Light);
  struct Case {
    const char* what;
    const Palette& palette;
    float x, y;
    Rgba8 want;
  };
  const Case cases[] = {
      // Middle of the card: the card colour alone (no sheen from the middle down, no edge).
      {"dark middle", dark, 300.5f, 276.5f, {21, 21, 21, 255}},
      // One pixel below the top edge: sheen k = 0.04 (1 - smoothstep(2/300)) lifts 21/255 to
      // 0.11905, the top highlight at half coverage (k 0.05) to 0.16310 and the edge band
      // (0.08, no glow this far from the corners, half coverage: k 0.04) to 0.19658.
      {"dark below the top edge", dark, 300.0f, 127.0f, {50, 50, 50, 255}},
      {"light middle", light, 300.5f, 276.5f, {255, 255, 255, 255}},
      // The light card has no sheen, highlight or edge band: pure white up to its outline.
      {"light below the top edge", light, 300.0f, 127.0f, {255, 255, 255, 255}},
      // Far away from the card nothing shows, not even the shadow.
      {"top left corner of the layer", dark, -23.5f, 50.5f, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bytes(card_at(c.palette, c.x, c.y)), c.want) << c.what;
  }
}

TEST(CardRecipeTest, ShadowIsBlackAndLightReachesFortyFivePercentOfDark) {
  const Palette dark = make_palette(Theme::Dark);
  const Palette light = make_palette(Theme::Light);
  // Below the card, 20 px beyond its bottom: only the wide shadow (the small one ends at 14 px).
  for (const float y : {446.5f, 470.5f, 500.5f}) {
    const Rgba8 d = bytes(card_at(dark, 300.5f, y));
    const Rgba8 l = bytes(card_at(light, 300.5f, y));
    EXPECT_EQ(d.r, 0);
    EXPECT_EQ(d.g, 0);
    EXPECT_EQ(d.b, 0);
    EXPECT_GT(d.a, 10) << y;
    EXPECT_NEAR(l.a, d.a * 0.45, 1.0) << y;
  }
  // The shadow falls downwards: just above the card it is far weaker than just below.
  EXPECT_LT(pixel_a(card_at(dark, 300.5f, 120.5f)) * 2, pixel_a(card_at(dark, 300.5f, 432.5f)));
}

TEST(CardRecipeTest, LayerBoxFollowsTheScale) {
  const LayerBox one = card_layer_box(1.0f);
  EXPECT_EQ(one.x, -24.0f);
  EXPECT_EQ(one.y, 50.0f);
  EXPECT_EQ(one.width, 649u);
  EXPECT_EQ(one.height, 513u);
  const LayerBox fractional = card_layer_box(1.25f);
  EXPECT_EQ(fractional.x, -30.0f);
  EXPECT_EQ(fractional.y, 62.0f);      // floor(62.5)
  EXPECT_EQ(fractional.width, 812u);   // ceil(811.25)
  EXPECT_EQ(fractional.height, 642u);  // ceil(641.25)
}

TEST(FaceRecipeTest, ConstantsByKindAndTheme) {
  struct Shadow {
    float offset_y, sigma, spread, alpha;
  };
  struct Case {
    const char* what;
    Theme theme;
    Emphasis emphasis;
    Hover hover;
    float body_alpha, edge_alpha;
    Shadow shadows[3];
    bool gap_first;  // the first shadow is the hover-gap grey instead of the foreground
  };
  const Case cases[] = {
      {"dark primary",
       Theme::Dark,
       Emphasis::primary,
       Hover::resting,
       1.0f,
       0.0f,
       {{16, 22, -18, 0.45f}, {0, 0, 0, 0}, {0, 0, 0, 0}},
       false},
      {"light primary",
       Theme::Light,
       Emphasis::primary,
       Hover::resting,
       1.0f,
       0.0f,
       {{16, 22, -18, 0.27f}, {0, 0, 0, 0}, {0, 0, 0, 0}},
       false},
      {"dark primary hovered",
       Theme::Dark,
       Emphasis::primary,
       Hover::hovered,
       1.0f,
       0.0f,
       {{0, 0, 3, 1}, {0, 0, 6, 1}, {20, 28, -16, 0.5f}},
       true},
      {"light primary hovered",
       Theme::Light,
       Emphasis::primary,
       Hover::hovered,
       1.0f,
       0.0f,
       {{0, 0, 3, 1}, {0, 0, 6, 1}, {20, 28, -16, 0.3f}},
       true},
      {"dark secondary",
       Theme::Dark,
       Emphasis::secondary,
       Hover::resting,
       0.04f,
       0.22f,
       {{0, 0, 3, 0}, {0, 0, 6, 0}, {0, 0, 0, 0}},
       false},
      {"light secondary",
       Theme::Light,
       Emphasis::secondary,
       Hover::resting,
       0.024f,
       0.132f,
       {{0, 0, 3, 0}, {0, 0, 6, 0}, {0, 0, 0, 0}},
       false},
      {"dark secondary hovered",
       Theme::Dark,
       Emphasis::secondary,
       Hover::hovered,
       0.10f,
       0.0f,
       {{0, 0, 3, 1}, {0, 0, 6, 1}, {0, 0, 0, 0}},
       true},
      {"light secondary hovered",
       Theme::Light,
       Emphasis::secondary,
       Hover::hovered,
       0.06f,
       0.0f,
       {{0, 0, 3, 1}, {0, 0, 6, 1}, {0, 0, 0, 0}},
       true},
  };
  for (const Case& c : cases) {
    const Palette palette = make_palette(c.theme);
    const Rgba& f = palette.foreground;
    const FaceRecipe recipe = face_recipe(palette, c.emphasis, c.hover);
    EXPECT_FLOAT_EQ(recipe.body.a, c.body_alpha) << c.what;
    EXPECT_EQ(recipe.body.r, f.r) << c.what;
    EXPECT_NEAR(recipe.edge.a, c.edge_alpha, 1e-6) << c.what;
    for (int i = 0; i < 3; ++i) {
      const FaceShadow& got = recipe.shadows[i];
      const Shadow& want = c.shadows[i];
      const std::string where = std::string(c.what) + ", shadow " + std::to_string(i + 1);
      EXPECT_EQ(got.spec.offset_x, 0.0f) << where;
      EXPECT_FLOAT_EQ(got.colour[3], want.alpha) << where;
      if (want.alpha == 0.0f) continue;  // absent: its geometry is never used
      EXPECT_FLOAT_EQ(got.spec.offset_y, want.offset_y) << where;
      EXPECT_FLOAT_EQ(got.spec.sigma, want.sigma) << where;
      EXPECT_FLOAT_EQ(got.spec.spread, want.spread) << where;
      const float red = i == 0 && c.gap_first ? palette.hover_gap : f.r;
      EXPECT_FLOAT_EQ(got.colour[0], red * want.alpha) << where << " (premultiplied)";
    }
  }
}

TEST(FaceRecipeTest, FaceSizesAndMargins) {
  const Palette dark = make_palette(Theme::Dark);
  const Image primary = render_button_face(dark, 189.0f, 40.0f, Emphasis::primary, Hover::resting, 1.0f);
  EXPECT_EQ(primary.width, 189u + 2 * 68);
  EXPECT_EQ(primary.height, 40u + 48 + 88);
  const Image fractional =
      render_button_face(dark, 189.0f, 40.0f, Emphasis::secondary, Hover::resting, 1.25f);
  EXPECT_EQ(fractional.width, 254u);  // ceil(203 * 1.25)
  EXPECT_EQ(fractional.height, 68u);  // ceil(54 * 1.25)
}

TEST(FaceRecipeTest, HoveredOutlineIsAGapThenAForegroundBand) {
  // A 189 x 40 button at (7, 7) in its face, at scale 1: looking straight up from its middle.
  for (const Theme theme : {Theme::Dark, Theme::Light}) {
    const Palette palette = make_palette(theme);
    const int gap = static_cast<int>(palette.hover_gap * 255.0f + 0.5f);
    const auto ink = [&](float c) { return static_cast<int>(c * 255.0f + 0.5f); };
    const Rgba& f = palette.foreground;
    const Image face = render_button_face(palette, 189.0f, 40.0f, Emphasis::secondary, Hover::hovered, 1.0f);
    const std::uint32_t middle = 7 + 94;
    EXPECT_EQ(bytes(face.at(middle, 5)), (Rgba8{gap, gap, gap, 255})) << "1.5 px outside: the gap";
    EXPECT_EQ(bytes(face.at(middle, 2)), (Rgba8{ink(f.r), ink(f.g), ink(f.b), 255}))
        << "4.5 px outside: the band";
    EXPECT_EQ(bytes(face.at(middle, 0)).a, 0) << "6.5 px outside: nothing";
    // Inside: the body tint alone, 0.10 (dark) or 0.06 (light) of the foreground.
    EXPECT_NEAR(bytes(face.at(middle, 27)).a, (theme == Theme::Dark ? 0.10 : 0.06) * 255, 1.0);
  }
}

TEST(FaceRecipeTest, PrimaryBodyIsOpaqueAndItsShadowFallsBelow) {
  const std::uint32_t middle = 68 + 94;
  const Image light =
      render_button_face(make_palette(Theme::Light), 189.0f, 40.0f, Emphasis::primary, Hover::resting, 1.0f);
  EXPECT_EQ(bytes(light.at(middle, 48 + 20)), (Rgba8{22, 23, 26, 255}));
  // The shadow is a thin bar (spread -18 of a 20-px half height) 16 px low, blurred wide: faint,
  // stronger below the button than above it, and white in the dark theme.
  const Image dark =
      render_button_face(make_palette(Theme::Dark), 189.0f, 40.0f, Emphasis::primary, Hover::resting, 1.0f);
  const Rgba8 below = bytes(dark.at(middle, 48 + 40 + 8));
  const Rgba8 above = bytes(dark.at(middle, 48 - 8));
  EXPECT_GE(below.a, 5);
  EXPECT_LT(above.a, below.a);
  EXPECT_EQ(below.r, below.a);
  EXPECT_EQ(bytes(dark.at(middle, 48 + 20)), (Rgba8{255, 255, 255, 255}));
}

TEST(ButtonFaceKeyTest, WidthInDevicePixels) {
  EXPECT_EQ(button_face_key(189.0f, 1.25f, Emphasis::primary, Hover::resting).width, 236u);  // 236.25
  EXPECT_EQ(button_face_key(189.0f, 2.0f, Emphasis::secondary, Hover::hovered).width, 378u);
  EXPECT_EQ(button_face_key(1e12f, 2.0f, Emphasis::secondary, Hover::resting).width, 4294967295u);
  EXPECT_EQ(button_face_key(-5.0f, 1.0f, Emphasis::secondary, Hover::resting).width, 0u);
}

class LayersTest : public ::testing::Test {
 protected:
  App make(SetupMode mode, float scale) {
    App app = testing::make_test_app(mode, temp_.path(), std::chrono::steady_clock::now());
    app.palette = make_palette(Theme::Dark);
    app.scale = scale;
    return app;
  }
  TempDir temp_;
};

TEST_F(LayersTest, RebuildMakesEveryLayerAtTheScaleAndEmptiesTheFaces) {
  App app = make(SetupMode::Install, 1.0f);
  BackgroundLayers layers;
  ButtonFaceCache faces;
  rebuild_layers(layers, faces, app.text, app.palette, 1.0f);
  ASSERT_TRUE(layers.background && layers.header && layers.card);
  EXPECT_EQ(layers.background->width, 600u);
  EXPECT_EQ(layers.background->height, 470u);
  const float header_height = text_height(app.text, kFontExtraBold, 30.0f);
  EXPECT_FLOAT_EQ(layers.divider_y, 44.0f + header_height + 12.0f);
  EXPECT_EQ(layers.header->y, 16.0f);
  EXPECT_EQ(layers.header->image.height, static_cast<std::uint32_t>(std::ceil(header_height + 57.0f)));
  // The product name is centred on the page.
  const ShapedText name = shape_text(app.text, kFontExtraBold, "Kestrano", 30.0f, -1.2f);
  EXPECT_EQ(layers.header->x, std::floor(300.0f - name.width / 2.0f - 28.0f));
  EXPECT_EQ(layers.header->image.width, static_cast<std::uint32_t>(std::ceil(name.width + 57.0f)));
  EXPECT_EQ(layers.card->x, -24.0f);
  // Page corners show the background, the divider's middle the foreground at 0.4 over it.
  EXPECT_EQ(layers.background->at(2, 2), make_pixel(10, 10, 10, 255));
  // The divider's 1-px bar starts part way down a row; the row below holds most of it.
  const std::uint32_t row = static_cast<std::uint32_t>(layers.divider_y) + 1;
  const double row_cover = layers.divider_y + 1.0 - row;
  const Pixel divider = layers.background->at(300, row);
  const double alpha = 0.4 * (1 - 0.5 / 75) * row_cover;
  // The card's wide shadow reaches faintly up to here and darkens it by a level or two.
  EXPECT_NEAR(pixel_r(divider), 10 * (1 - alpha) + 255 * alpha, 3.0);

  ensure_button_faces(faces, app);
  EXPECT_EQ(faces.size(), 4u);
  rebuild_layers(layers, faces, app.text, app.palette, 2.0f);
  EXPECT_TRUE(faces.empty());
  EXPECT_EQ(layers.scale, 2.0f);
  EXPECT_EQ(layers.background->width, 1200u);
  EXPECT_EQ(layers.background->height, 940u);
  EXPECT_EQ(layers.card->image.width, 1298u);
}

TEST_F(LayersTest, CardLayerIsTheRecipeAtEveryPixel) {
  // The layer reuses mirrored shadows; every pixel must still be what the recipe gives there.
  App app = make(SetupMode::Install, 1.0f);
  for (const float scale : {1.0f, 1.25f, 2.0f}) {
    BackgroundLayers layers;
    ButtonFaceCache faces;
    rebuild_layers(layers, faces, app.text, app.palette, scale);
    const PlacedLayer& card = *layers.card;
    const LayerBox box = card_layer_box(scale);
    ASSERT_EQ(card.image.width, box.width);
    std::size_t differing = 0;
    for (std::uint32_t j = 0; j < box.height; ++j) {
      for (std::uint32_t i = 0; i < box.width; ++i) {
        const float px = (static_cast<float>(i) + 0.5f) / scale + box.x / scale;
        const float py = (static_cast<float>(j) + 0.5f) / scale + box.y / scale;
        if (card.image.at(i, j) != card_pixel(app.palette, px, py, scale)) ++differing;
      }
    }
    EXPECT_EQ(differing, 0u) << "scale " << scale;
  }
}

TEST(FaceRecipeTest, FacesAreMirrorImages) {
  // Faces reuse the mirrored half of each row; the left and right halves must agree exactly
  // wherever the pixel grid itself is symmetric about the button's middle.
  for (const float scale : {1.0f, 1.25f, 2.0f}) {
    for (const Emphasis emphasis : {Emphasis::secondary, Emphasis::primary}) {
      const Image face =
          render_button_face(make_palette(Theme::Dark), 189.0f, 40.0f, emphasis, Hover::hovered, scale);
      const FaceMargins m = face_margins(emphasis);
      const double mirror = 2.0 * (m.side + 94.5) * scale - 1.0;  // i + i' for mirrored pixel centres
      if (mirror != std::floor(mirror)) continue;
      for (std::uint32_t j = 0; j < face.height; j += 3) {
        for (std::uint32_t i = 0; i < face.width; ++i) {
          const auto k = static_cast<std::int64_t>(mirror) - i;
          if (k < 0 || k >= face.width) continue;
          ASSERT_EQ(face.at(i, j), face.at(static_cast<std::uint32_t>(k), j))
              << scale << ": " << i << ", " << j;
        }
      }
    }
  }
}

TEST_F(LayersTest, FacesOfTheSameDeviceWidthAndKindAreShared) {
  App app = make(SetupMode::Install, 1.0f);
  ButtonFaceCache faces;
  // Welcome: Cancel and Install, both 189 wide: one face pair for each kind.
  ensure_button_faces(faces, app);
  EXPECT_EQ(faces.size(), 4u);
  EXPECT_TRUE(faces.contains(ButtonFaceKey{.width = 189, .primary = true, .hovered = false}));
  EXPECT_TRUE(faces.contains(ButtonFaceKey{.width = 189, .primary = false, .hovered = true}));
  // "Kestrano is open" has the same two buttons: nothing new.
  app.screen = Screen::app_running;
  app.previous_screen = Screen::welcome;
  ensure_button_faces(faces, app);
  EXPECT_EQ(faces.size(), 4u);
  // The error screen without retry has one full-width primary button.
  app.screen = Screen::error;
  ensure_button_faces(faces, app);
  EXPECT_EQ(faces.size(), 6u);
  EXPECT_TRUE(faces.contains(ButtonFaceKey{.width = 392, .primary = true, .hovered = true}));
  // An existing face is kept as it is.
  Image& kept = faces.at(ButtonFaceKey{.width = 392, .primary = true, .hovered = false});
  kept.pixels[0] = 0x12345678u;
  ensure_button_faces(faces, app);
  EXPECT_EQ(faces.at(ButtonFaceKey{.width = 392, .primary = true, .hovered = false}).pixels[0], 0x12345678u);
}

}  // namespace
}  // namespace kestrano
