// The vector primitives (fill, copy, scaling, arithmetic, statistics, extrema, polar conversion
// and the Kaiser window) at every level.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "analyzer/dsp/KernelDispatch.h"
#include "analyzer/dsp/bench/support/LevelBenchmark.h"

namespace SignalKernels::Bench {
namespace {

// Equals the longest length that the registration helpers request; a longer one there would run
// past these operands.
constexpr std::size_t kMaxLength = 65536;

// Operands shared by every benchmark: two inputs, ones (so that repeated in-place products keep
// their values instead of drifting into denormals) and two outputs.
struct Operands {
  std::vector<float> a, b, ones, out, secondOut;
  Operands()
      : a(kMaxLength),
        b(kMaxLength),
        ones(kMaxLength, 1.0f),
        out(kMaxLength, 1.0f),
        secondOut(kMaxLength) {
    // One generator fills a and then b, so the two differ from each other but repeat from run to
    // run. All values are positive and well away from zero.
    std::mt19937 generator(11);
    std::uniform_real_distribution<float> distribution(0.01f, 2.0f);
    for (float& x : a) x = distribution(generator);
    for (float& x : b) x = distribution(generator);
  }
};

// The single instance is built on first use and is writable, so out enters a benchmark with
// whatever the previous one left in it.
Operands& Data() {
  static Operands operands;
  return operands;
}

// Registers a primitive whose call is run(level, operands, n) for every level.
template <typename Run>
void Register(const char* name, Run run) {
  // run is captured by value because the library calls this lambda long after Register has
  // returned.
  RegisterEveryLevel(name, [run](benchmark::State& state, std::int32_t level) {
    const auto n = static_cast<std::int32_t>(state.range(0));
    Operands& d = Data();
    for (auto _ : state) {
      run(level, d, n);
      benchmark::DoNotOptimize(d.out.data());
      benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
  });
}

// Registration happens while this constant is initialised, before main. The lambdas below capture
// nothing and reach their buffers through the Operands argument.
const bool registered = [] {
  Register("VecFill", [](int l, Operands& d, int n) { VecFillTable[l](1.5f, d.out.data(), n); });
  Register("VecCopy",
           [](int l, Operands& d, int n) { VecCopyTable[l](d.a.data(), d.out.data(), n); });
  Register("VecAdd", [](int l, Operands& d, int n) {
    VecAddTable[l](d.a.data(), d.b.data(), d.out.data(), n);
  });
  Register("VecSub", [](int l, Operands& d, int n) {
    VecSubTable[l](d.a.data(), d.b.data(), d.out.data(), n);
  });
  Register("VecMul", [](int l, Operands& d, int n) {
    VecMulTable[l](d.a.data(), d.b.data(), d.out.data(), n);
  });
  // Multiplying by ones leaves out unchanged, so any number of passes works on the same values.
  Register("VecMulInPlace", [](int l, Operands& d, int n) {
    VecMulInPlaceTable[l](d.ones.data(), d.out.data(), n);
  });
  Register("VecScale",
           [](int l, Operands& d, int n) { VecScaleTable[l](d.a.data(), 0.5f, d.out.data(), n); });
  // The factor rounds to the first float above 1, so this is not the multiplication by exactly
  // one, which the arithmetic tests expect to leave even NaN bits alone. The values still move
  // very little in a pass.
  Register("VecScaleInPlace",
           [](int l, Operands& d, int n) { VecScaleInPlaceTable[l](1.0000001f, d.out.data(), n); });
  // Each pass adds to the result of the one before, so the values climb during the run but stay
  // ordinary finite floats.
  Register("VecAddConstInPlace",
           [](int l, Operands& d, int n) { VecAddConstInPlaceTable[l](0.25f, d.out.data(), n); });
  Register("VecConstMinus", [](int l, Operands& d, int n) {
    VecConstMinusTable[l](d.a.data(), 1.5f, d.out.data(), n);
  });
  // The reductions from here on store their result at the start of out, which the shared loop
  // already marks as used.
  Register("VecDot", [](int l, Operands& d, int n) {
    VecDotTable[l](d.a.data(), d.b.data(), n, d.out.data());
  });
  Register("VecRamp",
           [](int l, Operands& d, int n) { VecRampTable[l](d.out.data(), n, 0.1f, 0.001f); });
  Register("VecMean",
           [](int l, Operands& d, int n) { VecMeanTable[l](d.a.data(), n, d.out.data(), 1); });
  // The two results go to neighbouring elements of out, which exist because the shortest length is
  // 64.
  Register("VecMeanStdDev", [](int l, Operands& d, int n) {
    VecMeanStdDevTable[l](d.a.data(), n, d.out.data(), d.out.data() + 1, 1);
  });
  Register("VecMin",
           [](int l, Operands& d, int n) { VecMinTable[l](d.a.data(), n, d.out.data()); });
  Register("VecMax",
           [](int l, Operands& d, int n) { VecMaxTable[l](d.a.data(), n, d.out.data()); });
  Register("VecMaxIndex", [](int l, Operands& d, int n) {
    std::int32_t index;
    // index lies outside out, so it needs its own DoNotOptimize to count as used.
    VecMaxIndexTable[l](d.a.data(), n, d.out.data(), &index);
    benchmark::DoNotOptimize(index);
  });
  Register("VecMaxEveryInPlace", [](int l, Operands& d, int n) {
    VecMaxEveryInPlaceTable[l](d.a.data(), d.out.data(), n);
  });
  // The one primitive here with two output arrays, which is why Operands has secondOut.
  Register("PolarToCartesian", [](int l, Operands& d, int n) {
    PolarToCartesianTable[l](d.a.data(), d.b.data(), d.out.data(), d.secondOut.data(), n);
  });
  // The window is applied to a fresh copy of ones each time, as the engine builds it.
  Register("KaiserWindowInPlace", [](int l, Operands& d, int n) {
    // Without the refill, each pass would apply the window to an already windowed array. The
    // refill is inside the timed loop, so its cost is part of every level's time and draws the
    // speed-ups somewhat towards 1.
    std::fill_n(d.out.data(), n, 1.0f);
    // The last argument shrinks as n grows: 50 / 64 is 0.78125 for the shortest length.
    KaiserWindowInPlaceTable[l](d.out.data(), n, 50.0f / n);
  });
  return true;
}();

}  // namespace
}  // namespace SignalKernels::Bench
