/*
 * Checks both themes' colour tables against the numbers that reach the framebuffer. channel and
 * packed turn a float colour into one 24-bit number by truncation, and the tests compare that
 * number or the raw floats. kColours names the colour fields through member pointers, so the same
 * list can be walked for either theme. The tests share no other state, and each builds its own
 * palettes.
 */
#include "setup/ui/app/palette.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace kestrano {
namespace {

// How a colour goes to the framebuffer: each channel trunc(clamp(c * 255, 0, 255)).
std::uint32_t channel(float c) {
  // The clamp comes first because converting a negative or too large float to an unsigned integer
  // is undefined. Truncation never rounds up: 0.5 * 255 = 127.5 becomes 127.
  return static_cast<std::uint32_t>(std::trunc(std::clamp(c * 255.0f, 0.0f, 255.0f)));
}
// Red lands in bits 16 to 23, green in 8 to 15 and blue in 0 to 7. Alpha is left out, so a test
// that cares about it has to compare it separately.
std::uint32_t packed(const Rgba& c) { return channel(c.r) * 65536 + channel(c.g) * 256 + channel(c.b); }

// The loops below see a colour only if it is listed here, so a new Rgba field needs an entry. The
// name is there for failure messages.
const std::vector<std::pair<const char*, Rgba Palette::*>> kColours = {
    {"background", &Palette::background},
    {"foreground", &Palette::foreground},
    {"on_foreground", &Palette::on_foreground},
    {"body_text", &Palette::body_text},
    {"card", &Palette::card},
    {"row_fill", &Palette::row_fill},
    {"row_edge", &Palette::row_edge},
    {"row_hover", &Palette::row_hover},
    {"row_label", &Palette::row_label},
    {"row_note", &Palette::row_note},
    {"track", &Palette::track},
    {"title_icon", &Palette::title_icon},
    {"minimise_fill", &Palette::minimise_fill},
    {"close_fill", &Palette::close_fill},
    {"close_icon_hovered", &Palette::close_icon_hovered},
};

TEST(PaletteTest, BackgroundPacksForTheFramebuffer) {
  EXPECT_EQ(packed(make_palette(Theme::Dark).background), 0x000A0A0Au);
  EXPECT_EQ(packed(make_palette(Theme::Light).background), 0x00F6F7F9u);
}

TEST(PaletteTest, EveryChannelIsAWholeStepOf255) {
  // A channel stored a hair below its step would lose a whole level when truncated.
  for (const Theme theme : {Theme::Dark, Theme::Light}) {
    const Palette palette = make_palette(theme);
    for (const auto& [name, field] : kColours) {
      const Rgba& c = palette.*field;
      for (const float v : {c.r, c.g, c.b}) {
        // The comparison is exact: a stored 0.5 would give level 127, and 127 / 255 is about
        // 0.498, which fails. Alpha is exempt, being a strength such as 0.64.
        EXPECT_EQ(static_cast<float>(channel(v)) / 255.0f, v) << name;
      }
      EXPECT_GT(c.a, 0.0f) << name;
      EXPECT_LE(c.a, 1.0f) << name;
    }
  }
}

TEST(PaletteTest, ThemeColoursAtAGlance) {
  const Palette dark = make_palette(Theme::Dark);
  const Palette light = make_palette(Theme::Light);
  struct Case {
    const char* name;
    Rgba actual;
    std::uint32_t rgb;
    float alpha;
  };
  const std::vector<Case> cases = {
      {"dark foreground", dark.foreground, 0xFFFFFF, 1.0f},
      {"dark on_foreground", dark.on_foreground, 0x050505, 1.0f},
      {"dark body_text", dark.body_text, 0xFFFFFF, 0.64f},
      {"dark row_hover", dark.row_hover, 0xFFFFFF, 0.045f},
      {"dark row_note", dark.row_note, 0x909090, 1.0f},
      {"dark track", dark.track, 0xFFFFFF, 0.16f},
      {"light foreground", light.foreground, 0x16171A, 1.0f},
      {"light body_text", light.body_text, 0x16171A, 0.70f},
      {"light row_note", light.row_note, 0x5F6064, 1.0f},
      {"light title_icon", light.title_icon, 0x505154, 1.0f},
      {"light track", light.track, 0x000000, 0.12f},
      // A hovered close button is inverted: white with a black cross, or near-black with a
      // near-white one.
      {"dark close_fill", dark.close_fill, 0xFFFFFF, 1.0f},
      {"dark close_icon_hovered", dark.close_icon_hovered, 0x000000, 1.0f},
      {"light close_fill", light.close_fill, 0x16171A, 1.0f},
      {"light close_icon_hovered", light.close_icon_hovered, 0xF0F1F3, 1.0f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(packed(c.actual), c.rgb) << c.name;
    // Exact as well, so the palette must hold the very float that the literal gives.
    EXPECT_EQ(c.actual.a, c.alpha) << c.name;
  }
}

TEST(PaletteTest, LightUsesDarkInkWhereDarkUsesWhite) {
  const Palette dark = make_palette(Theme::Dark);
  const Palette light = make_palette(Theme::Light);
  for (const auto& [name, field] : kColours) {
    // Picks fields by their dark colour alone, whatever its alpha; row_note, 0x909090, is skipped.
    if (packed(dark.*field) != 0xFFFFFF) continue;
    const Rgba& ink = light.*field;
    const bool near_black = packed(ink) == 0x16171A;
    // Lets through light track, black at 0.12, but not a strong black.
    const bool faint_black = packed(ink) == 0 && ink.a < 0.2f;
    EXPECT_TRUE(near_black || faint_black) << name;
  }
}

TEST(PaletteTest, StrengthsAndFlags) {
  const Palette dark = make_palette(Theme::Dark);
  const Palette light = make_palette(Theme::Light);

  EXPECT_TRUE(dark.dark);
  EXPECT_FALSE(light.dark);

  // The dark gap band is the grey of on_foreground; the light one is white.
  EXPECT_EQ(dark.hover_gap, 5.0f / 255.0f);
  EXPECT_EQ(dark.hover_gap, dark.on_foreground.r);
  EXPECT_EQ(light.hover_gap, 1.0f);

  // Paired by index with dark_strengths below, so both lists must keep the same order and length.
  const std::vector<std::pair<const char*, float Palette::*>> strengths = {
      {"card_sheen", &Palette::card_sheen},
      {"card_top_edge", &Palette::card_top_edge},
      {"card_edge", &Palette::card_edge},
      {"card_glow_top_left", &Palette::card_glow_top_left},
      {"card_glow_bottom_right", &Palette::card_glow_bottom_right},
  };
  const std::vector<float> dark_strengths = {0.04f, 0.10f, 0.08f, 0.45f, 0.20f};
  for (std::size_t i = 0; i < strengths.size(); ++i) {
    EXPECT_EQ(dark.*strengths[i].second, dark_strengths[i]) << strengths[i].first;
    EXPECT_EQ(light.*strengths[i].second, 0.0f) << strengths[i].first;
  }
  EXPECT_EQ(dark.shadow_strength, 1.0f);
  EXPECT_EQ(light.shadow_strength, 0.45f);
}

}  // namespace
}  // namespace kestrano
