/*
 * Pins down how a tween's value moves between two numbers over time, with instants handed in as
 * arguments so that no test waits or reads a clock. Tweens are built directly or through
 * tween_for, sampled with tween_value and tween_running, and redirected with tween_to, which
 * changes the tween in place. Curve values are compared with a separate double-precision solver,
 * while the ends of a run are compared exactly. The last tests cover the map that keeps one tween
 * per pair of numbers and the question whether anything in two such maps still moves.
 */
#include "setup/ui/app/tweens.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

namespace kestrano {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// An hour past the clock's zero, so the tests can also ask about instants shortly before the
// start.
const Instant T0 = Instant{} + std::chrono::hours(1);

Tween moving(float from, float to, std::chrono::nanoseconds duration, Easing easing) {
  return Tween{T0, duration, from, to, easing};
}

// The curve's y at x = t, solved in double precision by plain bisection (x is monotonic for
// every curve used here), as an independent reference for the single-precision solver.
double reference_bezier(const Easing& e, double t) {
  // One coordinate of the curve at parameter s. The end points are 0 and 1, so the first Bernstein
  // term drops out and the last is plain s cubed.
  const auto coord = [](double p1, double p2, double s) {
    const double u = 1.0 - s;
    return 3.0 * u * u * s * p1 + 3.0 * u * s * s * p2 + s * s * s;
  };
  double lo = 0.0;
  double hi = 1.0;
  // Each round halves the bracket around the wanted s; after 80 rounds it is narrower than a
  // double can resolve near 1, so the remaining error comes from rounding alone.
  for (int i = 0; i < 80; ++i) {
    const double mid = (lo + hi) / 2.0;
    (coord(e.x1, e.x2, mid) < t ? lo : hi) = mid;
  }
  return coord(e.y1, e.y2, (lo + hi) / 2.0);
}

TEST(TweenValueTest, KnownPointsOfTheEasings) {
  struct Case {
    const char* name;
    Easing easing;
    std::chrono::nanoseconds at;
    float expected;
    float tolerance;
  };
  // The runs last 400 ms, so 200 ms is t = 0.5 and 100 ms is t = 0.25. The cubic gives 1 - 0.5^3 =
  // 0.875, which binary floating point holds exactly, hence its zero tolerance.
  const std::vector<Case> cases = {
      {"EASE at half", EASE, milliseconds(200), 0.802f, 5e-4f},
      {"EASE_OUT_CUBIC at half", EASE_OUT_CUBIC, milliseconds(200), 0.875f, 0.0f},
      {"EASE_SCREEN at a quarter", EASE_SCREEN, milliseconds(100), 0.775f, 5e-4f},
  };
  for (const Case& c : cases) {
    const Tween tween = moving(0.0f, 1.0f, milliseconds(400), c.easing);
    EXPECT_NEAR(tween_value(tween, T0 + c.at), c.expected, c.tolerance) << c.name;
  }
}

TEST(TweenValueTest, SolverFollowsTheCurveEverywhere) {
  struct Case {
    const char* name;
    Easing easing;
  };
  const std::vector<Case> cases = {
      {"EASE", EASE},
      {"EASE_BACK", EASE_BACK},
      {"EASE_SCREEN", EASE_SCREEN},
      // A curve whose slope vanishes mid-way, where Newton alone does not settle.
      {"flat middle", Easing{EASING_BEZIER, 1.0f, 0.0f, 0.0f, 1.0f}},
      // Unknown kinds are evaluated as cubic-bezier.
      {"unknown kind", Easing{7, 0.25f, 0.1f, 0.25f, 1.0f}},
  };
  const std::chrono::nanoseconds duration = milliseconds(1000);
  for (const Case& c : cases) {
    // Samples t from 0.001 to 0.995; both ends are left out here.
    for (int step = 1; step < 1000; step += 7) {
      const Tween tween = moving(0.0f, 1.0f, duration, c.easing);
      const float value = tween_value(tween, T0 + milliseconds(step));
      EXPECT_NEAR(value, reference_bezier(c.easing, step / 1000.0), 2e-4) << c.name << " " << step;
    }
  }
}

// The expected value is 2 + 2 * (1 - (1 - t)^3); at step 500 that is 2 + 2 * 0.875 = 3.75.
TEST(TweenValueTest, EaseOutCubicOverTheWholeRun) {
  const Tween tween = moving(2.0f, 4.0f, milliseconds(1000), EASE_OUT_CUBIC);
  for (int step = 0; step < 1000; step += 50) {
    const double t = step / 1000.0;
    EXPECT_NEAR(tween_value(tween, T0 + milliseconds(step)), 2.0 + 2.0 * (1 - std::pow(1 - t, 3)), 1e-5)
        << step;
  }
}

// The comparisons are exact because from + (to - from) * 1 in float need not give back the target,
// so the ends must be returned as they are.
TEST(TweenValueTest, RestBeforeAndAfterTheMovement) {
  const std::chrono::nanoseconds duration = milliseconds(350);
  for (const Easing& easing : {EASE, EASE_BACK, EASE_SCREEN, EASE_OUT_CUBIC}) {
    const Tween tween = moving(0.3f, 0.7f, duration, easing);
    // From the end instant on the value is the target exactly and the tween has stopped.
    EXPECT_EQ(tween_value(tween, T0 + duration), 0.7f);
    EXPECT_EQ(tween_value(tween, T0 + duration + std::chrono::hours(5)), 0.7f);
    EXPECT_FALSE(tween_running(tween, T0 + duration));
    // The run is half open: the last nanosecond before start + duration still counts as running,
    // the end instant itself does not.
    EXPECT_TRUE(tween_running(tween, T0 + duration - nanoseconds(1)));
    // A clock reading before the start is the start itself, still running.
    EXPECT_EQ(tween_value(tween, T0 - milliseconds(10)), 0.3f);
    EXPECT_EQ(tween_value(tween, T0), 0.3f);
    EXPECT_TRUE(tween_running(tween, T0 - milliseconds(10)));
    EXPECT_TRUE(tween_running(tween, T0));
  }
}

// With no duration the target wins even before the start, where a tween with a positive duration
// would still give its from value. There is also no elapsed fraction to compute, as that would
// divide by zero.
TEST(TweenValueTest, ZeroDurationIsAtRestAtTheTarget) {
  const Tween tween = moving(0.0f, 5.0f, std::chrono::nanoseconds{0}, EASE);
  for (const Instant now : {T0 - milliseconds(1), T0, T0 + milliseconds(1)}) {
    EXPECT_EQ(tween_value(tween, now), 5.0f);
    EXPECT_FALSE(tween_running(tween, now));
  }
}

TEST(TweenValueTest, EaseBackOvershootsThenSettles) {
  const Tween tween = moving(1.0f, 1.045f, milliseconds(350), EASE_BACK);
  float peak = 0.0f;
  // The top of the overshoot falls somewhere inside the run, so every millisecond is sampled to
  // come close to it.
  for (int ms = 0; ms <= 350; ++ms) peak = std::max(peak, tween_value(tween, T0 + milliseconds(ms)));
  EXPECT_GT(peak, 1.045f);
  // Scaled back to a 0..1 movement, the peak is 1.066: about 1 + 0.045 * 1.066 = 1.048 in the
  // tween's own units.
  EXPECT_NEAR((peak - 1.0f) / 0.045f, 1.066f, 2e-3f);
  EXPECT_EQ(tween_value(tween, T0 + milliseconds(350)), 1.045f);
}

TEST(TweenToTest, RetargetingContinuesFromThePresentValue) {
  Tween tween = moving(0.0f, 1.0f, milliseconds(250), EASE);
  const Instant mid = T0 + milliseconds(100);
  // Must be read before tween_to, which overwrites the start, duration and easing this value
  // depends on.
  const float before = tween_value(tween, mid);

  tween_to(tween, 0.0f, mid, milliseconds(300), EASE_OUT_CUBIC);
  EXPECT_EQ(tween.start, mid);
  EXPECT_EQ(tween.duration, milliseconds(300));
  EXPECT_EQ(tween.from, before);
  EXPECT_EQ(tween.to, 0.0f);
  EXPECT_EQ(tween.easing.kind, EASING_OUT_CUBIC);
  EXPECT_EQ(tween_value(tween, mid), before);  // no jump
  // Halfway through the new run the cubic has covered 0.875 of the way, so about an eighth of the
  // old value is left.
  EXPECT_LT(tween_value(tween, mid + milliseconds(150)), before);
  EXPECT_TRUE(tween_running(tween, mid + milliseconds(299)));
  EXPECT_EQ(tween_value(tween, mid + milliseconds(300)), 0.0f);
}

// Asking again for the present target must not restart the run: start stays T0 instead of T0 + 100
// ms, and the duration stays 250 ms instead of 900 ms. Callers can therefore repeat a request
// without holding the movement back.
TEST(TweenToTest, SameTargetKeepsTheOldTiming) {
  const Tween original = moving(0.0f, 1.0f, milliseconds(250), EASE);
  for (const float target : {1.0f, 1.0f + FLT_EPSILON / 2, 1.0f - FLT_EPSILON / 4}) {
    Tween tween = original;
    tween_to(tween, target, T0 + milliseconds(100), milliseconds(900), EASE_BACK);
    EXPECT_EQ(tween.start, original.start);
    EXPECT_EQ(tween.duration, original.duration);
    EXPECT_EQ(tween.from, original.from);
    EXPECT_EQ(tween.to, original.to);
    EXPECT_EQ(tween.easing.x2, original.easing.x2);
  }
}

TEST(TweenToTest, StartsAResting) {
  Tween tween = tween_at_rest(1.0f, T0);
  tween_to(tween, 0.96f, T0 + milliseconds(5), milliseconds(120), EASE);
  EXPECT_EQ(tween_value(tween, T0 + milliseconds(5)), 1.0f);
  EXPECT_TRUE(tween_running(tween, T0 + milliseconds(64)));
  // The run begins at the instant given to tween_to, not at the one the resting tween was made
  // with: 5 + 120 = 125 ms.
  EXPECT_EQ(tween_value(tween, T0 + milliseconds(125)), 0.96f);
}

TEST(TweenForTest, CreatesAtRestAndThenReturnsTheSameEntry) {
  TweenMap map;
  Tween& created = tween_for(map, 2, 1, 1.0f, T0);
  EXPECT_EQ(tween_value(created, T0), 1.0f);
  EXPECT_FALSE(tween_running(created, T0));
  EXPECT_EQ(created.start, T0);
  EXPECT_EQ(created.easing.x1, EASE.x1);

  tween_to(created, 1.045f, T0, milliseconds(350), EASE_BACK);
  // The resting value 0 is used only when an entry is created; here the entry exists, so its
  // target stays 1.045.
  Tween& again = tween_for(map, 2, 1, 0.0f, T0 + milliseconds(10));
  EXPECT_EQ(&again, &created);
  EXPECT_EQ(again.to, 1.045f);

  // Another screen with the same index is another button.
  Tween& other = tween_for(map, 3, 1, 0.0f, T0);
  EXPECT_NE(&other, &created);
  EXPECT_EQ(tween_value(other, T0), 0.0f);
  EXPECT_EQ(map.size(), 2u);
}

TEST(AnyTweenRunningTest, LooksThroughBothMaps) {
  TweenMap highlight;
  TweenMap scale;
  EXPECT_FALSE(any_tween_running(highlight, scale, T0));

  tween_for(highlight, 0, 0, 0.0f, T0);
  tween_for(highlight, 0, 1, 0.0f, T0);
  EXPECT_FALSE(any_tween_running(highlight, scale, T0));

  tween_to(tween_for(scale, 0, 1, 1.0f, T0), 0.96f, T0, milliseconds(120), EASE);
  EXPECT_TRUE(any_tween_running(highlight, scale, T0 + milliseconds(119)));
  // The 120 ms run is over at exactly 120 ms, and entries at rest do not count as running.
  EXPECT_FALSE(any_tween_running(highlight, scale, T0 + milliseconds(120)));

  tween_to(tween_for(highlight, 0, 0, 0.0f, T0), 1.0f, T0, milliseconds(250), EASE);
  // At 200 ms the scale tween has ended, so only the highlight map can make this true.
  EXPECT_TRUE(any_tween_running(highlight, scale, T0 + milliseconds(200)));
}

}  // namespace
}  // namespace kestrano
