// CPU time of the window's frames, as a fraction of the 15 ms frame period: steady frames of the
// welcome and progress screens, and every frame of the intro, at scale 1 and 2. The one-off
// rendering of the cached layers and button faces at a new scale is shown on its own line.
// Goals: a steady frame at most 0.1 of the period, the worst intro frame at most 0.5 (scale 2).
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "setup/linux/layout.hpp"
#include "setup/ui/app/app.hpp"
#include "setup/ui/app/frame.hpp"
#include "setup/ui/app/layers.hpp"
#include "setup/ui/app/palette.hpp"
#include "setup/ui/app/screen_drawing.hpp"
#include "setup/ui/app/screens.hpp"
#include "setup/ui/draw/blur.hpp"
#include "setup/ui/text/text.hpp"
#include "update/job.hpp"

namespace {

using namespace kestrano;
using namespace std::chrono_literals;

constexpr double kPeriodMs = 15.0;
constexpr auto kFrame = 15ms;

double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

struct Figures {
  double median = 0;
  double worst = 0;
};

Figures figures(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return Figures{ms[ms.size() / 2], ms.back()};
}

void print(const char* what, float scale, const Figures& f, std::size_t frames) {
  std::printf("%-24s scale %-4g median %6.3f ms (%.3f of the period)   worst %6.3f ms (%.3f)   %zu frames\n",
              what, static_cast<double>(scale), f.median, f.median / kPeriodMs, f.worst, f.worst / kPeriodMs,
              frames);
}

struct Rig {
  std::unique_ptr<App> app;
  BackgroundLayers layers;
  ButtonFaceCache faces;
};

Rig make_rig(Theme theme, float scale, Instant shown) {
  Rig rig;
  rig.app = std::make_unique<App>(make_app(SetupMode::Install, load_embedded_fonts(), build_install_layout(),
                                           make_palette(theme), false, shown));
  rig.app->scale = scale;
  rig.app->canvas = Canvas::make(static_cast<std::uint32_t>(std::lround(600.0 * scale)),
                                 static_cast<std::uint32_t>(std::lround(470.0 * scale)), scale);
  return rig;
}

double timed_frame(Rig& rig, Instant now) {
  const double start = thread_cpu_ms();
  draw_frame(*rig.app, rig.layers, rig.faces, now);
  return thread_cpu_ms() - start;
}

// Median CPU milliseconds of `work` over 200 runs.
template <class Work>
double median_ms(Work&& work) {
  std::vector<double> ms;
  for (int i = 0; i < 200; ++i) {
    const double start = thread_cpu_ms();
    work();
    ms.push_back(thread_cpu_ms() - start);
  }
  return figures(ms).median;
}

// Where a welcome frame's time goes, and the intro's largest single cost.
void breakdown(Rig& rig, Instant now) {
  App& app = *rig.app;
  const ScreenLayout layout = layout_screen(app, screen_model(app, Screen::welcome));
  const double body = median_ms(
      [&] { draw_screen(app, rig.faces, app.canvas, Screen::welcome, kFullyRevealed, now, 1.0f, 0.0f); });
  const double texts = median_ms([&] {
    const Rgba ink = app.palette.foreground;
    draw_text(app.text, app.canvas, layout.title, ink, Zoom{}, 104.0f, layout.title_top);
    for (const ShapedText& line : layout.body_lines)
      draw_text(app.text, app.canvas, line, ink, Zoom{}, 104.0f, 200.0f);
    draw_text(app.text, app.canvas, layout.option_row->label, ink, Zoom{}, 120.0f, 260.0f);
    draw_text(app.text, app.canvas, layout.option_row->note, ink, Zoom{}, 120.0f, 280.0f);
  });
  const double shaping = median_ms([&] { (void)layout_screen(app, screen_model(app, Screen::welcome)); });
  // Drawn again and again onto one canvas, the texts never meet the same pixels twice: these are
  // the figures with every glyph filled, as while the body moves.
  std::printf("  welcome body, every glyph filled, %.3f ms: its texts %.3f ms, model and layout %.3f ms\n",
              body, texts, shaping);
  const Image& card = rig.layers.card->image;
  const double full = median_ms([&] { (void)blurred_copy(card, 3.0f); });
  const double half = median_ms([&] { (void)blurred_copy(card, 24.0f); });
  std::printf("  card layer %u x %u blurred: radius 3 (full size) %.3f ms, radius 24 (half size) %.3f ms\n",
              card.width, card.height, full, half);
}

struct Worst {
  double steady = 0;  // the slower steady screen's median, in periods
  double intro = 0;   // the worst intro frame, in periods
};

Worst run(float scale) {
  const Instant shown = std::chrono::steady_clock::now();
  Rig rig = make_rig(Theme::Dark, scale, shown);

  // The first frame renders the layers and the faces of the welcome screen.
  Instant now = shown + 2s;
  std::printf("%-24s scale %-4g %6.1f ms, once per scale\n", "layers and faces", static_cast<double>(scale),
              timed_frame(rig, now));

  std::vector<double> ms;
  for (int i = 0; i < 400; ++i) ms.push_back(timed_frame(rig, now += kFrame));
  const Figures welcome = figures(ms);
  print("steady welcome", scale, welcome, ms.size());

  // Downloading: the counters move every frame, so the body is laid out anew each time.
  auto progress = std::make_shared<JobProgress>();
  progress->phase.store(static_cast<std::uint8_t>(JobPhase::Downloading));
  progress->total.store(61'000'000);
  publish_release_version(*progress, "1.4.2");
  rig.app->job = RunningJob{progress, std::make_shared<CancelFlag>(), JobWorker{}};
  rig.app->screen = Screen::progress;
  timed_frame(rig, now += kFrame);  // its Cancel face
  ms.clear();
  for (int i = 0; i < 400; ++i) {
    progress->done.store(static_cast<std::uint64_t>(i) * 150'000);
    ms.push_back(timed_frame(rig, now += kFrame));
  }
  const Figures progress_frames = figures(ms);
  print("steady progress", scale, progress_frames, ms.size());

  // The intro, frame by frame, three times over; the layers already exist. The frame after each
  // intro lets its blurred copies go.
  rig.app->job.reset();
  rig.app->screen = Screen::welcome;
  ms.clear();
  std::vector<double> after;
  std::size_t held = 0;
  for (int pass = 0; pass < 3; ++pass) {
    const Instant start = now + 1s;
    rig.app->started_at = start;
    for (auto t = 0ms; t < 1250ms; t += kFrame) {
      ms.push_back(timed_frame(rig, now = start + t));
      held = std::max(held, rig.layers.intro_blurs.bytes());
    }
    after.push_back(timed_frame(rig, now = start + 1250ms));
  }
  const Figures intro = figures(ms);
  print("intro", scale, intro, ms.size());
  print("first frame after it", scale, figures(after), after.size());
  std::printf("  the intro's blurred copies held at most %.1f MB\n", static_cast<double>(held) / 1e6);
  breakdown(rig, now);
  return Worst{std::max(welcome.median, progress_frames.median) / kPeriodMs, intro.worst / kPeriodMs};
}

const char* verdict(bool met) { return met ? "met" : "missed"; }

}  // namespace

int main() {
  std::printf("CPU time per frame of the setup window (frame period %.0f ms)\n", kPeriodMs);
  const Worst one = run(1.0f);
  const Worst two = run(2.0f);
  std::printf("goal: a steady frame at most 0.100 of the period: scale 1 %.3f (%s), scale 2 %.3f (%s)\n",
              one.steady, verdict(one.steady <= 0.1), two.steady, verdict(two.steady <= 0.1));
  std::printf("goal: the worst intro frame at scale 2 at most 0.500 of the period: %.3f (%s)\n", two.intro,
              verdict(two.intro <= 0.5));
  return 0;
}
