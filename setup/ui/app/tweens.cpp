/*
 * Computes animated values from a start time, a duration and an easing curve, with no stored
 * progress. tween_to() records a movement, and tween_value() turns the elapsed time into a
 * fraction, bends it through the easing and interpolates between the two ends. tween_for() keeps
 * such movements in a map, which any_tween_running() scans for unfinished ones.
 */
#include "setup/ui/app/tweens.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace kestrano {
namespace {

std::chrono::nanoseconds elapsed_since(const Tween& tween, Instant now) {
  // Clamped so that the time fraction never goes negative.
  return now < tween.start ? std::chrono::nanoseconds{0} : now - tween.start;
}

// Whole seconds plus nanoseconds / 1e9, in single precision like the rest of the curve maths.
float seconds_f32(std::chrono::nanoseconds d) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
  const auto nanos = d - secs;
  return static_cast<float>(secs.count()) + static_cast<float>(nanos.count()) / 1e9f;
}

struct Cubic {
  float a, b, c;

  // A coordinate of the bezier through (0, 0), p1, p2, (1, 1).
  static Cubic through(float p1, float p2) {
    // The choice of a makes a + b + c = 1, so at(1) is 1. For p1 = p2 = 0.25: c = 0.75, b = -0.75,
    // a = 1.
    const float c = 3.0f * p1;
    const float b = 3.0f * (p2 - p1) - c;
    const float a = 1.0f - c - b;
    return {a, b, c};
  }
  float at(float s) const { return ((a * s + b) * s + c) * s; }
  float slope(float s) const { return (3.0f * a * s + 2.0f * b) * s + c; }
};

// The curve is given by a parameter s, not by time, so this solves x(s) = t first and then returns
// y(s).
float bezier_progress(const Easing& e, float t) {
  if (t == 0.0f || t == 1.0f) return t;
  const Cubic x = Cubic::through(e.x1, e.x2);
  const Cubic y = Cubic::through(e.y1, e.y2);

  // Newton from s = t converges in a few steps on these gentle curves; bisection is the fallback
  // for where the slope is flat or a step overshoots.
  float s = t;
  float err = x.at(s) - t;
  for (int i = 0; i < 8; ++i) {
    if (std::fabs(err) < 1e-5f) break;
    const float d = x.slope(s);
    if (std::fabs(d) < 1e-6f) break;
    s = std::clamp(s - err / d, 0.0f, 1.0f);
    err = x.at(s) - t;
  }
  // Looser than Newton's own 1e-5 target, so a near miss is kept.
  if (std::fabs(err) > 1e-4f) {
    float lo = 0.0f;
    float hi = 1.0f;
    // Relies on x rising with s, as it does for x1 and x2 within 0 to 1; 24 halvings use up float
    // precision.
    for (int i = 0; i < 24; ++i) {
      const float mid = (lo + hi) * 0.5f;
      if (t > x.at(mid)) {
        lo = mid;
      } else {
        hi = mid;
      }
      s = mid;
    }
  }
  return y.at(s);
}

}  // namespace

Tween tween_at_rest(float value, Instant now) {
  return Tween{now, std::chrono::nanoseconds{0}, value, value, EASE};
}

float tween_value(const Tween& tween, Instant now) {
  // Also keeps the division below from dividing by zero.
  if (tween.duration <= std::chrono::nanoseconds{0}) return tween.to;
  const float t = seconds_f32(elapsed_since(tween, now)) / seconds_f32(tween.duration);
  if (t >= 1.0f) return tween.to;
  float e = 0.0f;
  if (tween.easing.kind == EASING_OUT_CUBIC) {
    // At t = 0.5, u is 0.5 and e = 1 - 0.125 = 0.875.
    const float u = 1.0f - t;
    e = 1.0f - u * u * u;
  } else {
    e = bezier_progress(tween.easing, t);
  }
  return tween.from + (tween.to - tween.from) * e;
}

bool tween_running(const Tween& tween, Instant now) {
  return tween.duration > std::chrono::nanoseconds{0} && elapsed_since(tween, now) < tween.duration;
}

void tween_to(Tween& tween, float target, Instant now, std::chrono::nanoseconds duration, Easing easing) {
  // Compares with the old target, not the present value; a new duration or easing is ignored too.
  if (std::fabs(target - tween.to) < FLT_EPSILON) return;
  // Must come first, since tween_value reads the fields overwritten below.
  tween.from = tween_value(tween, now);
  tween.to = target;
  tween.start = now;
  tween.duration = duration;
  tween.easing = easing;
}

Tween& tween_for(TweenMap& map, std::uint8_t screen, std::uint64_t index, float initial, Instant now) {
  // Rehashing an unordered_map doesn't move its elements, so references handed out earlier survive
  // insertions.
  auto [it, inserted] = map.try_emplace(TweenKey{screen, index});
  if (inserted) it->second = tween_at_rest(initial, now);
  return it->second;
}

bool any_tween_running(const TweenMap& highlight, const TweenMap& scale, Instant now) {
  const auto running = [now](const auto& entry) { return tween_running(entry.second, now); };
  return std::any_of(highlight.begin(), highlight.end(), running) ||
         std::any_of(scale.begin(), scale.end(), running);
}

}  // namespace kestrano
