// Logarithm, power, arctangent and rounding at every level, and the C library's scalar logf,
// powf and atan2f over the same data as peers.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "analyzer/dsp/KernelDispatch.h"
#include "analyzer/dsp/bench/support/LevelBenchmark.h"

namespace SignalKernels::Bench {
namespace {

// Upper bound on a benchmark's length argument: each input holds exactly this many floats and
// RunUnary does no bounds check, so a longer length would read past the end.
constexpr std::size_t kMaxLength = 65536;

// The fixed seed repeats the same sequence on every call, so all levels and the peer work on equal
// data.
std::vector<float> Uniform(float low, float high, std::uint32_t seed) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> distribution(low, high);
  std::vector<float> values(kMaxLength);
  for (float& v : values) v = distribution(generator);
  return values;
}

// Power-spectrum-like magnitudes over many decades, as the analysis engine takes logarithms of.
const std::vector<float>& LnInput() {
  // Exponentiating uniform values spreads them evenly in the logarithm: exp(-14) is about 8.3e-7
  // and exp(7) about 1097, roughly nine decades, all positive so each logarithm is finite.
  static const std::vector<float> values = [] {
    std::vector<float> v = Uniform(-14.0f, 7.0f, 1);
    for (float& x : v) x = std::exp(x);
    return v;
  }();
  return values;
}
// Bases stay positive because a negative base with the fractional exponent 2.2 would give NaN.
const std::vector<float>& PowInput() {
  static const std::vector<float> values = Uniform(0.1f, 1.0f, 2);
  return values;
}
const std::vector<float>& Atan2InputY() {
  static const std::vector<float> values = Uniform(-1.0f, 1.0f, 3);
  return values;
}
// A seed different from the y input's keeps y and x from being equal pairwise; with both signs in
// each, the angles fall in all four quadrants.
const std::vector<float>& Atan2InputX() {
  static const std::vector<float> values = Uniform(-1.0f, 1.0f, 4);
  return values;
}
const std::vector<float>& RoundInput() {
  static const std::vector<float> values = Uniform(-1000.0f, 1000.0f, 5);
  return values;
}

constexpr float kPowExponent = 2.2f;

// Items are iterations times length, so rates read as elements per second and compare across
// lengths. Call it after the timed loop, when the iteration count is final.
void CountElements(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The kernel is any callable taking source, destination and length; lambdas adapt those with
// further arguments. Its return value is ignored.
template <typename Kernel>
void RunUnary(benchmark::State& state, const std::vector<float>& input, Kernel kernel) {
  const auto length = static_cast<std::int32_t>(state.range(0));
  std::vector<float> dst(length);
  for (auto _ : state) {
    kernel(input.data(), dst.data(), length);
    // Exposing the pointer and then clobbering memory makes the stored results count as used, so
    // the compiler can't drop the inlined scalar loops.
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  CountElements(state);
}

// Registration happens during static initialization, before main; the inputs are function-local
// statics, built on first use, so they don't depend on initialization order.
const bool registered = [] {
  RegisterEveryLevel("VecLn", [](benchmark::State& state, std::int32_t level) {
    RunUnary(state, LnInput(), VecLnTable[level]);
  });
  RegisterPeer("VecLn", "glibc", [](benchmark::State& state) {
    RunUnary(state, LnInput(), [](const float* src, float* dst, std::int32_t n) {
      for (std::int32_t i = 0; i < n; ++i) dst[i] = logf(src[i]);
    });
  });

  RegisterEveryLevel("VecPowScalar", [](benchmark::State& state, std::int32_t level) {
    // The lambda puts the exponent between source and destination, where this table's signature
    // expects it.
    RunUnary(state, PowInput(), [level](const float* src, float* dst, std::int32_t n) {
      VecPowScalarTable[level](src, kPowExponent, dst, n);
    });
  });
  RegisterPeer("VecPowScalar", "glibc", [](benchmark::State& state) {
    RunUnary(state, PowInput(), [](const float* src, float* dst, std::int32_t n) {
      for (std::int32_t i = 0; i < n; ++i) dst[i] = powf(src[i], kPowExponent);
    });
  });

  RegisterEveryLevel("VecAtan2", [](benchmark::State& state, std::int32_t level) {
    // RunUnary carries only y; the lambda fetches x itself, and index i pairs the two.
    RunUnary(state, Atan2InputY(), [level](const float* y, float* dst, std::int32_t n) {
      VecAtan2Table[level](y, Atan2InputX().data(), dst, n);
    });
  });
  RegisterPeer("VecAtan2", "glibc", [](benchmark::State& state) {
    RunUnary(state, Atan2InputY(), [](const float* y, float* dst, std::int32_t n) {
      const float* x = Atan2InputX().data();
      for (std::int32_t i = 0; i < n; ++i) dst[i] = atan2f(y[i], x[i]);
    });
  });

  RegisterEveryLevel("VecRound", [](benchmark::State& state, std::int32_t level) {
    RunUnary(state, RoundInput(), VecRoundTable[level]);
  });
  return true;
}();

}  // namespace
}  // namespace SignalKernels::Bench
