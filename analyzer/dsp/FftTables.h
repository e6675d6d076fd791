#pragma once

// Builders of the tables a real FFT spec carries, in the layout of each level. Every value is
// one entry of a quarter-wave sine table with a possible sign change (halved in the forward
// real-split table), so no builder evaluates a trigonometric function.

#include <cstdint>

#include "analyzer/dsp/FftLevelTraits.h"

namespace SignalKernels {

// The computed sine source of orders 11 and up: sin(2 pi k / 2^order) for k = 0 .. 2^order / 4.
void FftSineTableBuild(std::int32_t order, float* dst);

namespace {  // each level's file compiles its own copy

constexpr std::uint64_t RoundUp32(std::uint64_t bytes) { return (bytes + 31) & ~std::uint64_t{31}; }

inline std::uint64_t ReverseBits(std::uint64_t value, int bits) {
  std::uint64_t reversed = 0;
  for (int i = 0; i < bits; ++i) {
    reversed = (reversed << 1) | ((value >> i) & 1);
  }
  return reversed;
}

// The successor of d in bit-reversed counting over `count` (a power of two) values.
inline std::uint64_t NextReversed(std::uint64_t d, std::uint64_t count) {
  std::uint64_t e = count / 2;
  while (e <= d && e > 0) {
    d -= e;
    e /= 2;
  }
  return d + e;
}

struct Complex32 {
  float re;
  float im;
};

// A quarter-wave sine table S of sine order q, read at any angle 2 pi j / 2^l (l <= q).
class SineSource {
 public:
  SineSource(const float* table, int order) : table_(table), order_(order) {}

  // W_L^j = (cos, -sin) of 2 pi j / L, L = 2^l, 0 <= j.
  Complex32 Twiddle(std::uint64_t j, int l) const {
    if (l == 0) {
      return {1.0f, -0.0f};
    }
    const std::uint64_t length = std::uint64_t{1} << l;
    j &= length - 1;
    if (l == 1) {
      return j == 0 ? Complex32{1.0f, -0.0f} : Complex32{-1.0f, -0.0f};
    }
    const std::uint64_t quarter = length / 4;
    const std::uint64_t stride = std::uint64_t{1} << (order_ - l);
    const std::uint64_t quadrant = j / quarter;
    const std::uint64_t r = j % quarter;
    const float sinR = table_[stride * r];
    const float cosR = table_[stride * (quarter - r)];
    float c = 0;
    float s = 0;
    switch (quadrant) {
      case 0: c = cosR; s = sinR; break;
      case 1: c = -sinR; s = cosR; break;
      case 2: c = -cosR; s = -sinR; break;
      default: c = sinR; s = -cosR; break;
    }
    return {c, -s};
  }

  // sin and cos of 2 pi k / 2^l for 0 <= k <= 2^l / 4.
  float QuarterSin(std::uint64_t k, int l) const { return table_[(k << (order_ - l))]; }
  float QuarterCos(std::uint64_t k, int l) const {
    return table_[((std::uint64_t{1} << l) / 4 - k) << (order_ - l)];
  }

 private:
  const float* table_;
  int order_;
};

// Writes the bit-reversal table of complex order m (b = n/4 entries plus a closing 0) at dst.
// Returns the number of int32 words written.
inline std::uint64_t FftBitRevTableBuild(int m, FftLevels::BitReversalForm form, std::int32_t* dst) {
  const std::uint64_t b = (std::uint64_t{1} << m) / 4;
  if (form == FftLevels::BitReversalForm::kIndex) {
    dst[0] = 0;
    std::uint64_t d = 0;
    for (std::uint64_t k = 1; k < b; ++k) {
      d = NextReversed(d, b);
      dst[k] = static_cast<std::int32_t>(2 * d);
    }
    dst[b] = 0;
    return b + 1;
  }
  // Swap list: the pairs from the front, the self-reversed entries from word b - 1 downwards.
  std::uint64_t front = 0;
  std::uint64_t back = b - 1;
  std::uint64_t d = 0;  // k with its bits reversed, counted along with k
  for (std::uint64_t k = 1; k < b; ++k) {
    d = NextReversed(d, b);
    if (k < d) {
      dst[front++] = static_cast<std::int32_t>(4 * k);
      dst[front++] = static_cast<std::int32_t>(4 * d);
    } else if (k == d) {
      dst[back--] = static_cast<std::int32_t>(4 * k);
    }
  }
  if (b > 0) {
    dst[front] = 0;
  }
  dst[b] = 0;
  return b + 1;
}

// Stage tables of the vectorised radix kernels: three 4-lane groups (W^j, W^2j, W^3j) per four
// butterflies of a radix-4 stage of length h.
inline float* WriteRadix4Stage(const SineSource& sine, int lengthOrder, float* dst) {
  const std::uint64_t quarter = (std::uint64_t{1} << lengthOrder) / 4;
  for (std::uint64_t k = 0; k < quarter; k += 4) {
    for (std::uint64_t factor = 1; factor <= 3; ++factor) {
      for (std::uint64_t lane = 0; lane < 4; ++lane) {
        const Complex32 w = sine.Twiddle(factor * (k + lane), lengthOrder);
        dst[lane] = w.re;
        dst[4 + lane] = w.im;
      }
      dst += 8;
    }
  }
  return dst;
}

inline float* WriteRadix2Stage(const SineSource& sine, int lengthOrder, float* dst) {
  const std::uint64_t half = (std::uint64_t{1} << lengthOrder) / 2;
  for (std::uint64_t k = 0; k < half; k += 4) {
    for (std::uint64_t lane = 0; lane < 4; ++lane) {
      const Complex32 w = sine.Twiddle(k + lane, lengthOrder);
      dst[lane] = w.re;
      dst[4 + lane] = w.im;
    }
    dst += 8;
  }
  return dst;
}

// Radix twiddles of a 2^m-point complex transform at dst (byte offset `at` in the block);
// returns the byte offset where the next table starts.
template <typename Level>
std::uint64_t FftRadixTwiddleBuild(int m, const SineSource& sine, std::uint8_t* block,
                                   std::uint64_t at) {
  const std::uint64_t n = std::uint64_t{1} << m;
  float* dst = reinterpret_cast<float*>(block + at);
  if constexpr (!Level::kVector) {
    for (std::uint64_t e = 0; e <= n / 4; ++e) {
      for (std::uint64_t factor = 1; factor <= 3; ++factor) {
        const Complex32 w = sine.Twiddle(factor * e, m);
        *dst++ = w.re;
        *dst++ = w.im;
      }
    }
    return RoundUp32(at + 24 * (n / 4 + 1));
  } else {
    if (n > 8) {
      const bool odd = (m & 1) != 0;
      if (Level::kRadix2Tail) {
        const int lastRadix4 = odd ? m - 1 : m;
        for (int h = 4; h <= lastRadix4; h += 2) {
          dst = WriteRadix4Stage(sine, h, dst);
        }
        if (odd) {
          WriteRadix2Stage(sine, m, dst);
        }
      } else {
        for (int h = odd ? 5 : 4; h <= m; h += 2) {
          dst = WriteRadix4Stage(sine, h, dst);
        }
      }
    }
    return RoundUp32(at + 8 * n);
  }
}

// The forward (A = cos/2, B = 1/2 - sin/2) or inverse (A = cos, B = -sin) real-split table.
template <typename Level>
std::uint64_t RealFftTableBuild(int order, const SineSource& sine, bool inverse,
                                std::uint8_t* block, std::uint64_t at) {
  const std::uint64_t points = std::uint64_t{1} << order;
  float* dst = reinterpret_cast<float*>(block + at);
  auto valueA = [&](std::uint64_t k) {
    const float c = sine.QuarterCos(k, order);
    return inverse ? c : 0.5f * c;
  };
  auto valueB = [&](std::uint64_t k) {
    const float s = sine.QuarterSin(k, order);
    return inverse ? -s : static_cast<float>(0.5 - 0.5 * static_cast<double>(s));
  };
  if constexpr (!Level::kVector) {
    for (std::uint64_t k = 0; k < points / 4; ++k) {
      dst[2 * k] = valueA(k);
      dst[2 * k + 1] = valueB(k);
    }
  } else {
    // Lane order 2, 1, 4, 3 at SSE2 and up matches the shuffles of their post-processing.
    static constexpr int kNatural[4] = {0, 1, 2, 3};
    static constexpr int kSwapped[4] = {1, 0, 3, 2};
    const int* lanes = Level::kSwappedRealLanes ? kSwapped : kNatural;
    for (std::uint64_t j = 0; j < points / 16; ++j) {
      for (int lane = 0; lane < 4; ++lane) {
        const std::uint64_t k = 4 * j + 1 + lanes[lane];
        dst[8 * j + lane] = valueA(k);
        dst[8 * j + 4 + lane] = valueB(k);
      }
    }
  }
  return RoundUp32(at + 2 * points);
}

}  // namespace
}  // namespace SignalKernels
