// The real FFT at every level beside FFTW single precision, orders 6 to 22, on the same
// 32-byte-aligned buffers in the same run. Benchmarks are "<Direction>/<column>/<order>" with
// direction Forward or Inverse and column a level suffix, "fftw" (its best plans) or
// "fftw-nosimd" (FFTW_NO_SIMD); FFTW's are r2c and c2r with FFTW_MEASURE plans, made before the
// timed loop within the planner's time limit that the main sets. FFTW's half-complex spectrum is not converted to our packed layout (that
// conversion is not timed). c2r overwrites its input, so every inverse iteration, ours and
// FFTW's alike, first copies the spectrum into the input buffer (N floats ours, N + 2 FFTW's);
// the copy is inside the timed loop for both. The table itself is printed by RealFftTable.cpp.

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "analyzer/dsp/KernelDispatch.h"
#include "analyzer/dsp/RealFftSpec.h"

namespace SignalKernels::Bench {
namespace {

constexpr int kFirstOrder = 6;
constexpr int kLastOrder = 22;

// Each benchmark runs a few short repetitions, of which the table keeps the fastest: other work
// on the machine only ever slows a repetition down. The whole table takes about a minute.
constexpr double kMinSeconds = 0.02;
constexpr int kRepetitions = 3;

// A single-precision FFTW plan, destroyed with its owner.
class FftwPlan {
 public:
  explicit FftwPlan(fftwf_plan plan) : plan_(plan) {}
  ~FftwPlan() { fftwf_destroy_plan(plan_); }
  FftwPlan(const FftwPlan&) = delete;
  FftwPlan& operator=(const FftwPlan&) = delete;
  void Execute() const { fftwf_execute(plan_); }

 private:
  fftwf_plan plan_;
};

FftwPlan PlanForward(int points, float* signal, float* spectrum, unsigned flags) {
  return FftwPlan(fftwf_plan_dft_r2c_1d(points, signal, reinterpret_cast<fftwf_complex*>(spectrum),
                                        flags));
}

FftwPlan PlanInverse(int points, float* spectrum, float* signal, unsigned flags) {
  return FftwPlan(fftwf_plan_dft_c2r_1d(points, reinterpret_cast<fftwf_complex*>(spectrum),
                                        signal, flags));
}

class AlignedBuffer {
 public:
  explicit AlignedBuffer(std::size_t floats)
      : data_(static_cast<float*>(AlignedAllocWide(floats * sizeof(float)))) {
    for (std::size_t i = 0; i < floats; ++i) {
      data_[i] = static_cast<float>((i * 7919) % 1000) / 500.0f - 1.0f;
    }
  }
  ~AlignedBuffer() { AlignedFree(data_); }
  AlignedBuffer(const AlignedBuffer&) = delete;
  AlignedBuffer& operator=(const AlignedBuffer&) = delete;
  float* get() const { return data_; }

 private:
  float* data_;
};

// Signal, spectrum, input copy and output of one order: N + 2 floats each (FFTW's half-complex
// spectrum needs the two extra).
struct Buffers {
  explicit Buffers(std::size_t points)
      : points(points), signal(points + 2), spectrum(points + 2), input(points + 2),
        output(points + 2) {}
  std::size_t points;
  AlignedBuffer signal, spectrum, input, output;
};

void LevelForward(benchmark::State& state, std::int32_t level, int order) {
  Buffers buffers(std::size_t{1} << order);
  RealFftSpec* spec = nullptr;
  RealFftCreateTable[level](&spec, order, kFftScaleInverse, 0);
  std::int32_t workBytes = 0;
  kRealFftLevelMembers[level].getBufferSize(spec, &workBytes);
  AlignedBuffer work(workBytes / 4 + 8);
  const auto forward = RealFftForwardTable[level];
  for (auto _ : state) {
    forward(buffers.signal.get(), buffers.output.get(), spec,
            reinterpret_cast<std::uint8_t*>(work.get()));
    benchmark::ClobberMemory();
  }
  RealFftFreeTable[level](spec);
}

void LevelInverse(benchmark::State& state, std::int32_t level, int order) {
  Buffers buffers(std::size_t{1} << order);
  RealFftSpec* spec = nullptr;
  RealFftCreateTable[level](&spec, order, kFftScaleInverse, 0);
  std::int32_t workBytes = 0;
  kRealFftLevelMembers[level].getBufferSize(spec, &workBytes);
  AlignedBuffer work(workBytes / 4 + 8);
  RealFftForwardTable[level](buffers.signal.get(), buffers.spectrum.get(), spec, nullptr);
  const auto inverse = kRealFftLevelMembers[level].inverse;
  for (auto _ : state) {
    std::memcpy(buffers.input.get(), buffers.spectrum.get(), buffers.points * sizeof(float));
    inverse(buffers.input.get(), buffers.output.get(), spec,
            reinterpret_cast<std::uint8_t*>(work.get()));
    benchmark::ClobberMemory();
  }
  RealFftFreeTable[level](spec);
}

void FftwForward(benchmark::State& state, unsigned flags, int order) {
  Buffers buffers(std::size_t{1} << order);
  const FftwPlan plan = PlanForward(1 << order, buffers.input.get(), buffers.output.get(), flags);
  // Planning with FFTW_MEASURE overwrote the input.
  std::memcpy(buffers.input.get(), buffers.signal.get(), buffers.points * sizeof(float));
  for (auto _ : state) {
    plan.Execute();
    benchmark::ClobberMemory();
  }
}

void FftwInverse(benchmark::State& state, unsigned flags, int order) {
  Buffers buffers(std::size_t{1} << order);
  const FftwPlan plan = PlanInverse(1 << order, buffers.input.get(), buffers.output.get(), flags);
  // FFTW's spectrum of the signal, made after the measuring planner overwrote the buffers;
  // planning with FFTW_ESTIMATE leaves them alone.
  std::memcpy(buffers.output.get(), buffers.signal.get(), buffers.points * sizeof(float));
  PlanForward(1 << order, buffers.output.get(), buffers.spectrum.get(), FFTW_ESTIMATE).Execute();
  for (auto _ : state) {
    std::memcpy(buffers.input.get(), buffers.spectrum.get(), (buffers.points + 2) * sizeof(float));
    plan.Execute();
    benchmark::ClobberMemory();
  }
}

template <typename Body>
void Register(const char* direction, const std::string& column, int order, Body body) {
  const std::string name = std::string(direction) + "/" + column + "/" + std::to_string(order);
  benchmark::RegisterBenchmark(name.c_str(), body)
      ->Unit(benchmark::kMicrosecond)
      ->MinTime(kMinSeconds)
      ->Repetitions(kRepetitions);
}

constexpr std::pair<const char*, unsigned> kFftwPlans[] = {
    {"fftw", FFTW_MEASURE}, {"fftw-nosimd", FFTW_MEASURE | FFTW_NO_SIMD}};

const bool registered = [] {
  for (int order = kFirstOrder; order <= kLastOrder; ++order) {
    for (std::int32_t level = 0; level < kLevelCount; ++level) {
      if (!ProcessorSupportsLevel(level)) continue;
      const std::string column(kLevelSuffixes[level]);
      Register("Forward", column, order,
               [level, order](benchmark::State& s) { LevelForward(s, level, order); });
      Register("Inverse", column, order,
               [level, order](benchmark::State& s) { LevelInverse(s, level, order); });
    }
    for (const auto& [peer, flags] : kFftwPlans) {
      Register("Forward", peer, order,
               [flags, order](benchmark::State& s) { FftwForward(s, flags, order); });
      Register("Inverse", peer, order,
               [flags, order](benchmark::State& s) { FftwInverse(s, flags, order); });
    }
  }
  return true;
}();

}  // namespace
}  // namespace SignalKernels::Bench
