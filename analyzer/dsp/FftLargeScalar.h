#pragma once

// The large-order complex FFT of the generic and SSE levels: one swap-list reordering of the
// whole vector, leaves of at most 1024 points, joined by twiddled column transforms (split
// plans) or by radix-2 stages over 1024-point blocks (blocked plans, complex orders 11 and 12).
//
// P, the level's policy: Real (the type the column and combine products are formed in),
// kLaneGroups (tables in 4-lane groups rather than interleaved pairs; the blocked plan then
// halves recursively with one quarter table per length), Radix<Inverse>(data, n, twiddles, work)
// (the level's radix passes on reordered data, interleaved result), Scale(value, data, length).

#include <cstdint>

#include "analyzer/dsp/FftLevelTraits.h"
#include "analyzer/dsp/RealFftCommon.h"

namespace SignalKernels {
namespace {

template <typename P, bool Inverse>
class LargeScalarFft {
 public:
  LargeScalarFft(const RealFftSpec* spec, float* work)
      : spec_(spec), work_(work), scaled_(Inverse ? spec->scaleInverse : spec->scaleForward) {}

  void Run(const float* src, float* dst, int m) {
    const std::uint64_t n = std::uint64_t{1} << m;
    const auto* table = SpecTable<const std::int32_t>(spec_, spec_->bitRevTable);
    if (src == dst) {
      FftBitReverseInPlace(dst, n, table);
    } else {
      FftBitReverseCopy(src, dst, n, table);
    }
    Transform(dst, m, 0);
  }

 private:
  using Real = typename P::Real;
  struct Complex {
    Real re;
    Real im;
  };

  static Complex Load(const float* data, std::uint64_t point) {
    return {data[2 * point], data[2 * point + 1]};
  }
  static void Store(float* data, std::uint64_t point, Complex value) {
    data[2 * point] = static_cast<float>(value.re);
    data[2 * point + 1] = static_cast<float>(value.im);
  }
  static Complex Multiply(Complex x, Real wr, Real wi) {
    if constexpr (Inverse) {
      return {x.re * wr + x.im * wi, x.im * wr - x.re * wi};
    } else {
      return {x.re * wr - x.im * wi, x.re * wi + x.im * wr};
    }
  }
  // Twiddle i of a table: interleaved pairs, or 4-lane groups of real then imaginary parts.
  static Complex Twiddle(const float* table, std::uint64_t i) {
    if constexpr (P::kLaneGroups) {
      const float* group = table + 8 * (i / 4) + i % 4;
      return {group[0], group[4]};
    } else {
      return {table[2 * i], table[2 * i + 1]};
    }
  }
  // y w for w = W_2h^k given by W_2h^(k mod h/2): the upper half is -i times it (+i inverse).
  static Complex Rotate(Complex y, Complex w, bool upperHalf) {
    y = Multiply(y, w.re, w.im);
    if (!upperHalf) {
      return y;
    }
    return Inverse ? Complex{-y.im, y.re} : Complex{y.im, -y.re};
  }
  static void Butterfly(float* data, std::uint64_t top, std::uint64_t bottom, Complex y) {
    const Complex x = Load(data, top);
    Store(data, top, {x.re + y.re, x.im + y.im});
    Store(data, bottom, {x.re - y.re, x.im - y.im});
  }

  void Transform(float* data, int m, int depth) {
    if (P::kFftSplitOrder[m] == 0) {
      Blocked(data, m, SpecTable<const float>(spec_, spec_->blockTwiddles));
    } else {
      Split(data, m, depth);
    }
  }

  void Leaf(float* data, std::uint64_t points) {
    P::template Radix<Inverse>(data, points, SpecTable<const float>(spec_, spec_->radixTwiddles),
                               work_);
    if (scaled_) {
      P::Scale(spec_->scaleFactor, data, static_cast<std::int32_t>(2 * points));
    }
  }

  void Blocked(float* data, int m, const float* table) {
    const std::uint64_t length = std::uint64_t{1} << m;
    if constexpr (P::kLaneGroups) {
      // Two halves (reading the table behind this length's), then one radix-2 stage.
      if (length == 1024) {
        Leaf(data, 1024);
        return;
      }
      const std::uint64_t half = length / 2;
      const std::uint64_t quarter = length / 4;
      Blocked(data, m - 1, table + 2 * quarter);
      Blocked(data + 2 * half, m - 1, table + 2 * quarter);
      for (std::uint64_t k = 0; k < half; ++k) {
        const Complex w = Twiddle(table, k % quarter);
        Butterfly(data, k, half + k, Rotate(Load(data, half + k), w, k >= quarter));
      }
    } else {
      // The 1024-point blocks from the last to the first, then every stage from the table of
      // the whole length (W_2h^k = W_L^(k L / 2h)).
      for (std::uint64_t block = length / 1024; block-- > 0;) {
        Leaf(data + 2 * 1024 * block, 1024);
      }
      for (std::uint64_t h = 1024; h < length; h *= 2) {
        const std::uint64_t step = length / h / 2;
        for (std::uint64_t pair = 0; pair < length; pair += 2 * h) {
          for (std::uint64_t k = 0; k < h; ++k) {
            const Complex w = Twiddle(table, (k % (h / 2)) * step);
            Butterfly(data, pair + k, pair + h + k, Rotate(Load(data, pair + h + k), w, k >= h / 2));
          }
        }
      }
    }
  }

  // Sub-transforms of the rows, then, four columns at a time, the twiddled column transforms.
  void Split(float* data, int m, int depth) {
    if (depth >= kFftPlanDepths) {
      return;  // the split tables never plan deeper than depth 1
    }
    const int s = P::kFftSplitOrder[m];
    const int sub = m - s;
    const std::uint64_t columns = std::uint64_t{1} << sub;
    const std::uint64_t rows = std::uint64_t{1} << s;
    for (std::uint64_t j = 0; j < rows; ++j) {
      float* part = data + 2 * j * columns;
      if (sub <= P::kSmallLimit) {
        Leaf(part, columns);
      } else {
        Transform(part, sub, depth + 1);
      }
    }
    const auto* rowTwiddles = SpecTable<const float>(spec_, spec_->depthRadixTwiddles[depth]);
    const float* twiddles = SpecTable<const float>(spec_, spec_->depthTwiddles[depth]);
    for (std::uint64_t i = 0; i < columns; i += 4) {
      for (std::uint64_t j = 0; j < rows; ++j) {
        for (std::uint64_t lane = 0; lane < 4; ++lane) {
          const Complex w = Twiddle(twiddles, lane);
          Store(work_ + 2 * lane * rows, j,
                Multiply(Load(data, j * columns + i + lane), w.re, w.im));
        }
        twiddles += 8;
      }
      for (std::uint64_t lane = 0; lane < 4; ++lane) {
        float* row = work_ + 2 * lane * rows;
        P::template Radix<Inverse>(row, rows, rowTwiddles, row);
      }
      for (std::uint64_t q = 0; q < rows; ++q) {
        for (std::uint64_t lane = 0; lane < 4; ++lane) {
          StorePoint(data, q * columns + i + lane, LoadPoint(work_ + 2 * lane * rows, q));
        }
      }
    }
  }

  const RealFftSpec* spec_;
  float* work_;
  bool scaled_;
};

}  // namespace
}  // namespace SignalKernels
