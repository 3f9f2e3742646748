#pragma once
// The body of one screen drawn into the frame: title, body text, the option row with its switch,
// the progress bar and the buttons with their cached faces and labels, each faded, lifted and
// shifted as the frame asks. What is shown and where comes from screen_model and layout_screen.
//
// Thread: UI thread only. Units: logical pixels unless device pixels are named.
#include "setup/ui/app/layers.hpp"
#include "setup/ui/app/screens.hpp"
#include "setup/ui/app/tweens.hpp"
#include "setup/ui/draw/canvas.hpp"

namespace kestrano {

struct App;

// How far each part of a screen body has faded in, 0..1; 1 is fully shown. An element with factor
// r sits (1 - r) * 12 px below its place and has its alpha multiplied by r.
struct Reveal {
  float title = 1.0f;
  float body = 1.0f;
  float option = 1.0f;  // the option row and the progress bar
  float buttons = 1.0f;
  bool operator==(const Reveal&) const = default;
};

inline constexpr Reveal kFullyRevealed{1.0f, 1.0f, 1.0f, 1.0f};

// Draws `screen` into `canvas` at `opacity`, shifted right by `dx`, with the button faces of
// `faces` (a missing face draws no face). An opacity of 0 or less draws nothing.
void draw_screen(const App& app, const ButtonFaceCache& faces, Canvas& canvas, Screen screen, const Reveal& reveal,
                 Instant now, float opacity, float dx);

// How far a button of logical width w follows its press-and-hover scale z0: buttons wider than
// 200 px change by as many pixels as a 200-px one.
float button_zoom(float z0, float w);

// The width of the progress bar's fill for a bar of width w: never narrower than 6 px.
float progress_fill_width(float w, float displayed_progress);

// The switch knob's centre for a track whose top left is (x, y) at tween value v (unclamped, so
// the knob follows the tween's overshoot).
struct Point {
  float x = 0.0f;
  float y = 0.0f;
};
Point switch_knob_centre(float track_x, float track_y, float v);

}  // namespace kestrano
