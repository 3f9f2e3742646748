#pragma once
// One frame of the window, drawn into the App's canvas: the smoothing of the progress value, the
// intro of the first 1.25 s, the screen transition and the title bar, over the cached layers.
//
// The window's part of a frame stays with the window code: before draw_frame it returns early
// when there is no window, no surface or a zero-sized one and resizes the surface (skipping the
// frame on failure); after it, it copies the canvas into the framebuffer and presents it.
//
// Thread: UI thread only. Units: logical pixels of the 600 x 470 window unless device pixels are
// named.
#include <cstdint>

#include "setup/ui/app/layers.hpp"
#include "setup/ui/app/screen_drawing.hpp"
#include "setup/ui/app/tweens.hpp"
#include "setup/ui/draw/canvas.hpp"

namespace kestrano {

struct App;

// How long the intro plays after the window appears, in seconds.
inline constexpr float kIntroSeconds = 1.25f;

// A critically damped step from 0 to 1: 1 - (1 + w t) e^(-w t), with w = 2 pi / period. Before
// and at t = 0 it is 0.
float spring_ease(float t, float w);

// Where the displayed progress heads for a job in `phase` with counters done of total.
float progress_target(std::uint8_t phase, std::uint64_t done, std::uint64_t total);

// Moves displayed_progress towards the running job's target by the time since the last frame
// (time constant 0.12 s) and makes now the last frame. Without a job the value stays.
void smooth_progress(App& app, Instant now);

// A title-bar icon coordinate snapped to the centre of the device pixel it falls in.
float snap_to_pixel_centre(float logical, float scale);

// Every animated value of the intro at t seconds since the window appeared.
struct IntroPose {
  float header_blur = 0.0f;  // blur radius, device pixels
  float header_zoom = 1.0f;
  float header_opacity = 0.0f;
  float divider_half_length = 0.0f;
  float divider_opacity = 0.0f;
  float card_offset = 0.0f;  // downwards, device pixels
  float card_blur = 0.0f;    // device pixels
  float card_zoom = 1.0f;
  float card_opacity = 0.0f;
  Reveal reveal;
};
IntroPose intro_pose(float t, float scale);

// Whether a screen transition shows at now: a previous screen exists and the screen tween moves.
bool transition_running(const App& app, Instant now);

// The minimise and close buttons at the top right, over everything else.
void draw_title_bar(const App& app, Canvas& canvas, Instant now);

// Draws one complete frame into app.canvas (rebuilding the layers when the scale changed and
// rendering missing faces first).
void draw_frame(App& app, BackgroundLayers& layers, ButtonFaceCache& faces, Instant now);

// The window's first frame, the same pixels as draw_frame's: at the intro's very start (now not
// after app.started_at) every layer and face is still fully transparent, so the frame is drawn
// without building them, and the window can show it before they are made. At any other moment,
// or with a transition running, it is draw_frame.
void draw_first_frame(App& app, BackgroundLayers& layers, ButtonFaceCache& faces, Instant now);

}  // namespace kestrano
