// Per-period cost of the PCI Express engine with one program's client on it:
// the engine's conversions to and from the rings and the client's exchange
// with its shared buffer, at 2, 32 and 128 channels and 32, 64 and 256
// frames. Each figure is also printed as a fraction of the period at 48 kHz.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "WDM/QUVOAVBUserClient.h"
#include "WDM/ThunderboltAudioEngine.h"
#include "WDM/tests/FakeAudioDMA.h"
#include "platform/kernel/CallerProcess.h"
#include "platform/kernel/testing/KernelTestSupport.h"
#include "platform/kernel/testing/LocalCallerProcess.h"
#include "bench/support/GoogleBenchmarkCommandLine.h"

namespace {

namespace sab = SharedAudioBuffer;
constexpr LONG kRate = 48000;

// One engine in interrupt mode with one running 'IOIO' client, synchronised and ready for periods.
class Rig {
 public:
  Rig(LONG channels, LONG frames) : frames_(frames) {
    platform::kernel::CallerScope scope(&caller_);
    dma_ = new wdm_test::FakeAudioDMA;
    engine_ = ThunderboltAudioEngine::Create(nullptr, nullptr, dma_);
    LONG ringChannels = std::max<LONG>(channels, 4);
    engine_->SetProperties(AudioEngineProperties{1, 0, 1, kRate, kRate, channels, ringChannels, channels,
                                                 ringChannels, frames, 32, 32});
    client_ = new QUVOAVBUserClient(kClientTypeASIO, nullptr, nullptr, nullptr, nullptr, engine_);
    caller_.AddMemory(buffer_.get(), sab::kSize, true);
    caller_.AddMemory(&switch_, 4, true);
    caller_.AddMemory(&eventTime_, 8, true);
    CreateAudioBufferArgs buffer{caller_.AddEvent(event_), reinterpret_cast<std::uint64_t>(buffer_.get()),
                                 reinterpret_cast<std::uint64_t>(&switch_),
                                 reinterpret_cast<std::uint64_t>(&eventTime_)};
    Request(kCreateAudioBuffer, &buffer, sizeof buffer);
    RunChannelsArgs run{channels, channels};
    Request(kSetRunChannels, &run, sizeof run);
    SetAudioEnginePropertyArgs start{kPropertyRunState, 1};
    Request(kSetAudioEngineProperty, &start, sizeof start);
    kernel_.Runtime().WaitUntilIdle();
    stride_ = ULONG(ringChannels) + 2;
    DeviceWrites(kFirstWrite);
    if (dma_->interruptClient) dma_->interruptClient->OnInterrupt(0);
  }
  ~Rig() {
    platform::kernel::CallerScope scope(&caller_);
    client_->Close();
    client_->Release();
    engine_->Release();
  }
  bool Ready() const { return dma_->interruptClient && !engine_->IO()->IsSynchronising(); }
  // As the device does: it writes the period's frames, then interrupts; the
  // engine steps only a period the device has written.
  void Period(LONGLONG now) {
    DeviceWrites(ULONG(frames_));
    dma_->interruptClient->OnInterrupt(now);
  }
  double PeriodSeconds() const { return double(frames_) / kRate; }

 private:
  static constexpr ULONG kFirstWrite = 100;
  static constexpr ULONG kRingFrames = 8192;  // at 48 kHz
  static constexpr ULONG kFrameNs = 20833;
  static constexpr ULONG kZeroStamp = 1000;

  // Each frame's first word is the time the device wrote it, round the ring.
  void DeviceWrites(ULONG frames) {
    for (const ULONG end = written_ + frames; written_ < end; ++written_) {
      dma_->input[(written_ % kRingFrames) * stride_] = kZeroStamp + written_ * kFrameNs;
    }
  }

  void Request(ULONG code, void* input, ULONG size) {
    caller_.AddMemory(input, size, true);
    caller_.AddMemory(&status_, 4, true);
    client_->HandleStructIStructO(code, input, size, &status_, 4);
  }

  platform::kernel::testing::TestKernel kernel_;
  platform::kernel::testing::LocalCallerProcess caller_;
  LONG frames_;
  ULONG stride_ = 0;
  ULONG written_ = 0;
  wdm_test::FakeAudioDMA* dma_;
  ThunderboltAudioEngine* engine_;
  QUVOAVBUserClient* client_;
  std::unique_ptr<std::int32_t[]> buffer_{new std::int32_t[sab::kSize / 4]()};
  alignas(4) std::uint32_t switch_ = 0;
  alignas(8) std::uint64_t eventTime_ = 0;
  std::uint32_t status_ = 0;
  std::shared_ptr<platform::kernel::testing::LocalEvent> event_ =
      std::make_shared<platform::kernel::testing::LocalEvent>();
};

void EnginePeriod(benchmark::State& state) {
  Rig rig(static_cast<LONG>(state.range(0)), static_cast<LONG>(state.range(1)));
  if (!rig.Ready()) {
    state.SkipWithError("engine did not start");
    return;
  }
  LONGLONG now = 0;
  for (auto _ : state) rig.Period(++now);
  state.counters["period_fraction"] = benchmark::Counter(
      rig.PeriodSeconds(), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(EnginePeriod)
    ->ArgNames({"channels", "frames"})
    ->ArgsProduct({{2, 32, 128}, {32, 64, 256}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  constexpr const char* kUsage =
      "usage: audio_period_bench [Google Benchmark options]\n"
      "  the PCI Express engine's cost per period with one client, at 2, 32 and 128 channels and\n"
      "  32, 64 and 256 frames, also as a fraction of the period at 48 kHz\n";
  if (auto ending = bench_support::InitializeGoogleBenchmark(&argc, argv, kUsage)) return *ending;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
