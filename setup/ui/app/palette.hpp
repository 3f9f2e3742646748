#pragma once
// The colours and appearance strengths of the window for one theme, chosen once at start-up and
// read by the drawing code on every frame. Colours are straight (not premultiplied) Rgba.
#include <cstdint>

#include "setup/ui/draw/canvas.hpp"

namespace kestrano {

enum class Theme : std::uint8_t { Light, Dark };

struct Palette {
  Rgba background;
  Rgba foreground;
  Rgba on_foreground;
  Rgba body_text;
  Rgba card;
  float card_sheen = 0.0f;
  float card_top_edge = 0.0f;
  float card_edge = 0.0f;
  float card_glow_top_left = 0.0f;
  float card_glow_bottom_right = 0.0f;
  float shadow_strength = 0.0f;
  Rgba row_fill;
  Rgba row_edge;
  Rgba row_hover;
  Rgba row_label;
  Rgba row_note;
  Rgba track;
  Rgba title_icon;
  Rgba minimise_fill;
  Rgba close_fill;
  Rgba close_icon_hovered;
  float hover_gap = 0.0f;  // grey level of the band between a hovered button face and its edge
  bool dark = false;       // picks the dark constants of the button faces
};

// The fixed palette of `theme`.
Palette make_palette(Theme theme);

}  // namespace kestrano
