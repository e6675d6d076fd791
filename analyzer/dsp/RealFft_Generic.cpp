// The real FFT of the generic level: scalar code whose butterflies are formed in double
// precision and rounded to float when stored.

#include "analyzer/dsp/FftLargeScalar.h"
#include "analyzer/dsp/KernelDispatch.h"
#include "analyzer/dsp/Memory.h"
#include "analyzer/dsp/RealFftCommon.h"
#include "analyzer/dsp/RealFftLifecycle.h"

namespace SignalKernels {
namespace {

// The level's traits with the kernels of subsystem 8 it calls directly.
struct Level : FftLevels::Generic {
  static void ZeroBytes(void* dst, std::int32_t bytes) { ZeroBytes_Generic(dst, bytes); }
};

// The product of two floats is exact in double, so a butterfly loses almost nothing until Store
// rounds its result to float.
struct ComplexD {
  double re;
  double im;
};

inline ComplexD Load(const float* data, std::uint64_t point) {
  return {data[2 * point], data[2 * point + 1]};
}
inline void Store(float* data, std::uint64_t point, ComplexD value) {
  data[2 * point] = static_cast<float>(value.re);
  data[2 * point + 1] = static_cast<float>(value.im);
}
// The inverse multiplies by the conjugate of w, so one twiddle table serves both directions. For x
// = (1, 2) and w = (0, -1) the forward product is (2, -1) and the inverse one (-2, 1).
template <bool Inverse>
inline ComplexD Multiply(ComplexD x, const float* w) {
  const double wr = w[0];
  const double wi = w[1];
  if constexpr (Inverse) {
    return {x.re * wr + x.im * wi, x.im * wr - x.re * wi};
  } else {
    return {x.re * wr - x.im * wi, x.re * wi + x.im * wr};
  }
}

// One radix-4 butterfly on points base, +q, +2q, +3q; w points at an entry (W^j, W^2j, W^3j).
template <bool Inverse>
inline void Radix4Butterfly(float* data, std::uint64_t base, std::uint64_t q, const float* w) {
  const ComplexD a = Load(data, base);
  // Bit reversal swaps the two middle quarters: the points at +q come from input indices 2 mod 4
  // and take W^2j, those at +2q from 1 mod 4 and take W^j. Exchanging the factors would break the
  // transform.
  const ComplexD b = Multiply<Inverse>(Load(data, base + q), w + 2);
  const ComplexD c = Multiply<Inverse>(Load(data, base + 2 * q), w);
  const ComplexD d = Multiply<Inverse>(Load(data, base + 3 * q), w + 4);
  const ComplexD sumAB{a.re + b.re, a.im + b.im};
  const ComplexD sumCD{c.re + d.re, c.im + d.im};
  const ComplexD e{a.re - b.re, a.im - b.im};
  const ComplexD f{c.re - d.re, c.im - d.im};
  // All four points are loaded before the first store, so the butterfly can work in place. Inputs
  // 1, 2, 3, 4 lie reordered as 1, 3, 2, 4 and give, with unit factors, 10, -2 + 2i, -2, -2 - 2i
  // going forward; the inverse exchanges the results at +q and +3q.
  Store(data, base, {sumAB.re + sumCD.re, sumAB.im + sumCD.im});
  Store(data, base + 2 * q, {sumAB.re - sumCD.re, sumAB.im - sumCD.im});
  if constexpr (Inverse) {
    Store(data, base + q, {e.re - f.im, e.im + f.re});
    Store(data, base + 3 * q, {e.re + f.im, e.im - f.re});
  } else {
    Store(data, base + q, {e.re + f.im, e.im - f.re});
    Store(data, base + 3 * q, {e.re - f.im, e.im + f.re});
  }
}

// Decimation-in-time passes over bit-reversed data: radix-4 throughout, with one radix-2 pass
// of length 8 at odd orders.
template <bool Inverse>
void FftRadix(float* data, std::uint64_t n, const float* twiddles) {
  static constexpr float kOne[6] = {1, 0, 1, 0, 1, 0};
  // In the first pass j is always 0, so every factor is 1 and no table is read. It takes four
  // points at a time, so n must be at least 4.
  for (std::uint64_t g = 0; g < n; g += 4) {
    Radix4Butterfly<Inverse>(data, g, 1, kOne);
  }
  std::uint64_t length = 16;
  // The mask has the even bits set, and n is a power of two: 16 is bit 4 and hits it, 32 is bit 5
  // and does not.
  if ((n & 0x5555555555555555ull) == 0) {  // odd order: radix-2 pass of length 8
    // Entry n/8 of the table holds W^(n/8), W^(2n/8) and W^(3n/8), which are just the factors for
    // j = 1, 2 and 3 of a length-8 pass; j = 0 needs none.
    const float* entry = twiddles + 6 * (n / 8);
    for (std::uint64_t g = 0; g < n; g += 8) {
      for (std::uint64_t j = 0; j < 4; ++j) {
        const ComplexD a = Load(data, g + j);
        const ComplexD c = j == 0 ? Load(data, g + 4) : Multiply<Inverse>(Load(data, g + 4 + j),
                                                                         entry + 2 * (j - 1));
        Store(data, g + j, {a.re + c.re, a.im + c.im});
        Store(data, g + 4 + j, {a.re - c.re, a.im - c.im});
      }
    }
    length = 32;
  }
  for (; length <= n; length *= 4) {
    const std::uint64_t quarter = length / 4;
    // The table is made for length n, and shorter passes step through it in larger strides. With n
    // = 64, length 16 reads every fourth entry (24 floats apart) and length 64 reads each one.
    const std::uint64_t stride = 6 * (n / length);
    for (std::uint64_t g = 0; g < n; g += length) {
      for (std::uint64_t j = 0; j < quarter; ++j) {
        Radix4Butterfly<Inverse>(data, g + j, quarter, twiddles + j * stride);
      }
    }
  }
}

constexpr auto* FftRadixForward = &FftRadix<false>;
constexpr auto* FftRadixInverse = &FftRadix<true>;

// The level's part in the large-order plans.
struct LargePolicy : Level {
  using Real = double;
  static constexpr bool kLaneGroups = false;
  template <bool Inverse>
  static void Radix(float* data, std::uint64_t n, const float* twiddles, float*) {
    // The scalar passes work in place, so the work buffer that the shared plan interface supplies
    // stays unnamed.
    FftRadix<Inverse>(data, n, twiddles);
  }
  static KernelStatus Scale(float value, float* data, std::int32_t length) {
    return VecScaleInPlace_Generic(value, data, length);
  }
};

// Forward real split of the half-length spectrum; the table holds (A(k), B(k)) pairs.
void RealFftPostProcess(float* data, std::uint64_t n, const float* table) {
  // Point 0 is not touched, and n/2 is its own partner and is handled after the loop. Here A and B
  // alternate for each k, while the SSE levels store them in groups of four, so a table fits only
  // the layout it was built for.
  for (std::uint64_t k = 1; k < n / 2; ++k) {
    const std::uint64_t p = n - k;
    const double ar = data[2 * k], ai = data[2 * k + 1];
    const double br = data[2 * p], bi = data[2 * p + 1];
    const double a = table[2 * k], b = table[2 * k + 1];
    const double g = (ar - br) * b + (ai + bi) * a;
    const double h = (ai + bi) * b - (ar - br) * a;
    data[2 * k] = static_cast<float>(br + g);
    data[2 * k + 1] = static_cast<float>(h - bi);
    data[2 * p] = static_cast<float>(ar - g);
    data[2 * p + 1] = static_cast<float>(h - ai);
  }
  data[n + 1] = -data[n + 1];
}

// Inverse fold into twice the half-length spectrum; the table holds (A'(k), B'(k)) pairs.
void RealFftPreProcess(float* data, std::uint64_t n, const float* table) {
  for (std::uint64_t k = 1; k < n / 2; ++k) {
    const std::uint64_t p = n - k;
    // Widening one operand first makes the addition happen in double; a float sum would already be
    // rounded.
    const double s = static_cast<double>(data[2 * k]) + data[2 * p];
    const double dr = static_cast<double>(data[2 * k]) - data[2 * p];
    const double si = static_cast<double>(data[2 * k + 1]) + data[2 * p + 1];
    const double di = static_cast<double>(data[2 * k + 1]) - data[2 * p + 1];
    const double a = table[2 * k], b = table[2 * k + 1];
    const double hh = dr * b - si * a;
    const double gg = dr * a + si * b;
    data[2 * k] = static_cast<float>(s + hh);
    data[2 * k + 1] = static_cast<float>(di + gg);
    data[2 * p] = static_cast<float>(s - hh);
    data[2 * p + 1] = static_cast<float>(gg - di);
  }
  // The loop leaves out point n/2; it needs the same doubling as the others, together with a
  // conjugation.
  data[n] = 2 * data[n];
  data[n + 1] = -2 * data[n + 1];
}

struct Transforms {
  // Reordering and radix passes up to complex order 10, the large-order plans above.
  template <bool Inverse>
  static void Complex(const RealFftSpec* spec, const float* src, float* dst, int m, float* work) {
    // The large plan does its own scaling through LargePolicy::Scale, hence the return before the
    // scaling step below.
    if (m > Level::kSmallLimit) {
      LargeScalarFft<LargePolicy, Inverse>(spec, work).Run(src, dst, m);
      return;
    }
    const std::uint64_t n = std::uint64_t{1} << m;
    const auto* table = SpecTable<const std::int32_t>(spec, spec->bitRevTable);
    // A copying reversal within one buffer would overwrite points it has yet to read, so equal
    // pointers take the swapping routine.
    if (src == dst) {
      FftBitReverseInPlace(dst, n, table);
    } else {
      FftBitReverseCopy(src, dst, n, table);
    }
    (Inverse ? FftRadixInverse : FftRadixForward)(dst, n, SpecTable<const float>(spec, spec->radixTwiddles));
    if (Inverse ? spec->scaleInverse == 1 : spec->scaleForward == 1) {
      VecScaleInPlace_Generic(spec->scaleFactor, dst, static_cast<std::int32_t>(2 * n));
    }
  }

  template <bool Forward>
  static void Split(float* data, std::uint64_t n, const float* table) {
    if (Forward) {
      RealFftPostProcess(data, n, table);
    } else {
      RealFftPreProcess(data, n, table);
    }
  }
};

}  // namespace

KernelStatus RealFftForward_Generic(const float* src, float* dst, const RealFftSpec* spec,
                                    std::uint8_t* workBuffer) {
  return RealFftForwardFrame<Transforms>(src, dst, spec, workBuffer);
}

KernelStatus RealFftInverse_Generic(const float* src, float* dst, const RealFftSpec* spec,
                                    std::uint8_t* workBuffer) {
  return RealFftInverseFrame<Transforms>(src, dst, spec, workBuffer);
}

KernelStatus RealFftCreate_Generic(RealFftSpec** outSpec, std::int32_t order, std::int32_t flag,
                                   std::int32_t hint) {
  // Creation, size queries and initialisation all use the same Level, so the block a caller
  // allocates from the reported sizes matches the tables that initialisation writes into it.
  return FftCreate<Level>(outSpec, order, flag, hint);
}
KernelStatus RealFftFree_Generic(RealFftSpec* spec) { return FftFree(spec); }
// The hint is accepted for the common signature but has no influence on the sizes.
KernelStatus RealFftGetSize_Generic(std::int32_t order, std::int32_t flag, std::int32_t,
                                    std::int32_t* specBytes, std::int32_t* initBytes,
                                    std::int32_t* workBytes) {
  return FftGetSize<Level>(order, flag, specBytes, initBytes, workBytes);
}
// Reports the sizes in 64 bits, for orders whose block exceeds what the 32-bit query can express.
KernelStatus RealFftGetSizeWide_Generic(std::int32_t order, std::int32_t flag,
                                        RealFftSizes* sizes) {
  return FftGetSizeWide<Level>(order, flag, sizes);
}
KernelStatus RealFftInit_Generic(RealFftSpec** outSpec, std::int32_t order, std::int32_t flag,
                                 std::int32_t hint, std::uint8_t* specMem,
                                 std::uint8_t* initBuf) {
  return FftInit<Level>(outSpec, order, flag, hint, specMem, initBuf);
}
KernelStatus RealFftGetBufferSize_Generic(const RealFftSpec* spec, std::int32_t* bytes) {
  return FftGetBufferSize(spec, bytes);
}
KernelStatus FftZeroInit_Generic(void* dst, std::int32_t bytes) {
  return FftZeroInit<Level>(dst, bytes);
}

}  // namespace SignalKernels
