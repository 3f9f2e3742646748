// Timings of the text work of one window frame, at scale 1 and 2: shaping the texts of a screen,
// and filling them with the outline cache cold (every glyph outlined first, as on the first frame),
// warm (every glyph filled, as while the texts move), and as a steady frame that repeats the last
// one's texts over the same background (the earlier fills' results are copied). The canvas is
// reset to its background before each run; that copy is part of the figures. A frame has 15 ms.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench/timing.hpp"
#include "setup/ui/text/text.hpp"

namespace {

using namespace kestrano;

using bench::time_ms;

struct Line {
  std::uint8_t font;
  float size;
  float spacing;
  std::string text;
};

// About what the welcome screen and its header show, in Russian (the longer texts).
const std::vector<Line> kScreen = {
    {kFontExtraBold, 30, -1.2f, "Kestrano"},
    {kFontBold, 24, -0.4f, "Установка Kestrano"},
    {kFontRegular, 15, 0, "Последняя версия — только для вас и без прав"},
    {kFontRegular, 15, 0, "администратора. Kestrano обновляется сам."},
    {kFontMedium, 14.5f, 0, "Значок на рабочем столе"},
    {kFontRegular, 12.5f, 0, "Kestrano будет не только в списке приложений"},
    {kFontSemiBold, 14, -0.07f, "Установить"},
};

std::vector<ShapedText> shape_screen(const TextContext& text) {
  std::vector<ShapedText> shaped;
  for (const Line& line : kScreen)
    shaped.push_back(shape_text(text, line.font, line.text, line.size, line.spacing));
  return shaped;
}

void draw_screen_texts(const TextContext& text, Canvas& canvas, const std::vector<ShapedText>& shaped) {
  float top = 40;
  for (const ShapedText& line : shaped) {
    draw_text(text, canvas, line, Rgba{0.1f, 0.1f, 0.1f, 1}, Zoom{}, 104, top);
    top += 40;
  }
}

}  // namespace

int main() {
  std::printf("%-52s %10s\n", "operation", "time");
  std::printf("%-52s %8.3f ms\n", "load the five built-in fonts",
              time_ms([] { (void)load_embedded_fonts(); }));

  const TextContext text = load_embedded_fonts();
  std::printf("%-52s %8.3f ms\n", "shape the texts of a screen (7 lines)",
              time_ms([&] { (void)shape_screen(text); }));

  const std::vector<ShapedText> shaped = shape_screen(text);
  std::printf("\n%-52s %10s %10s\n", "fill the texts of a screen", "scale 1", "scale 2");
  enum class Start { Cold, Warm, Repeat };
  const auto row = [&](const char* name, Start start) {
    double figures[2];
    for (int i = 0; i < 2; ++i) {
      const float scale = i == 0 ? 1.0f : 2.0f;
      const Canvas blank = Canvas::make(static_cast<std::uint32_t>(600 * scale),
                                        static_cast<std::uint32_t>(470 * scale), scale);
      Canvas canvas = blank;
      figures[i] = time_ms([&] {
        // Every fill done anew unless the frame repeats the last one.
        if (start != Start::Repeat) text.glyph_cache->fills.clear();
        if (start == Start::Cold) text.glyph_cache->entries.clear();
        // A frame starts from its background, as the window's frames do.
        std::copy(blank.pixels.begin(), blank.pixels.end(), canvas.pixels.begin());
        draw_screen_texts(text, canvas, shaped);
      });
    }
    std::printf("%-52s %8.3f ms %7.3f ms\n", name, figures[0], figures[1]);
  };
  row("  outline cache cold (first frame)", Start::Cold);
  row("  outline cache warm, every glyph filled", Start::Warm);
  row("  the same texts over the same background again", Start::Repeat);
  std::printf("\nglyphs outlined and kept: %zu\n", text.glyph_cache->entries.size());
  return 0;
}
