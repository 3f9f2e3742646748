#pragma once
// The six screens of the window as pure functions: a model (texts, buttons, option row) from the
// application state, and a layout (shaped texts and positions) from the model. Neither is stored:
// each frame, hit test and key press computes them afresh, so they always follow the state.
//
// Thread: main thread only. Units: logical pixels of the 600 x 470 window, origin top left, y down.
// All content lies in one column from x 104 to x 496.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "setup/ui/text/text.hpp"

namespace kestrano {

struct App;

// Any value outside 1..5 is shown as `welcome`.
enum class Screen : std::uint8_t {
  welcome = 0,
  uninstall_confirm = 1,
  app_running = 2,
  progress = 3,
  done = 4,
  error = 5,
};

// What a button does (carried out by perform_action).
enum class Action : std::uint8_t {
  install = 0,
  close_app_and_install = 1,
  uninstall = 2,
  close_app_and_uninstall = 3,
  cancel = 4,
  finish = 5,
  close = 6,
  retry = 7,
};

// How much a button stands out: the primary one is the main button of its screen.
enum class Emphasis : std::uint8_t { secondary, primary };

struct Button {
  std::string label;
  bool primary = false;  // Enter chooses the last button that is primary and enabled
  bool enabled = true;   // a disabled button is never hit nor chosen
  Action action = Action::close;

  bool operator==(const Button&) const = default;
};

inline Emphasis emphasis_of(const Button& button) {
  return button.primary ? Emphasis::primary : Emphasis::secondary;
}

struct OptionRow {
  std::string label;
  std::string note;        // the smaller line under the label
  std::uint8_t index = 0;  // entry of App::options: 0 desktop shortcut, 1 open Kestrano at the end

  bool operator==(const OptionRow&) const = default;
};

struct ScreenModel {
  std::string title;
  std::string body;
  std::vector<Button> buttons;  // left to right, at most two
  std::optional<OptionRow> option_row;
  bool show_progress = false;
};

struct Rect {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;

  // Half-open: the left and top edges are inside, the right and bottom ones are not.
  bool contains(float px, float py) const { return x <= px && px < x + width && y <= py && py < y + height; }
  bool operator==(const Rect&) const = default;
};

struct OptionRowLayout {
  ShapedText label;
  ShapedText note;
  Rect rect;  // the whole row
  float switch_x = 0;
  float switch_y = 0;  // top left of the switch
  float label_top = 0;
  float note_top = 0;
};

struct ProgressBarLayout {
  float x = 0;
  float y = 0;
  float width = 0;
};

struct ScreenLayout {
  ShapedText title;
  float title_top = 0;
  std::vector<ShapedText> body_lines;
  float body_top = 0;
  float line_step = 0;
  std::optional<OptionRowLayout> option_row;
  bool show_progress = false;
  ProgressBarLayout progress_bar;
  std::vector<Rect> button_rects;  // one per button, in the order of the model's buttons
};

inline constexpr float kContentLeft = 104.0f;
inline constexpr float kContentWidth = 392.0f;
inline constexpr float kTitleTop = 156.0f;
inline constexpr float kButtonTop = 362.0f;
inline constexpr float kButtonHeight = 40.0f;

// The model of `screen` in the state `app`: reads mode, the running job's progress (atomics, and
// the version text under its lock), installed_version, error_title, error_body, retry_offered.
[[nodiscard]] ScreenModel screen_model(const App& app, Screen screen);

// Shapes and places `model` with the app's fonts.
[[nodiscard]] ScreenLayout layout_screen(const App& app, const ScreenModel& model);
[[nodiscard]] ScreenLayout layout_screen(const TextContext& text, const ScreenModel& model);

// Greedy wrapping at ASCII spaces only: a line grows word by word while the shaped line (body
// font at 15 px) is no wider than `max_width`. A longer word stands alone and is never broken;
// spaces inside a line are kept; empty lines are never produced.
[[nodiscard]] std::vector<std::string> wrap_body(const TextContext& text, std::string_view body,
                                                 float max_width = kContentWidth);

// Places an option row at `y` whose label and note lines are `label_height` and `note_height`
// high: at least 56 high, the texts and the 26-high switch centred in it.
[[nodiscard]] OptionRowLayout place_option_row(ShapedText label, ShapedText note, float y, float label_height,
                                               float note_height);

}  // namespace kestrano
