#pragma once
// Whole window frames rendered without a window: every screen in a chosen state, the intro at a
// chosen time and a screen transition held at a chosen point, for a theme and a scale. The
// language is the process's current one.
#include <cairo.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "setup/ui/app/app.hpp"
#include "setup/ui/app/frame.hpp"
#include "setup/ui/app/layers.hpp"
#include "setup/ui/app/palette.hpp"
#include "setup/ui/app/texts.hpp"
#include "setup/ui/draw/cairo_handles.hpp"
#include "tests/setup/ui/app/app_fixture.hpp"
#include "update/job.hpp"

namespace kestrano::testing {

struct Scene {
  std::string name;  // part of the file name
  SetupMode mode = SetupMode::Install;
  Screen screen = Screen::welcome;
  std::optional<JobPhase> phase;  // a running job in this phase
  bool retry = false;
  float intro_at = -1.0f;       // seconds since the window appeared; below 0: after the intro
  float transition_at = -1.0f;  // screen tween value of a transition from `from`; below 0: none
  Screen from = Screen::welcome;
  bool hovered = false;  // the primary button, the option row and the close button under the pointer
  bool reduce_motion = false;
};

// Every screen in every state it can show.
inline std::vector<Scene> every_screen() {
  std::vector<Scene> scenes = {
      {.name = "welcome"},
      {.name = "welcome-hover", .hovered = true},
      {.name = "uninstall-confirm", .mode = SetupMode::Uninstall, .screen = Screen::uninstall_confirm},
      {.name = "running-install", .screen = Screen::app_running},
      {.name = "running-uninstall", .mode = SetupMode::Uninstall, .screen = Screen::app_running},
      {.name = "done-install", .screen = Screen::done},
      {.name = "done-uninstall", .mode = SetupMode::Uninstall, .screen = Screen::done},
      {.name = "error-retry", .screen = Screen::error, .retry = true},
      {.name = "error-close", .screen = Screen::error},
      {.name = "error-uninstall", .mode = SetupMode::Uninstall, .screen = Screen::error},
  };
  const std::pair<const char*, JobPhase> install_phases[] = {{"checking", JobPhase::Checking},
                                                             {"downloading", JobPhase::Downloading},
                                                             {"unpacking", JobPhase::Unpacking},
                                                             {"closing", JobPhase::Closing},
                                                             {"finishing", JobPhase::Finishing}};
  for (const auto& [name, phase] : install_phases) {
    scenes.push_back({.name = std::string("progress-") + name, .screen = Screen::progress, .phase = phase});
  }
  const std::pair<const char*, JobPhase> uninstall_phases[] = {
      {"checking", JobPhase::Checking}, {"removing", JobPhase::Removing}, {"finishing", JobPhase::Finishing}};
  for (const auto& [name, phase] : uninstall_phases) {
    scenes.push_back({.name = std::string("progress-uninstall-") + name,
                      .mode = SetupMode::Uninstall,
                      .screen = Screen::progress,
                      .phase = phase});
  }
  return scenes;
}

inline std::vector<Scene> intro_and_transition() {
  return {
      {.name = "intro-0.1", .intro_at = 0.1f},
      {.name = "intro-0.4", .intro_at = 0.4f},
      {.name = "intro-0.8", .intro_at = 0.8f},
      {.name = "intro-reduced-0.12", .intro_at = 0.12f, .reduce_motion = true},
      {.name = "transition-0.25",
       .screen = Screen::progress,
       .phase = JobPhase::Checking,
       .transition_at = 0.25f,
       .from = Screen::welcome},
  };
}

// One App per theme and scale, kept with its layers and faces across the scenes drawn with it.
class FrameRig {
 public:
  FrameRig(Theme theme, float scale) : theme_(theme), scale_(scale) {}

  // The frame of `scene`; the canvas is round(600 s) x round(470 s).
  const Canvas& render(const Scene& scene) {
    const Instant shown = std::chrono::steady_clock::now();
    if (!app_ || app_->mode != scene.mode) {
      app_ = std::make_unique<App>(make_test_app(scene.mode, temp_.path(), shown));
      app_->palette = make_palette(theme_);
      app_->scale = scale_;
      app_->canvas = Canvas::make(static_cast<std::uint32_t>(std::lround(600.0 * scale_)),
                                  static_cast<std::uint32_t>(std::lround(470.0 * scale_)), scale_);
    }
    App& app = *app_;
    app.started_at = shown;
    const Instant now = shown + seconds(scene.intro_at >= 0.0f ? scene.intro_at : 2.0f);
    app.last_frame = now;
    app.screen = scene.screen;
    app.previous_screen.reset();
    app.screen_tween = tween_at_rest(1.0f, shown);
    app.retry_offered = scene.retry;
    app.reduce_motion = scene.reduce_motion;
    app.installed_version = "1.4.2";
    app.error_title = std::string(tr(scene.retry ? "error.offline_title" : "error.install_title"));
    app.error_body = scene.retry ? std::string(tr("error.offline_body"))
                                 : tr_args("error.io", {{"detail", "No space left on device (os error 28)"}});
    app.job.reset();
    app.displayed_progress = 0.0f;
    if (scene.phase) {
      auto progress = record_job_at(app, *scene.phase);
      if (*scene.phase == JobPhase::Downloading) {
        progress->done = 23'500'000;
        progress->total = 61'000'000;
        publish_release_version(*progress, "1.4.2");
      } else if (*scene.phase == JobPhase::Removing) {
        progress->done = 310;
        progress->total = 1000;
      }
      app.displayed_progress =
          progress_target(static_cast<std::uint8_t>(*scene.phase), progress->done, progress->total);
    }
    if (scene.transition_at >= 0.0f) {
      // Held at one value while it "runs", so the picture does not depend on the clock.
      app.previous_screen = scene.from;
      app.screen_tween =
          Tween{now, std::chrono::milliseconds(400), scene.transition_at, scene.transition_at, EASE_SCREEN};
    }
    const float hover = scene.hovered ? 1.0f : 0.0f;
    app.highlight_tweens.clear();
    app.scale_tweens.clear();
    if (scene.hovered) {
      tween_for(app.highlight_tweens, static_cast<std::uint8_t>(scene.screen), 1, 1.0f, now);
      tween_for(app.scale_tweens, static_cast<std::uint8_t>(scene.screen), 1, 1.045f, now);
    }
    app.option_hover = tween_at_rest(hover, now);
    app.close_hover = tween_at_rest(hover, now);
    draw_frame(app, layers_, faces_, now);
    return app.canvas;
  }

  BackgroundLayers& layers() { return layers_; }
  ButtonFaceCache& faces() { return faces_; }

 private:
  static std::chrono::nanoseconds seconds(float s) {
    return std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(double{s} * 1e9)));
  }

  Theme theme_;
  float scale_;
  test::TempDir temp_;
  std::unique_ptr<App> app_;
  BackgroundLayers layers_;
  ButtonFaceCache faces_;
};

inline const char* theme_name(Theme theme) { return theme == Theme::Dark ? "dark" : "light"; }

inline std::string scale_name(float scale) {
  char text[16];
  std::snprintf(text, sizeof text, "%g", scale);
  return text;
}

// <scene>-<theme>-<language>-s<scale>.png
inline std::string frame_file_name(const Scene& scene, Theme theme, float scale) {
  return scene.name + "-" + theme_name(theme) + "-" + std::string(current_language()) + "-s" +
         scale_name(scale) + ".png";
}

inline bool write_png(Canvas canvas, const std::string& path) {
  const CairoSurfacePtr surface = surface_for(canvas);
  return surface && cairo_surface_write_to_png(surface.get(), path.c_str()) == CAIRO_STATUS_SUCCESS;
}

// A PNG read back into a canvas of scale 1; none when it cannot be read.
inline std::optional<Canvas> read_png(const std::string& path) {
  const CairoSurfacePtr surface(cairo_image_surface_create_from_png(path.c_str()));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
  // cairo writes an opaque image without its alpha channel and reads it back as RGB24.
  const cairo_format_t format = cairo_image_surface_get_format(surface.get());
  if (format != CAIRO_FORMAT_ARGB32 && format != CAIRO_FORMAT_RGB24) return std::nullopt;
  cairo_surface_flush(surface.get());
  const int width = cairo_image_surface_get_width(surface.get());
  const int height = cairo_image_surface_get_height(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  const unsigned char* data = cairo_image_surface_get_data(surface.get());
  Canvas canvas = Canvas::make(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), 1.0f);
  for (int y = 0; y < height; ++y) {
    std::memcpy(&canvas.at(0, static_cast<std::uint32_t>(y)), data + std::size_t(y) * stride,
                std::size_t(width) * 4);
  }
  if (format == CAIRO_FORMAT_RGB24) {
    for (Pixel& p : canvas.pixels) p |= 0xFF000000u;
  }
  return canvas;
}

}  // namespace kestrano::testing
