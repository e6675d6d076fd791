// The spectrum conversions at every level.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "analyzer/dsp/KernelDispatch.h"
#include "analyzer/dsp/bench/support/LevelBenchmark.h"

namespace SignalKernels::Bench {
namespace {

// The values are built on the first call and then reused, and the fixed seed gives each level the
// same input. The array holds 2 * 65536 floats because PowerSpectrum reads n complex elements, or
// 2n floats, with n up to 65536.
const std::vector<float>& Spectrum() {
  static const std::vector<float> values = [] {
    std::mt19937 generator(7);
    std::uniform_real_distribution<float> distribution(-1.0f, 1.0f);
    std::vector<float> v(2 * 65536);
    for (float& x : v) x = distribution(generator);
    return v;
  }();
  return values;
}

// The registrations run as a side effect of initialising this constant, before main starts, and
// the returned true merely gives it a value.
const bool registered = [] {
  // n packed floats become n complex elements.
  RegisterEveryLevel("PackedToComplex", [](benchmark::State& state, std::int32_t level) {
    const auto n = static_cast<std::int32_t>(state.range(0));
    // The output takes two floats per element and is allocated outside the timed loop.
    std::vector<float> complex(2 * n);
    for (auto _ : state) {
      PackedToComplexTable[level](Spectrum().data(), complex.data(), n);
      // These two calls make the output count as used, so the kernel call cannot be optimised
      // away.
      benchmark::DoNotOptimize(complex.data());
      benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
  });
  // n complex elements become n powers.
  RegisterEveryLevel("PowerSpectrum", [](benchmark::State& state, std::int32_t level) {
    const auto n = static_cast<std::int32_t>(state.range(0));
    std::vector<float> power(n);
    for (auto _ : state) {
      PowerSpectrumTable[level](Spectrum().data(), power.data(), n);
      benchmark::DoNotOptimize(power.data());
      benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
  });
  return true;
}();

}  // namespace
}  // namespace SignalKernels::Bench
