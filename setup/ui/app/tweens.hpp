#pragma once
// Animated values: a Tween moves from one number to another over a duration along an easing
// curve and is evaluated on demand against the monotonic clock; there is no animation timer.
//
// Thread: main thread only. Time: every event reads the clock once and passes that one Instant to
// every tween it starts or evaluates, so all values of one frame agree.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <unordered_map>

namespace kestrano {

using Instant = std::chrono::steady_clock::time_point;

struct Easing {
  std::uint32_t kind = 0;  // 1: ease-out cubic; any other value: cubic-bezier
  float x1 = 0.0f;         // the bezier control points; not read for kind 1
  float y1 = 0.0f;
  float x2 = 0.0f;
  float y2 = 0.0f;
};

inline constexpr std::uint32_t EASING_BEZIER = 0;
inline constexpr std::uint32_t EASING_OUT_CUBIC = 1;

inline constexpr Easing EASE{EASING_BEZIER, 0.25f, 0.1f, 0.25f, 1.0f};
// Overshoots past the target (to about 1.066 of the way) before settling.
inline constexpr Easing EASE_BACK{EASING_BEZIER, 0.34f, 1.45f, 0.64f, 1.0f};
inline constexpr Easing EASE_SCREEN{EASING_BEZIER, 0.23f, 1.0f, 0.32f, 1.0f};
inline constexpr Easing EASE_OUT_CUBIC{EASING_OUT_CUBIC, 0.0f, 0.0f, 0.0f, 0.0f};

struct Tween {
  Instant start;                         // when the movement began
  std::chrono::nanoseconds duration{0};  // zero (or less) means at rest
  float from = 0.0f;
  float to = 0.0f;
  Easing easing = EASE;
};

// A tween resting at `value` since `now`.
Tween tween_at_rest(float value, Instant now);

// The value at `now`: `to` when at rest or finished; `from` at or before `start`.
float tween_value(const Tween& tween, Instant now);

// Whether the tween still moves at `now` (a clock reading before `start` counts as moving).
bool tween_running(const Tween& tween, Instant now);

// Retargets in place, continuing from the present value without a jump. A target equal (within
// float epsilon) to the current one changes nothing, so repeated calls don't restart the timing.
void tween_to(Tween& tween, float target, Instant now, std::chrono::nanoseconds duration, Easing easing);

// Per-button tweens are keyed by the screen's 8-bit id and the button's index in it.
struct TweenKey {
  std::uint8_t screen = 0;
  std::uint64_t index = 0;
  bool operator==(const TweenKey&) const = default;
};

struct TweenKeyHash {
  std::size_t operator()(const TweenKey& key) const noexcept {
    return std::hash<std::uint64_t>{}(key.index * 0x9E3779B97F4A7C15ull ^ key.screen);
  }
};

using TweenMap = std::unordered_map<TweenKey, Tween, TweenKeyHash>;

// The entry for (screen, index), created at rest at `initial` (since `now`) when missing; an
// existing entry is returned unchanged. The reference stays valid: entries are never removed.
Tween& tween_for(TweenMap& map, std::uint8_t screen, std::uint64_t index, float initial, Instant now);

// Whether any entry of either map is running at `now`.
bool any_tween_running(const TweenMap& highlight, const TweenMap& scale, Instant now);

}  // namespace kestrano
