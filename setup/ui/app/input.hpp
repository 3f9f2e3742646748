#pragma once
// Pointer, button and key input turned into hover and press animations and into the actions of
// the screens. Nothing here touches the window: operations that can end in a window change return
// the commands for the window code to carry out.
//
// Thread: main thread only. Positions are logical pixels; `now` is the one clock reading of the
// event being handled.
#include <cstdint>
#include <optional>
#include <vector>

#include "setup/ui/app/screens.hpp"
#include "setup/ui/app/tweens.hpp"

namespace kestrano {

struct App;

enum class HitKind : std::uint8_t {
  button = 0,
  option_row = 1,
  minimise = 2,
  close = 3,
};

// What lies under a point; "no target" is an empty optional. `index` means something only for
// buttons (the position in the screen's button list).
struct HitTarget {
  HitKind kind = HitKind::button;
  std::uint64_t index = 0;

  static HitTarget button(std::uint64_t i) { return {HitKind::button, i}; }
  static HitTarget option_row() { return {HitKind::option_row, 0}; }
  static HitTarget minimise() { return {HitKind::minimise, 0}; }
  static HitTarget close() { return {HitKind::close, 0}; }

  // Same kind and, for buttons only, the same index.
  bool operator==(const HitTarget& other) const {
    return kind == other.kind && (kind != HitKind::button || index == other.index);
  }
};

// Any value other than `minimise` is carried out as close.
enum class WindowCommand : std::uint8_t {
  minimise = 0,
  close = 1,
};

using WindowCommands = std::vector<WindowCommand>;

// Title bar: the top 32 rows; minimise from x 508, close from x 554 to the right edge.
inline constexpr float kTitleBarHeight = 32.0f;
inline constexpr float kMinimiseLeft = 508.0f;
inline constexpr float kCloseLeft = 554.0f;

inline constexpr std::uint32_t kKeyEnter = 13;
inline constexpr std::uint32_t kKeyEscape = 27;
inline constexpr std::uint32_t kKeySpace = 32;

// The target under (x, y) on the current screen. Disabled buttons are never hit.
[[nodiscard]] std::optional<HitTarget> hit_test(const App& app, float x, float y);

// Moves the hover to `target`, animating what it leaves and what it enters; staying on one target
// restarts nothing.
void set_hover(App& app, std::optional<HitTarget> target, Instant now);

// Left button down at (x, y): remembers the target; a button shrinks. Nothing fires yet.
void on_press(App& app, float x, float y, Instant now);

// Left button up at (x, y): fires the pressed target only when released on that same target.
[[nodiscard]] WindowCommands on_release(App& app, float x, float y, Instant now);

// Enter (13) performs the last primary enabled button, Escape (27) is the close wish, Space (32)
// flips the screen's option; other codes do nothing.
[[nodiscard]] WindowCommands on_key(App& app, std::uint32_t code, Instant now);

// Flips the option of the current screen's option row, if it has one.
void toggle_option(App& app, Instant now);

// Carries out a button's action.
[[nodiscard]] WindowCommands perform_action(App& app, Action action, Instant now);

// The close wish. With a job running it is only recorded (and an install that is still checking,
// downloading or unpacking is asked to cancel); the window closes when the job's result arrives.
// Without a job: [close].
[[nodiscard]] WindowCommands request_close(App& app);

}  // namespace kestrano
