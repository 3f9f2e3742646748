#include "setup/ui/draw/blur.hpp"

#include <emmintrin.h>

#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "setup/ui/draw/primitives.hpp"

namespace kestrano {
namespace {

// round() with halves away from zero, saturating into the box radius type.
std::uint64_t box_radius(float r) {
  const float rounded = std::round(r);
  if (!(rounded > 0.0f)) return 0;
  if (rounded >= 1.8e19f) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(rounded);
}

bool fits(std::size_t size, std::uint32_t line_length, std::uint32_t line_count, std::size_t step,
          std::size_t line_step) {
  // The largest index touched, computed without overflow.
  const std::size_t max = std::numeric_limits<std::size_t>::max();
  const std::size_t along = line_length - 1;
  const std::size_t across = line_count - 1;
  if (step != 0 && along > max / step) return false;
  if (line_step != 0 && across > max / line_step) return false;
  const std::size_t a = along * step;
  const std::size_t b = across * line_step;
  if (a > max - b) return false;
  return a + b < size;
}

using Sums = std::array<std::uint32_t, 4>;

void add(Sums& sums, Pixel p) {
  sums[0] += pixel_r(p);
  sums[1] += pixel_g(p);
  sums[2] += pixel_b(p);
  sums[3] += pixel_a(p);
}

void subtract(Sums& sums, Pixel p) {
  sums[0] -= pixel_r(p);
  sums[1] -= pixel_g(p);
  sums[2] -= pixel_b(p);
  sums[3] -= pixel_a(p);
}

// The four channel sums of one pixel as the u32 lanes of a vector, in the pixel's byte order.
struct Lanes {
  explicit Lanes(float f) : f(_mm_set1_ps(f)) {}
  __m128 f;
  __m128 half = _mm_set1_ps(0.5f);
  __m128i zero = _mm_setzero_si128();

  __m128i widen(Pixel p) const {
    const __m128i bytes = _mm_cvtsi32_si128(static_cast<int>(p));
    return _mm_unpacklo_epi16(_mm_unpacklo_epi8(bytes, zero), zero);
  }
  // trunc(clamp(sum * f + 0.5, 0, 255)) in f32 per lane: the sums are never negative, and a
  // rounded value above 255 saturates in the packing.
  Pixel rounded(__m128i sums) const {
    const __m128 v = _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(sums), f), half);
    __m128i bytes = _mm_cvttps_epi32(v);
    bytes = _mm_packs_epi32(bytes, bytes);
    bytes = _mm_packus_epi16(bytes, bytes);
    return static_cast<Pixel>(_mm_cvtsi128_si32(bytes));
  }
};

// One line whose pixels are contiguous.
void pass_along_row(const Pixel* in, Pixel* out, std::uint32_t length, std::uint64_t k,
                    std::uint64_t first_window_end, const Lanes& lanes) {
  __m128i sums = _mm_setzero_si128();
  for (std::uint64_t n = 0; n <= first_window_end; ++n) sums = _mm_add_epi32(sums, lanes.widen(in[n]));
  for (std::uint32_t j = 0; j < length; ++j) {
    out[j] = lanes.rounded(sums);
    // j + k + 1 < length, written so that a huge k cannot overflow.
    if (k < std::uint64_t{length} - j - 1) sums = _mm_add_epi32(sums, lanes.widen(in[j + k + 1]));
    if (j >= k) sums = _mm_sub_epi32(sums, lanes.widen(in[j - k]));
  }
}

// `count` lines that lie side by side in memory (the columns of an image), pixel n of line m at
// n * step + m: every line keeps its own sums, and the lines advance together one row at a time,
// so the pass reads and writes whole rows.
void pass_across_columns(const Pixel* in, Pixel* out, std::uint32_t length, std::uint32_t count,
                         std::uint64_t k, std::uint64_t first_window_end, std::size_t step,
                         const Lanes& lanes) {
  // Four u32 sums a line, loaded and stored as one vector.
  std::vector<std::uint32_t> sums(std::size_t{count} * 4, 0);
  const auto sums_of = [&](std::uint32_t m) { return reinterpret_cast<__m128i*>(sums.data() + 4 * m); };
  const auto add_row = [&](const Pixel* row) {
    for (std::uint32_t m = 0; m < count; ++m)
      _mm_storeu_si128(sums_of(m), _mm_add_epi32(_mm_loadu_si128(sums_of(m)), lanes.widen(row[m])));
  };
  const auto subtract_row = [&](const Pixel* row) {
    for (std::uint32_t m = 0; m < count; ++m)
      _mm_storeu_si128(sums_of(m), _mm_sub_epi32(_mm_loadu_si128(sums_of(m)), lanes.widen(row[m])));
  };
  for (std::uint64_t n = 0; n <= first_window_end; ++n) add_row(in + n * step);
  for (std::uint32_t j = 0; j < length; ++j) {
    Pixel* target = out + std::size_t{j} * step;
    for (std::uint32_t m = 0; m < count; ++m) target[m] = lanes.rounded(_mm_loadu_si128(sums_of(m)));
    if (k < std::uint64_t{length} - j - 1) add_row(in + (j + k + 1) * step);
    if (j >= k) subtract_row(in + (j - k) * step);
  }
}

// For the usual radii a window's channel sums fit 16 bits, and the rounded average
// trunc(sum * f + 0.5) in f32 equals (sum + k) * multiplier >> (16 + shift) in integers for every
// sum the window can hold, which is checked here sum by sum. Two pixels' channels then share one
// vector.
struct ShortDivision {
  std::uint16_t add = 0;
  std::uint16_t multiplier = 0;
  int shift = 0;
};

std::optional<ShortDivision> short_division(std::uint64_t k, std::uint64_t window, float f) {
  const std::uint64_t largest = window * 255;
  if (largest + k >= (1u << 16)) return std::nullopt;
  const std::uint64_t divisor = 2 * k + 1;
  for (int shift = 0; shift < 16; ++shift) {
    const std::uint64_t multiplier = ((std::uint64_t{1} << (16 + shift)) + divisor - 1) / divisor;
    if (multiplier >= (1u << 16)) break;
    bool exact = true;
    for (std::uint64_t sum = 0; sum <= largest && exact; ++sum) {
      const std::uint64_t q = std::min<std::uint64_t>(((sum + k) * multiplier) >> (16 + shift), 255);
      exact = q == to_byte(static_cast<float>(sum) * f + 0.5f);
    }
    if (exact) {
      return ShortDivision{static_cast<std::uint16_t>(k), static_cast<std::uint16_t>(multiplier), shift};
    }
  }
  return std::nullopt;
}

struct ShortLanes {
  explicit ShortLanes(const ShortDivision& d)
      : add(_mm_set1_epi16(static_cast<short>(d.add))),
        multiplier(_mm_set1_epi16(static_cast<short>(d.multiplier))),
        shift(_mm_cvtsi32_si128(d.shift)) {}
  __m128i add;
  __m128i multiplier;
  __m128i shift;
  __m128i zero = _mm_setzero_si128();

  // The rounded averages of eight u16 sums (at most 256 each, which the packing keeps at 255).
  __m128i rounded(__m128i sums) const {
    return _mm_srl_epi16(_mm_mulhi_epu16(_mm_add_epi16(sums, add), multiplier), shift);
  }
};

// Two lines whose pixels are contiguous, side by side in the lanes of one vector: the first line's
// channels in the low four, the second's in the high four. in1 may equal in0 (and out1 out0).
void pass_two_rows(const Pixel* in0, const Pixel* in1, Pixel* out0, Pixel* out1, std::uint32_t length,
                   std::uint64_t k, std::uint64_t first_window_end, const ShortLanes& lanes) {
  const auto pair = [&](std::uint64_t n) {
    const __m128i both = _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(in0[n])),
                                            _mm_cvtsi32_si128(static_cast<int>(in1[n])));
    return _mm_unpacklo_epi8(both, lanes.zero);
  };
  __m128i sums = _mm_setzero_si128();
  for (std::uint64_t n = 0; n <= first_window_end; ++n) sums = _mm_add_epi16(sums, pair(n));
  for (std::uint32_t j = 0; j < length; ++j) {
    const __m128i rounded = lanes.rounded(sums);
    const __m128i bytes = _mm_packus_epi16(rounded, rounded);
    out0[j] = static_cast<Pixel>(_mm_cvtsi128_si32(bytes));
    out1[j] = static_cast<Pixel>(_mm_cvtsi128_si32(_mm_srli_si128(bytes, 4)));
    // j + k + 1 < length, written so that a huge k cannot overflow.
    if (k < std::uint64_t{length} - j - 1) sums = _mm_add_epi16(sums, pair(j + k + 1));
    if (j >= k) sums = _mm_sub_epi16(sums, pair(j - k));
  }
}

// One row step of the 16-bit column sums (four u16 a column): first writes the rounded sums to
// `target` when it is set, then adds the row `enter` and subtracts the row `leave` when they are set.
void advance_columns(std::uint16_t* sums, std::uint32_t count, Pixel* target, const Pixel* enter,
                     const Pixel* leave, const ShortLanes& lanes) {
  const auto at = [&](std::uint32_t m) { return reinterpret_cast<__m128i*>(sums + 4 * std::size_t{m}); };
  const __m128i zero = lanes.zero;
  std::uint32_t m = 0;
  for (; m + 4 <= count; m += 4) {
    __m128i low = _mm_loadu_si128(at(m));
    __m128i high = _mm_loadu_si128(at(m + 2));
    if (target != nullptr) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(target + m),
                       _mm_packus_epi16(lanes.rounded(low), lanes.rounded(high)));
    }
    if (enter != nullptr) {
      const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(enter + m));
      low = _mm_add_epi16(low, _mm_unpacklo_epi8(p, zero));
      high = _mm_add_epi16(high, _mm_unpackhi_epi8(p, zero));
    }
    if (leave != nullptr) {
      const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(leave + m));
      low = _mm_sub_epi16(low, _mm_unpacklo_epi8(p, zero));
      high = _mm_sub_epi16(high, _mm_unpackhi_epi8(p, zero));
    }
    _mm_storeu_si128(at(m), low);
    _mm_storeu_si128(at(m + 2), high);
  }
  for (; m < count; ++m) {
    __m128i one = _mm_loadl_epi64(at(m));
    if (target != nullptr) {
      const __m128i rounded = lanes.rounded(one);
      target[m] = static_cast<Pixel>(_mm_cvtsi128_si32(_mm_packus_epi16(rounded, rounded)));
    }
    if (enter != nullptr) {
      one = _mm_add_epi16(one, _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(enter[m])), zero));
    }
    if (leave != nullptr) {
      one = _mm_sub_epi16(one, _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(leave[m])), zero));
    }
    _mm_storel_epi64(at(m), one);
  }
}

// pass_across_columns with 16-bit sums, four pixels a vector step.
void pass_across_columns_short(const Pixel* in, Pixel* out, std::uint32_t length, std::uint32_t count,
                               std::uint64_t k, std::uint64_t first_window_end, std::size_t step,
                               const ShortLanes& lanes) {
  std::vector<std::uint16_t> sums(std::size_t{count} * 4, 0);
  for (std::uint64_t n = 0; n <= first_window_end; ++n)
    advance_columns(sums.data(), count, nullptr, in + n * step, nullptr, lanes);
  for (std::uint32_t j = 0; j < length; ++j) {
    const Pixel* enter = k < std::uint64_t{length} - j - 1 ? in + (j + k + 1) * step : nullptr;
    const Pixel* leave = j >= k ? in + (j - k) * step : nullptr;
    advance_columns(sums.data(), count, out + std::size_t{j} * step, enter, leave, lanes);
  }
}

std::uint64_t window_of(std::uint64_t k, std::uint32_t length) {
  const std::uint64_t end = std::min<std::uint64_t>(k, length - 1);
  return std::min<std::uint64_t>(2 * end + 1, length);
}

// A horizontal pass and the vertical pass after it, in one sweep down the image and in place:
// the horizontal pass's rows are made just before the vertical pass first needs them, into a ring
// of 2k + 3 rows, and the vertical pass writes row j only after every row it still has to read
// has been taken from the image. Each pass computes exactly what it computes on its own.
void fused_round(Image& image, std::uint64_t k, const ShortLanes& across, const ShortLanes& down,
                 std::vector<Pixel>& ring, std::vector<std::uint16_t>& sums) {
  const std::uint32_t width = image.width;
  const std::uint32_t height = image.height;
  const std::size_t slots = ring.size() / width;
  Pixel* pixels = image.pixels.data();
  const auto slot = [&](std::uint64_t row) { return ring.data() + (row % slots) * width; };
  const std::uint64_t first_across = std::min<std::uint64_t>(k, width - 1);
  std::uint64_t made = 0;  // rows of the horizontal pass made so far
  // Rows are made two at a time, the two sharing one vector.
  const auto make_through = [&](std::uint64_t row) {
    while (made <= row) {
      const Pixel* first = pixels + made * width;
      const bool pair = made + 1 < height;
      pass_two_rows(first, pair ? first + width : first, slot(made), pair ? slot(made + 1) : slot(made), width,
                    k, first_across, across);
      made += pair ? 2 : 1;
    }
  };
  std::fill(sums.begin(), sums.end(), 0);
  const std::uint64_t first_down = std::min<std::uint64_t>(k, height - 1);
  for (std::uint64_t n = 0; n <= first_down; ++n) {
    make_through(n);
    advance_columns(sums.data(), width, nullptr, slot(n), nullptr, down);
  }
  for (std::uint32_t j = 0; j < height; ++j) {
    const bool enters = k < std::uint64_t{height} - j - 1;
    if (enters) make_through(j + k + 1);
    advance_columns(sums.data(), width, pixels + std::size_t{j} * width, enters ? slot(j + k + 1) : nullptr,
                    j >= k ? slot(j - k) : nullptr, down);
  }
}

}  // namespace

void box_blur_pass(std::span<const Pixel> source, std::span<Pixel> destination, std::uint32_t line_length,
                   std::uint32_t line_count, std::uint64_t k, std::size_t step, std::size_t line_step) {
  if (line_length == 0 || line_count == 0) return;
  if (source.size() != destination.size() || !fits(source.size(), line_length, line_count, step, line_step))
    return;

  const float f = 1.0f / (2.0f * static_cast<float>(k) + 1.0f);
  const std::uint64_t first_window_end = std::min<std::uint64_t>(k, line_length - 1);

  // The two layouts of box_blur (rows, and columns side by side) take vector paths with the same
  // bytes as the plain formula below: 16-bit sums with the integer rounding that was checked
  // against the formula for this window, or else 32-bit sums rounded with the same f32 multiply
  // and add. A window never holds more than min(2k + 1, line_length) pixels; while that times 255
  // stays below 2^24 every sum converts to f32 exactly, as it does in the plain formula.
  const std::uint64_t window = std::min<std::uint64_t>(2 * first_window_end + 1, line_length);
  if (const std::optional<ShortDivision> division = short_division(k, window, f)) {
    const ShortLanes lanes(*division);
    if (step == 1) {
      for (std::uint32_t line = 0; line < line_count; line += 2) {
        const std::size_t first = std::size_t{line} * line_step;
        const std::size_t second = line + 1 < line_count ? first + line_step : first;
        pass_two_rows(source.data() + first, source.data() + second, destination.data() + first,
                      destination.data() + second, line_length, k, first_window_end, lanes);
      }
      return;
    }
    if (line_step == 1 && step >= line_count) {
      pass_across_columns_short(source.data(), destination.data(), line_length, line_count, k,
                                first_window_end, step, lanes);
      return;
    }
  }
  if (window * 255 < (1u << 24)) {
    const Lanes lanes(f);
    if (step == 1) {
      for (std::uint32_t line = 0; line < line_count; ++line) {
        const std::size_t base = std::size_t{line} * line_step;
        pass_along_row(source.data() + base, destination.data() + base, line_length, k, first_window_end,
                       lanes);
      }
      return;
    }
    if (line_step == 1 && step >= line_count) {
      pass_across_columns(source.data(), destination.data(), line_length, line_count, k, first_window_end,
                          step, lanes);
      return;
    }
  }

  const auto rounded = [f](std::uint32_t sum) { return to_byte(static_cast<float>(sum) * f + 0.5f); };
  for (std::uint32_t line = 0; line < line_count; ++line) {
    const std::size_t base = std::size_t{line} * line_step;
    const auto in = [&](std::uint64_t n) { return source[base + n * step]; };
    Sums sums{};
    for (std::uint64_t n = 0; n <= first_window_end; ++n) add(sums, in(n));
    for (std::uint32_t j = 0; j < line_length; ++j) {
      destination[base + std::size_t{j} * step] =
          make_pixel(rounded(sums[0]), rounded(sums[1]), rounded(sums[2]), rounded(sums[3]));
      // j + k + 1 < line_length, written so that a huge k cannot overflow.
      if (k < std::uint64_t{line_length} - j - 1) add(sums, in(j + k + 1));
      if (j >= k) subtract(sums, in(j - k));
    }
  }
}

void box_blur(Image& image, std::uint64_t k) {
  if (k == 0) return;
  const std::size_t count = std::size_t{image.width} * image.height;
  if (image.pixels.size() != count) return;
  const float f = 1.0f / (2.0f * static_cast<float>(k) + 1.0f);
  const std::optional<ShortDivision> across = short_division(k, window_of(k, image.width), f);
  const std::optional<ShortDivision> down = short_division(k, window_of(k, image.height), f);
  // The ring needs 2k + 3 rows; beyond the image's height it would be no smaller than a scratch image.
  if (across && down && 2 * k + 3 < image.height) {
    std::vector<Pixel> ring((2 * k + 3) * image.width);
    std::vector<std::uint16_t> sums(std::size_t{image.width} * 4);
    const ShortLanes across_lanes(*across);
    const ShortLanes down_lanes(*down);
    for (int round = 0; round < 3; ++round) fused_round(image, k, across_lanes, down_lanes, ring, sums);
    return;
  }
  std::vector<Pixel> scratch(count, 0);
  for (int round = 0; round < 3; ++round) {
    box_blur_pass(image.pixels, scratch, image.width, image.height, k, 1, image.width);
    box_blur_pass(scratch, image.pixels, image.height, image.width, k, image.width, 1);
  }
}

BlurredImage blurred_copy(const Image& source, float radius) {
  const float r = radius > 0.0f ? radius : 0.0f;
  if (r < 0.5f) return BlurredImage{source, 1.0f};
  if (r < 6.0f) {
    BlurredImage copy{source, 1.0f};
    box_blur(copy, box_radius(r));
    return copy;
  }
  // Large radii blur a half-size copy: a quarter of the pixels and half the box radius.
  Canvas half = Canvas::make(std::max<std::uint32_t>(source.width / 2, 1),
                             std::max<std::uint32_t>(source.height / 2, 1), 1.0f);
  draw_image(half, source, Zoom{}, 0.0f, 0.0f, 0.5f, 1.0f);
  BlurredImage result{Image{std::move(half.pixels), half.width, half.height}, 2.0f};
  box_blur(result, box_radius(r * 0.5f));
  return result;
}

}  // namespace kestrano
