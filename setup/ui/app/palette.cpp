/*
 * Keeps one complete colour set per theme as compile-time constants and hands out the one asked
 * for. Both tables name their fields in the declaration order of Palette, which designated
 * initialisers require, and a field left out of either would quietly take its default. Translucent
 * entries keep their alpha unapplied, so the drawing code can still scale it for fades.
 */
#include "setup/ui/app/palette.hpp"

namespace kestrano {
namespace {

// Channels are given as 0..255 integers and stored as exact fractions of 255, so packing them
// back for the framebuffer gives the same bytes.
constexpr Rgba rgb(int r, int g, int b, float a) {
  // Only the three channels are divided; alpha is already a fraction. For example rgb(255, 255,
  // 255, 0.64f) stores 1, 1, 1, 0.64.
  return Rgba{static_cast<float>(r) / 255.0f, static_cast<float>(g) / 255.0f, static_cast<float>(b) / 255.0f,
              a};
}

// Edges, hover and track are white at low alpha, so they lighten whatever lies beneath.
constexpr Palette kDark{
    .background = rgb(10, 10, 10, 1.0f),
    .foreground = rgb(255, 255, 255, 1.0f),
    .on_foreground = rgb(5, 5, 5, 1.0f),
    .body_text = rgb(255, 255, 255, 0.64f),
    .card = rgb(21, 21, 21, 1.0f),
    .card_sheen = 0.04f,
    .card_top_edge = 0.10f,
    .card_edge = 0.08f,
    .card_glow_top_left = 0.45f,
    .card_glow_bottom_right = 0.20f,
    .shadow_strength = 1.0f,
    .row_fill = rgb(28, 28, 28, 1.0f),
    .row_edge = rgb(255, 255, 255, 0.05f),
    .row_hover = rgb(255, 255, 255, 0.045f),
    .row_label = rgb(244, 244, 244, 1.0f),
    .row_note = rgb(144, 144, 144, 1.0f),
    .track = rgb(255, 255, 255, 0.16f),
    .title_icon = rgb(162, 162, 162, 1.0f),
    .minimise_fill = rgb(255, 255, 255, 0.05f),
    .close_fill = rgb(255, 255, 255, 1.0f),
    .close_icon_hovered = rgb(0, 0, 0, 1.0f),
    .hover_gap = 5.0f / 255.0f,
    .dark = true,
};

// Here the same tints are black and darken instead, and the card's sheen, edge and glow strengths
// are zero.
constexpr Palette kLight{
    .background = rgb(246, 247, 249, 1.0f),
    .foreground = rgb(22, 23, 26, 1.0f),
    .on_foreground = rgb(255, 255, 255, 1.0f),
    .body_text = rgb(22, 23, 26, 0.70f),
    .card = rgb(255, 255, 255, 1.0f),
    .card_sheen = 0.0f,
    .card_top_edge = 0.0f,
    .card_edge = 0.0f,
    .card_glow_top_left = 0.0f,
    .card_glow_bottom_right = 0.0f,
    .shadow_strength = 0.45f,
    .row_fill = rgb(246, 247, 249, 1.0f),
    .row_edge = rgb(0, 0, 0, 0.05f),
    .row_hover = rgb(0, 0, 0, 0.04f),
    .row_label = rgb(22, 23, 26, 1.0f),
    .row_note = rgb(95, 96, 100, 1.0f),
    .track = rgb(0, 0, 0, 0.12f),
    .title_icon = rgb(80, 81, 84, 1.0f),
    .minimise_fill = rgb(0, 0, 0, 0.04f),
    .close_fill = rgb(22, 23, 26, 1.0f),
    .close_icon_hovered = rgb(240, 241, 243, 1.0f),
    .hover_gap = 1.0f,
    .dark = false,
};

}  // namespace

// Returns a copy; a value other than Dark gets the light set.
Palette make_palette(Theme theme) { return theme == Theme::Dark ? kDark : kLight; }

}  // namespace kestrano
