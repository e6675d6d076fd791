// The real FFT at every level beside FFTW single precision, orders 6 to 22, on the same
// 32-byte-aligned buffers in the same run. Rows are "RealFftForward/<order>" and
// "RealFftInverse/<order>"; the columns fftw (its best plans) and fftw-nosimd (FFTW_NO_SIMD)
// are FFTW's r2c and c2r with FFTW_MEASURE plans, made before the timed loop. FFTW's
// half-complex spectrum is not converted to our packed layout (that conversion is not timed).
// c2r overwrites its input, so every inverse iteration, ours and FFTW's alike, first copies the
// N-float spectrum into the input buffer; the copy is inside the timed loop for both.
//
// FFTW is loaded at run time (libfftw3f.so.3); without it only the levels are measured.

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "analyzer/dsp/KernelDispatch.h"
#include "analyzer/dsp/RealFftSpec.h"

namespace SignalKernels::Bench {
namespace {

constexpr int kFirstOrder = 6;
constexpr int kLastOrder = 22;

// The few FFTW entry points the peer needs (FFTW's documented C interface).
class Fftw {
 public:
  static const Fftw& Get() {
    static const Fftw fftw;
    return fftw;
  }
  bool Loaded() const { return planForward_ != nullptr; }
  void* PlanForward(int n, float* in, float* out, unsigned flags) const {
    return planForward_(n, in, out, flags);
  }
  void* PlanInverse(int n, float* in, float* out, unsigned flags) const {
    return planInverse_(n, in, out, flags);
  }
  void Execute(void* plan) const { execute_(plan); }
  void Destroy(void* plan) const { destroy_(plan); }

  static constexpr unsigned kMeasure = 0;
  static constexpr unsigned kNoSimd = 1u << 17;

 private:
  using PlanFn = void* (*)(int, float*, float*, unsigned);
  using PlanOpFn = void (*)(void*);
  Fftw() {
    library_ = dlopen("libfftw3f.so.3", RTLD_NOW | RTLD_LOCAL);
    if (library_ == nullptr) return;
    planForward_ = reinterpret_cast<PlanFn>(dlsym(library_, "fftwf_plan_dft_r2c_1d"));
    planInverse_ = reinterpret_cast<PlanFn>(dlsym(library_, "fftwf_plan_dft_c2r_1d"));
    execute_ = reinterpret_cast<PlanOpFn>(dlsym(library_, "fftwf_execute"));
    destroy_ = reinterpret_cast<PlanOpFn>(dlsym(library_, "fftwf_destroy_plan"));
    if (!planForward_ || !planInverse_ || !execute_ || !destroy_) planForward_ = nullptr;
  }
  void* library_ = nullptr;
  PlanFn planForward_ = nullptr;
  PlanFn planInverse_ = nullptr;
  PlanOpFn execute_ = nullptr;
  PlanOpFn destroy_ = nullptr;
};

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
  const Fftw& fftw = Fftw::Get();
  Buffers buffers(std::size_t{1} << order);
  void* plan = fftw.PlanForward(1 << order, buffers.signal.get(), buffers.output.get(), flags);
  for (auto _ : state) {
    fftw.Execute(plan);
    benchmark::ClobberMemory();
  }
  fftw.Destroy(plan);
}

void FftwInverse(benchmark::State& state, unsigned flags, int order) {
  const Fftw& fftw = Fftw::Get();
  Buffers buffers(std::size_t{1} << order);
  void* plan = fftw.PlanInverse(1 << order, buffers.input.get(), buffers.output.get(), flags);
  // Planning with FFTW_MEASURE overwrote the buffers: a spectrum of the signal again.
  void* forward = fftw.PlanForward(1 << order, buffers.output.get(), buffers.spectrum.get(), flags);
  std::memcpy(buffers.output.get(), buffers.signal.get(), buffers.points * sizeof(float));
  fftw.Execute(forward);
  fftw.Destroy(forward);
  for (auto _ : state) {
    std::memcpy(buffers.input.get(), buffers.spectrum.get(), buffers.points * sizeof(float));
    fftw.Execute(plan);
    benchmark::ClobberMemory();
  }
  fftw.Destroy(plan);
}

template <typename Body>
void Register(const std::string& name, int order, Body body) {
  benchmark::RegisterBenchmark((name + "/" + std::to_string(order)).c_str(), body)
      ->Unit(benchmark::kMicrosecond);
}

const bool registered = [] {
  for (int order = kFirstOrder; order <= kLastOrder; ++order) {
    for (std::int32_t level = 0; level < kLevelCount; ++level) {
      if (!ProcessorSupportsLevel(level)) continue;
      const std::string suffix(kLevelSuffixes[level]);
      Register("RealFftForward/" + suffix, order,
               [level, order](benchmark::State& s) { LevelForward(s, level, order); });
      Register("RealFftInverse/" + suffix, order,
               [level, order](benchmark::State& s) { LevelInverse(s, level, order); });
    }
    if (!Fftw::Get().Loaded()) continue;
    for (const auto& [peer, flags] :
         {std::pair{"fftw", Fftw::kMeasure}, std::pair{"fftw-nosimd", Fftw::kNoSimd}}) {
      Register(std::string("RealFftForward/") + peer, order,
               [flags, order](benchmark::State& s) { FftwForward(s, flags, order); });
      Register(std::string("RealFftInverse/") + peer, order,
               [flags, order](benchmark::State& s) { FftwInverse(s, flags, order); });
    }
  }
  return true;
}();

}  // namespace
}  // namespace SignalKernels::Bench
