#pragma once
// The whole state of the interface, owned by the main thread for the whole run. A job gets copies
// of what it needs and shares only its JobProgress and CancelFlag with the `job` field.
//
// The window, its framebuffer surface, the background layers and the button face cache are added
// by the window and drawing code that defines them.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "setup/linux/layout.hpp"
#include "setup/ui/app/input.hpp"
#include "setup/ui/app/job_start.hpp"
#include "setup/ui/app/palette.hpp"
#include "setup/ui/app/screens.hpp"
#include "setup/ui/app/tweens.hpp"
#include "setup/ui/draw/canvas.hpp"
#include "setup/ui/text/text.hpp"

namespace kestrano {

// The job of this run, fixed by the command line.
enum class SetupMode : std::uint8_t {
  Install = 0,
  Uninstall = 1,
};

// Logical pixels; (-1, -1) while the pointer is outside the window.
struct PointerPosition {
  float x = -1.0f;
  float y = -1.0f;
};

struct App {
  std::optional<HitTarget> hover;    // under the pointer
  std::optional<HitTarget> pressed;  // where the left button went down; none when no press is pending
  TextContext text;
  std::string installed_version;  // of the last successful job; "" after an uninstall
  InstallLayout layout;
  std::string error_title;
  std::string error_body;
  Canvas canvas;
  Tween screen_tween;
  std::array<Tween, 2> switch_tweens;  // one per entry of `options`: 0 off, 1 on
  Tween minimise_hover;
  Tween close_hover;
  Tween option_hover;
  Instant started_at;
  Instant last_frame;
  Palette palette;
  TweenMap highlight_tweens;
  TweenMap scale_tweens;
  std::optional<RunningJob> job;
  float scale = 1.0f;                       // device pixels per logical pixel
  float displayed_progress = 0.0f;          // 0..1
  std::array<bool, 2> options{true, true};  // [0] desktop shortcut, [1] open Kestrano at the end
  bool reduce_motion = false;
  SetupMode mode = SetupMode::Install;
  bool retry_offered = false;
  bool close_requested = false;
  Screen screen = Screen::welcome;
  std::optional<Screen> previous_screen;
  std::optional<Instant> next_wake;
  std::uint64_t token_serial = 0;  // meaningful only while an activation token is awaited
  std::optional<Instant> close_deadline;
  PointerPosition pointer;
  std::int32_t exit_code = 0;
  bool pointer_cursor = false;  // the hand cursor is shown
};

// A fresh state with every initial value: the first screen of `mode`, both options on, every
// tween at rest (the screen and switch tweens at 1, the hover tweens at 0) since `now`, which is
// also `started_at` and `last_frame`, the install error title in the current language, and a
// 1 x 1 transparent canvas at scale 1.
[[nodiscard]] App make_app(SetupMode mode, TextContext text, InstallLayout layout, Palette palette,
                           bool reduce_motion, Instant now);

}  // namespace kestrano
