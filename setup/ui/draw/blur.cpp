#include "setup/ui/draw/blur.hpp"

#include <immintrin.h>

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

// The same two steps with 256-bit vectors. Along a row the window sums are a running sum of the
// differences d(j) = p(j + k) - p(j - k - 1), p being the row with transparent pixels beyond its
// ends: four pixels' differences at once (one pixel's four u16 channels in each 64-bit element),
// summed within the vector and carried on from the last pixel of the previous four. u16 lanes
// wrap, but every window sum itself fits them, so the wrapped arithmetic gives it exactly.
__attribute__((target("avx2"))) void pass_row_avx2(const Pixel* in, Pixel* out, std::uint32_t length,
                                                   std::uint64_t k, std::uint64_t first_window_end,
                                                   const ShortDivision& d) {
  if (length < 8 || k >= length) {
    pass_two_rows(in, in, out, out, length, k, first_window_end, ShortLanes(d));
    return;
  }
  const __m256i add = _mm256_set1_epi16(static_cast<short>(d.add));
  const __m256i multiplier = _mm256_set1_epi16(static_cast<short>(d.multiplier));
  const __m128i shift = _mm_cvtsi32_si128(d.shift);
  const __m256i zero = _mm256_setzero_si256();
  const std::int64_t n = length;
  const std::int64_t r = static_cast<std::int64_t>(k);
  // Pixels i to i + 3 of p.
  const auto four = [=](std::int64_t i) __attribute__((target("avx2"))) {
    if (i >= 0 && i + 4 <= n)
      return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)));
    alignas(16) std::array<Pixel, 4> part{};
    for (std::int64_t e = 0; e < 4; ++e)
      if (i + e >= 0 && i + e < n) part[static_cast<std::size_t>(e)] = in[i + e];
    return _mm256_cvtepu8_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(part.data())));
  };
  const auto rounded = [=](__m256i sums) __attribute__((target("avx2"))) {
    const __m256i q = _mm256_srl_epi16(_mm256_mulhi_epu16(_mm256_add_epi16(sums, add), multiplier), shift);
    return _mm_packus_epi16(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1));
  };
  // The window of pixel 0, in every element.
  __m128i first = _mm_setzero_si128();
  for (std::uint64_t i = 0; i <= first_window_end; ++i)
    first = _mm_add_epi16(first,
                          _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(in[i])), _mm_setzero_si128()));
  __m256i carry = _mm256_broadcastq_epi64(first);
  out[0] = static_cast<Pixel>(_mm_cvtsi128_si32(rounded(carry)));
  for (std::int64_t j = 1; j < n; j += 4) {
    __m256i sums = _mm256_sub_epi16(four(j + r), four(j - r - 1));
    // Running sum within the four: by one pixel, then by two.
    sums = _mm256_add_epi16(sums, _mm256_blend_epi32(_mm256_permute4x64_epi64(sums, 0x90), zero, 0x03));
    sums = _mm256_add_epi16(sums, _mm256_permute2x128_si256(sums, sums, 0x08));
    sums = _mm256_add_epi16(sums, carry);
    carry = _mm256_permute4x64_epi64(sums, 0xFF);
    const __m128i bytes = rounded(sums);
    if (j + 4 <= n) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), bytes);
    } else {
      alignas(16) std::array<Pixel, 4> part{};
      _mm_store_si128(reinterpret_cast<__m128i*>(part.data()), bytes);
      std::copy_n(part.begin(), n - j, out + j);
    }
  }
}

__attribute__((target("avx2"))) void pass_rows_avx2(const Pixel* const* in, Pixel* const* out,
                                                    std::uint32_t length, std::uint64_t k,
                                                    std::uint64_t first_window_end, const ShortDivision& d) {
  pass_row_avx2(in[0], out[0], length, k, first_window_end, d);
}

__attribute__((target("avx2"))) void advance_columns_avx2(std::uint16_t* sums, std::uint32_t count,
                                                          Pixel* target, const Pixel* enter,
                                                          const Pixel* leave, const ShortDivision& d) {
  const __m256i add = _mm256_set1_epi16(static_cast<short>(d.add));
  const __m256i multiplier = _mm256_set1_epi16(static_cast<short>(d.multiplier));
  const __m128i shift = _mm_cvtsi32_si128(d.shift);
  const __m256i zero = _mm256_setzero_si256();
  std::uint32_t m = 0;
  // Eight pixels a step. The unpacking works within 128-bit halves, so the low vector holds the
  // sums of pixels 0, 1, 4, 5 and the high one those of 2, 3, 6, 7; packing undoes it.
  for (; m + 8 <= count; m += 8) {
    auto* at = reinterpret_cast<__m256i*>(sums + 4 * std::size_t{m});
    __m256i low = _mm256_loadu_si256(at);
    __m256i high = _mm256_loadu_si256(at + 1);
    if (target != nullptr) {
      const __m256i a = _mm256_srl_epi16(_mm256_mulhi_epu16(_mm256_add_epi16(low, add), multiplier), shift);
      const __m256i b = _mm256_srl_epi16(_mm256_mulhi_epu16(_mm256_add_epi16(high, add), multiplier), shift);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(target + m), _mm256_packus_epi16(a, b));
    }
    if (enter != nullptr) {
      const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(enter + m));
      low = _mm256_add_epi16(low, _mm256_unpacklo_epi8(p, zero));
      high = _mm256_add_epi16(high, _mm256_unpackhi_epi8(p, zero));
    }
    if (leave != nullptr) {
      const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(leave + m));
      low = _mm256_sub_epi16(low, _mm256_unpacklo_epi8(p, zero));
      high = _mm256_sub_epi16(high, _mm256_unpackhi_epi8(p, zero));
    }
    _mm256_storeu_si256(at, low);
    _mm256_storeu_si256(at + 1, high);
  }
  if (m < count) {
    advance_columns(sums + 4 * std::size_t{m}, count - m, target != nullptr ? target + m : nullptr,
                    enter != nullptr ? enter + m : nullptr, leave != nullptr ? leave + m : nullptr,
                    ShortLanes(d));
  }
}

void pass_rows_sse2(const Pixel* const* in, Pixel* const* out, std::uint32_t length, std::uint64_t k,
                    std::uint64_t first_window_end, const ShortDivision& d) {
  pass_two_rows(in[0], in[1], out[0], out[1], length, k, first_window_end, ShortLanes(d));
}

void advance_columns_sse2(std::uint16_t* sums, std::uint32_t count, Pixel* target, const Pixel* enter,
                          const Pixel* leave, const ShortDivision& d) {
  advance_columns(sums, count, target, enter, leave, ShortLanes(d));
}

// The two steps of a fused round for one kind of vectors: `rows` lines along the rows at once
// (fewer rows repeat the last), and one row step of the 16-bit column sums.
struct ShortKernel {
  std::uint32_t rows;
  void (*pass_rows)(const Pixel* const* in, Pixel* const* out, std::uint32_t length, std::uint64_t k,
                    std::uint64_t first_window_end, const ShortDivision& d);
  void (*advance)(std::uint16_t* sums, std::uint32_t count, Pixel* target, const Pixel* enter,
                  const Pixel* leave, const ShortDivision& d);
};

constexpr ShortKernel kSse2Kernel{2, pass_rows_sse2, advance_columns_sse2};
constexpr ShortKernel kAvx2Kernel{1, pass_rows_avx2, advance_columns_avx2};

std::uint64_t window_of(std::uint64_t k, std::uint32_t length) {
  const std::uint64_t end = std::min<std::uint64_t>(k, length - 1);
  return std::min<std::uint64_t>(2 * end + 1, length);
}

// A block of width x height pixels inside a larger buffer: row y starts at pixels + y * stride.
struct Block {
  Pixel* pixels;
  std::size_t stride;
  Pixel* row(std::uint64_t y) const { return pixels + y * stride; }
};

// A horizontal pass and the vertical pass after it, in one sweep down the block, from `in` into
// `out` (the same block for a round in place): the horizontal pass's rows are made just before
// the vertical pass first needs them, into a ring of 2k + 3 rows or more, and the vertical pass
// writes row j only after every row it still has to read has been taken from `in`. Each pass
// computes exactly what it computes on its own.
void fused_round(const Block& in, const Block& out, std::uint32_t width, std::uint32_t height,
                 std::uint64_t k, const ShortDivision& across, const ShortDivision& down,
                 const ShortKernel& kernel, std::vector<Pixel>& ring, std::vector<std::uint16_t>& sums) {
  const std::size_t slots = ring.size() / width;
  const auto slot = [&](std::uint64_t row) { return ring.data() + (row % slots) * width; };
  const std::uint64_t first_across = std::min<std::uint64_t>(k, width - 1);
  std::uint64_t made = 0;  // rows of the horizontal pass made so far
  const auto make_through = [&](std::uint64_t row) {
    while (made <= row) {
      std::array<const Pixel*, 4> from{};
      std::array<Pixel*, 4> to{};
      const std::uint64_t count = std::min<std::uint64_t>(kernel.rows, height - made);
      for (std::uint32_t i = 0; i < kernel.rows; ++i) {
        const std::uint64_t r = made + std::min<std::uint64_t>(i, count - 1);
        from[i] = in.row(r);
        to[i] = slot(r);
      }
      kernel.pass_rows(from.data(), to.data(), width, k, first_across, across);
      made += count;
    }
  };
  std::fill(sums.begin(), sums.end(), 0);
  const std::uint64_t first_down = std::min<std::uint64_t>(k, height - 1);
  for (std::uint64_t n = 0; n <= first_down; ++n) {
    make_through(n);
    kernel.advance(sums.data(), width, nullptr, slot(n), nullptr, down);
  }
  for (std::uint32_t j = 0; j < height; ++j) {
    const bool enters = k < std::uint64_t{height} - j - 1;
    if (enters) make_through(j + k + 1);
    kernel.advance(sums.data(), width, out.row(j), enters ? slot(j + k + 1) : nullptr,
                   j >= k ? slot(j - k) : nullptr, down);
  }
}

// Three fused rounds over a width x height block, the first from `in`, the others in place in
// `out`; false when the block's sums or height do not allow it (nothing is written then).
bool fused_blur(const Block& in, const Block& out, std::uint32_t width, std::uint32_t height, std::uint64_t k,
                BlurVectors vectors) {
  if (vectors == BlurVectors::Plain) return false;
  const float f = 1.0f / (2.0f * static_cast<float>(k) + 1.0f);
  const std::optional<ShortDivision> across = short_division(k, window_of(k, width), f);
  const std::optional<ShortDivision> down = short_division(k, window_of(k, height), f);
  // The ring needs 2k + 3 rows (and whole groups of rows for the kernel); beyond the block's
  // height it would be no smaller than a scratch image.
  const ShortKernel& kernel = vectors == BlurVectors::Avx2 ? kAvx2Kernel : kSse2Kernel;
  const std::uint64_t slots = 2 * k + 3 + kernel.rows;
  if (!across || !down || !(slots < height)) return false;
  std::vector<Pixel> ring(slots * width);
  std::vector<std::uint16_t> sums(std::size_t{width} * 4);
  fused_round(in, out, width, height, k, *across, *down, kernel, ring, sums);
  for (int round = 1; round < 3; ++round)
    fused_round(out, out, width, height, k, *across, *down, kernel, ring, sums);
  return true;
}

void plain_pass(std::span<const Pixel> source, std::span<Pixel> destination, std::uint32_t line_length,
                std::uint32_t line_count, std::uint64_t k, std::size_t step, std::size_t line_step) {
  const float f = 1.0f / (2.0f * static_cast<float>(k) + 1.0f);
  const std::uint64_t first_window_end = std::min<std::uint64_t>(k, line_length - 1);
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

void vector_pass(std::span<const Pixel> source, std::span<Pixel> destination, std::uint32_t line_length,
                 std::uint32_t line_count, std::uint64_t k, std::size_t step, std::size_t line_step,
                 BlurVectors vectors) {
  const float f = 1.0f / (2.0f * static_cast<float>(k) + 1.0f);
  const std::uint64_t first_window_end = std::min<std::uint64_t>(k, line_length - 1);

  // The two layouts of box_blur (rows, and columns side by side) take vector paths with the same
  // bytes as the plain formula: 16-bit sums with the integer rounding that was checked against
  // the formula for this window, or else 32-bit sums rounded with the same f32 multiply and add.
  // A window never holds more than min(2k + 1, line_length) pixels; while that times 255 stays
  // below 2^24 every sum converts to f32 exactly, as it does in the plain formula.
  const std::uint64_t window = std::min<std::uint64_t>(2 * first_window_end + 1, line_length);
  if (vectors != BlurVectors::Plain) {
    if (const std::optional<ShortDivision> division = short_division(k, window, f)) {
      const ShortKernel& kernel = vectors == BlurVectors::Avx2 ? kAvx2Kernel : kSse2Kernel;
      if (step == 1) {
        for (std::uint32_t line = 0; line < line_count; line += kernel.rows) {
          std::array<const Pixel*, 4> from{};
          std::array<Pixel*, 4> to{};
          for (std::uint32_t i = 0; i < kernel.rows; ++i) {
            const std::size_t at = std::size_t{std::min(line + i, line_count - 1)} * line_step;
            from[i] = source.data() + at;
            to[i] = destination.data() + at;
          }
          kernel.pass_rows(from.data(), to.data(), line_length, k, first_window_end, *division);
        }
        return;
      }
      if (line_step == 1 && step >= line_count) {
        pass_across_columns_short(source.data(), destination.data(), line_length, line_count, k,
                                  first_window_end, step, ShortLanes(*division));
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
  }
  plain_pass(source, destination, line_length, line_count, k, step, line_step);
}

// Six separate passes through a scratch image.
void blur_with_scratch(Image& image, std::uint64_t k, BlurVectors vectors) {
  std::vector<Pixel> scratch(image.pixels.size(), 0);
  for (int round = 0; round < 3; ++round) {
    vector_pass(image.pixels, scratch, image.width, image.height, k, 1, image.width, vectors);
    vector_pass(scratch, image.pixels, image.height, image.width, k, image.width, 1, vectors);
  }
}

std::uint32_t reach_before(std::uint32_t at, std::uint64_t reach) {
  return reach >= at ? 0 : static_cast<std::uint32_t>(at - reach);
}

std::uint32_t reach_after(std::uint32_t at, std::uint64_t reach, std::uint32_t end) {
  return reach >= end - at ? end : static_cast<std::uint32_t>(at + reach);
}

}  // namespace

bool blur_vectors_available(BlurVectors vectors) {
  switch (vectors) {
    case BlurVectors::Plain:
    case BlurVectors::Sse2:
      return true;
    case BlurVectors::Avx2:
      return __builtin_cpu_supports("avx2");
  }
  return false;
}

BlurVectors best_blur_vectors() {
  static const BlurVectors best =
      blur_vectors_available(BlurVectors::Avx2) ? BlurVectors::Avx2 : BlurVectors::Sse2;
  return best;
}

void box_blur_pass(std::span<const Pixel> source, std::span<Pixel> destination, std::uint32_t line_length,
                   std::uint32_t line_count, std::uint64_t k, std::size_t step, std::size_t line_step) {
  if (line_length == 0 || line_count == 0) return;
  if (source.size() != destination.size() || !fits(source.size(), line_length, line_count, step, line_step))
    return;
  vector_pass(source, destination, line_length, line_count, k, step, line_step, best_blur_vectors());
}

void box_blur(Image& image, std::uint64_t k, BlurVectors vectors) {
  if (k == 0) return;
  if (image.pixels.size() != std::size_t{image.width} * image.height) return;
  if (!blur_vectors_available(vectors)) vectors = BlurVectors::Sse2;
  const Block whole{image.pixels.data(), image.width};
  if (fused_blur(whole, whole, image.width, image.height, k, vectors)) return;
  blur_with_scratch(image, k, vectors);
}

namespace {

// `needed` cut to the image and widened by what reaches it in three rounds of radius k. The
// widened rectangle's own edges, where they are not the image's, are then wrong by at most 3k
// pixels, all outside `needed`.
struct Reach {
  PixelRect needed;
  PixelRect blurred;
  bool empty() const { return needed.x0 >= needed.x1 || needed.y0 >= needed.y1; }
};

Reach reach_of(PixelRect needed, std::uint64_t k, std::uint32_t width, std::uint32_t height) {
  needed.x1 = std::min(needed.x1, width);
  needed.y1 = std::min(needed.y1, height);
  const std::uint64_t reach = k > std::numeric_limits<std::uint64_t>::max() / 3 ? k : 3 * k;
  return Reach{needed,
               PixelRect{reach_before(needed.x0, reach), reach_before(needed.y0, reach),
                         reach_after(needed.x1, reach, width), reach_after(needed.y1, reach, height)}};
}

// Blurs the block `rect` of `source` into `to` (a block of the rectangle's size): the first round
// reads the source.
void blur_block(const Image& source, const PixelRect& rect, const Block& to, std::uint64_t k,
                BlurVectors vectors) {
  const std::uint32_t w = rect.x1 - rect.x0;
  const std::uint32_t h = rect.y1 - rect.y0;
  const Block from{const_cast<Pixel*>(source.pixels.data()) + std::size_t{rect.y0} * source.width + rect.x0,
                   source.width};
  if (fused_blur(from, to, w, h, k, vectors)) return;
  Image part = Image::make(w, h);
  for (std::uint32_t y = 0; y < h; ++y) std::copy_n(from.row(y), w, part.pixels.data() + std::size_t{y} * w);
  blur_with_scratch(part, k, vectors);
  for (std::uint32_t y = 0; y < h; ++y) std::copy_n(part.pixels.data() + std::size_t{y} * w, w, to.row(y));
}

}  // namespace

Image box_blurred_within(const Image& source, std::uint64_t k, PixelRect needed, BlurVectors vectors) {
  if (source.pixels.size() != std::size_t{source.width} * source.height) return source;
  if (k == 0) return source;
  if (!blur_vectors_available(vectors)) vectors = BlurVectors::Sse2;
  const Reach reach = reach_of(needed, k, source.width, source.height);
  Image result = Image::make(source.width, source.height);
  if (reach.empty()) return result;
  const PixelRect& r = reach.blurred;
  blur_block(source, r, Block{result.pixels.data() + std::size_t{r.y0} * source.width + r.x0, source.width},
             k, vectors);
  return result;
}

void box_blur_within(const Image& source, std::uint64_t k, PixelRect needed, Image& destination,
                     std::vector<Pixel>& scratch, BlurVectors vectors) {
  if (source.pixels.size() != std::size_t{source.width} * source.height) return;
  if (destination.width != source.width || destination.height != source.height ||
      destination.pixels.size() != source.pixels.size())
    return;
  if (!blur_vectors_available(vectors)) vectors = BlurVectors::Sse2;
  const Reach reach = reach_of(needed, k, source.width, source.height);
  if (reach.empty()) return;
  const PixelRect& r = reach.blurred;
  const PixelRect& n = reach.needed;
  const std::uint32_t w = r.x1 - r.x0;
  const std::uint32_t h = r.y1 - r.y0;
  const auto copy_rows = [&](const Pixel* from, std::size_t from_stride) {
    for (std::uint32_t y = n.y0; y < n.y1; ++y) {
      std::copy_n(from + (y - r.y0) * from_stride + (n.x0 - r.x0), n.x1 - n.x0,
                  destination.pixels.data() + std::size_t{y} * source.width + n.x0);
    }
  };
  if (k == 0) {
    copy_rows(source.pixels.data() + std::size_t{r.y0} * source.width + r.x0, source.width);
    return;
  }
  scratch.resize(std::size_t{w} * h);
  blur_block(source, r, Block{scratch.data(), w}, k, vectors);
  copy_rows(scratch.data(), w);
}

BlurStep blur_step(float radius) {
  const float r = radius > 0.0f ? radius : 0.0f;
  if (r < 0.5f) return BlurStep{0, false};
  if (r < 6.0f) return BlurStep{box_radius(r), false};
  return BlurStep{box_radius(r * 0.5f), true};
}

Image halved_copy(const Image& source) {
  Canvas half = Canvas::make(std::max<std::uint32_t>(source.width / 2, 1),
                             std::max<std::uint32_t>(source.height / 2, 1), 1.0f);
  draw_image(half, source, Zoom{}, 0.0f, 0.0f, 0.5f, 1.0f);
  return Image{std::move(half.pixels), half.width, half.height};
}

BlurredImage blurred_copy(const Image& source, float radius) {
  const BlurStep step = blur_step(radius);
  if (step.k == 0) return BlurredImage{source, 1.0f};
  if (!step.halved) {
    return BlurredImage{box_blurred_within(source, step.k, PixelRect{0, 0, source.width, source.height}),
                        1.0f};
  }
  // Large radii blur a half-size copy: a quarter of the pixels and half the box radius.
  BlurredImage result{halved_copy(source), 2.0f};
  box_blur(result, step.k);
  return result;
}

}  // namespace kestrano
