// The audio path of a PCI Express interface in process, on the test clock: the
// driver with its real provider and engine, the simulated interface with its
// audio clock, and a program's client exchanging periods through its shared
// buffer.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "WDM/ThunderboltAudioEngine.h"
#include "WDM/tests/PcieDriverFixture.h"
#include "hardware/audio/AudioClock.h"
#include "hardware/audio/PcieAudioPort.h"

namespace wdm_test {
namespace {

namespace sab = SharedAudioBuffer;
using platform::kernel::testing::LocalEvent;

constexpr ULONG kFrames = 256;
constexpr std::uint32_t kRate = 48000;

// Frequency by rising zero crossings and peak level as a fraction of full scale (32-bit input samples).
struct Tone {
  double frequency;
  double level;
};

Tone Measure(const std::vector<std::int32_t>& samples) {
  int crossings = 0;
  std::size_t first = 0, last = 0;
  double peak = 0;
  for (std::size_t i = 1; i < samples.size(); ++i) {
    peak = std::max(peak, std::abs(double(samples[i])));
    if (samples[i - 1] < 0 && samples[i] >= 0) {
      if (crossings == 0) first = i;
      last = i;
      ++crossings;
    }
  }
  double frequency = crossings > 1 ? (crossings - 1) * double(kRate) / double(last - first) : 0;
  return {frequency, peak / 2147483648.0};
}

class PcieAudioPath : public PcieDriverFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(PlugInterface());
    port = std::make_unique<hardware::audio::PcieAudioPort>(slot->Device());
    clock = std::make_unique<hardware::audio::AudioClock>(*port, hardware::audio::AudioFormat{kRate, 32, 32});
    ASSERT_EQ(STATUS_SUCCESS, control.OpenService(service, kClientTypeKernel, &kern));
    ASSERT_EQ(STATUS_SUCCESS, control.OpenService(service, kClientTypeASIO, &asio));
  }
  void TearDown() override {
    control.Close();
    ASSERT_TRUE(kernel.Runtime().WaitUntilIdle());
    clock.reset();
    port.reset();
    slot.reset();
    ASSERT_TRUE(kernel.Runtime().WaitUntilIdle());
  }

  void StartAudio(std::int32_t inputs, std::int32_t outputs) {
    AudioEngineProperties properties{1, 0, 1, kRate, kRate, 32, 32, 32, 32, kFrames, 32, 32};
    ASSERT_EQ(0u, Call(kern, kSetAudioEngineProperties, &properties, sizeof properties));
    ShareBuffer();
    Run(inputs, outputs);
  }
  void ShareBuffer() {
    control.caller.AddMemory(buffer.get(), sab::kSize, true);
    control.caller.AddMemory(&bufferSwitch, 4, true);
    control.caller.AddMemory(&eventTime, 8, true);
    CreateAudioBufferArgs args{control.caller.AddEvent(event), reinterpret_cast<std::uint64_t>(buffer.get()),
                               reinterpret_cast<std::uint64_t>(&bufferSwitch),
                               reinterpret_cast<std::uint64_t>(&eventTime)};
    ASSERT_EQ(0u, Call(asio, kCreateAudioBuffer, &args, sizeof args));
  }
  // Starts the program's client, as it does again after every change of the engine's properties.
  void Run(std::int32_t inputs, std::int32_t outputs) {
    RunChannelsArgs channels{inputs, outputs};
    ASSERT_EQ(0u, Call(asio, kSetRunChannels, &channels, sizeof channels));
    SetAudioEnginePropertyArgs run{kPropertyRunState, 1};
    ASSERT_EQ(0u, Call(asio, kSetAudioEngineProperty, &run, sizeof run));
    ASSERT_TRUE(kernel.Runtime().WaitUntilIdle());
  }

  // One period of the interface's clock; answers the switch word when the client was called.
  std::optional<std::uint32_t> Period() {
    int before = event->SetCount();
    clock->Advance(kFrames);
    EXPECT_TRUE(kernel.Runtime().WaitUntilIdle());
    if (event->SetCount() == before) return std::nullopt;
    return std::atomic_ref(bufferSwitch).load();
  }
  // The periods the program is called for while the interface's clock runs `periods` periods of
  // `frames` back to back, faster than the deferred calls can follow.
  int PeriodsOfABurst(std::uint32_t frames, int periods) {
    int before = event->SetCount();
    clock->Advance(frames * std::uint32_t(periods));
    EXPECT_TRUE(kernel.Runtime().WaitUntilIdle());
    return event->SetCount() - before;
  }
  std::int32_t* Input(std::uint32_t channel, std::uint32_t half) {
    return buffer.get() + sab::InputOffset(channel, half) / 4;
  }

  std::unique_ptr<hardware::audio::PcieAudioPort> port;
  std::unique_ptr<hardware::audio::AudioClock> clock;
  std::uint32_t kern = 0, asio = 0;
  std::unique_ptr<std::int32_t[]> buffer{new std::int32_t[sab::kSize / 4]()};
  alignas(4) std::uint32_t bufferSwitch = 0;
  alignas(8) std::uint64_t eventTime = 0;
  std::shared_ptr<LocalEvent> event = std::make_shared<LocalEvent>();
};

TEST_F(PcieAudioPath, InputSinesArriveInTheBufferHalvesInOrderAndOutputReturnsThroughLoopback) {
  clock->SetSource(0, hardware::audio::MakeSine(1000, 0.5, kRate));
  clock->SetSource(1, hardware::audio::MakeSine(3000, 0.25, kRate));
  clock->SetSource(2, hardware::audio::MakeLoopback(clock->Capture(), 0));
  // The program plays a constant on output 0 in both halves.
  for (std::uint32_t half : {0u, 1u}) {
    std::int32_t* out = buffer.get() + sab::OutputOffset(0, half) / 4;
    for (ULONG f = 0; f < kFrames; ++f) out[f] = 0x100000 << 8;
  }
  StartAudio(3, 1);
  std::vector<std::int32_t> input0, input1;
  std::vector<std::uint32_t> switches;
  for (int period = 0; period < 40; ++period) {
    auto half = Period();
    if (!half) continue;
    switches.push_back(*half);
    input0.insert(input0.end(), Input(0, *half), Input(0, *half) + kFrames);
    input1.insert(input1.end(), Input(1, *half), Input(1, *half) + kFrames);
  }
  ASSERT_GE(switches.size(), 20u) << "periods reached the program";
  for (std::size_t i = 1; i < switches.size(); ++i) EXPECT_NE(switches[i - 1], switches[i]) << i;
  auto tone0 = Measure(input0), tone1 = Measure(input1);
  EXPECT_NEAR(1000, tone0.frequency, 10);
  EXPECT_NEAR(0.5, tone0.level, 0.01);
  EXPECT_NEAR(3000, tone1.frequency, 30);
  EXPECT_NEAR(0.25, tone1.level, 0.01);
  EXPECT_EQ(0x100000, clock->Capture().Channel(0).back()) << "the interface played the program's output";
  EXPECT_EQ(0x100000 << 8, Input(2, switches.back())[kFrames - 1]) << "and it came back on input 2";
}

}  // namespace
}  // namespace wdm_test

namespace wdm_test {
namespace {

TEST_F(PcieAudioPath, InterfacePulledMidStreamStopsItsClientsAndNothingHangs) {
  clock->SetSource(0, hardware::audio::MakeSine(1000, 0.5, kRate));
  StartAudio(1, 0);
  for (int period = 0; period < 4; ++period) Period();
  ASSERT_GT(event->SetCount(), 0);
  control.TakeMessages();
  clock.reset();
  port.reset();
  slot.reset();  // pulled
  ASSERT_TRUE(kernel.Runtime().WaitUntilIdle());
  std::vector<std::uint32_t> stopping;
  for (const auto& message : control.TakeMessages()) {
    if (message[0] == kUserClientMessage && message[2] == kAdapterStopping) stopping.push_back(message[1]);
  }
  EXPECT_NE(stopping.end(), std::find(stopping.begin(), stopping.end(), kern));
  EXPECT_NE(stopping.end(), std::find(stopping.begin(), stopping.end(), asio));
}

TEST_F(PcieAudioPath, KernelPeriodChangeStopsTheStreamAndReachesEveryClient) {
  StartAudio(1, 0);
  for (int period = 0; period < 4; ++period) Period();
  control.TakeMessages();
  AudioEngineProperties change = kUnchangedProperties;
  change.fSampleFramesPerCallback = 128;
  ASSERT_EQ(0u, Call(kern, kSetAudioEngineProperties, &change, sizeof change));
  ASSERT_TRUE(kernel.Runtime().WaitUntilIdle());
  std::vector<std::uint32_t> told;
  for (const auto& message : control.TakeMessages()) {
    if (message[0] == kUserClientMessage && message[2] == kEnginePropertiesChanged) told.push_back(message[1]);
  }
  EXPECT_EQ((std::vector<std::uint32_t>{kern, asio}), told);
  int before = event->SetCount();
  for (int period = 0; period < 4; ++period) Period();
  EXPECT_EQ(before, event->SetCount()) << "the stopped client gets no periods until it starts again";
}

}  // namespace
}  // namespace wdm_test

namespace wdm_test {
namespace {

// A change of period between two programs' runs leaves nothing of the old
// setting behind (position entries, interrupt interval, rings): every
// start is as clean as the first after a plug. Each start synchronises on the
// first interrupt; from then on every interrupt is a period, also when the
// interface raises them back to back while earlier deferred calls still run,
// more of them than its position ring holds (8) included.
TEST_F(PcieAudioPath, EveryStartAfterAChangeOfPeriodDeliversEveryInterruptAsAPeriod) {
  ShareBuffer();
  for (std::int32_t frames : {256, 64, 256, 32, 128, 64}) {
    AudioEngineProperties properties{1, 0, 1, kRate, kRate, 32, 32, 32, 32, frames, 32, 32};
    ASSERT_EQ(0u, Call(kern, kSetAudioEngineProperties, &properties, sizeof properties));
    Run(1, 1);
    const auto period = static_cast<std::uint32_t>(frames);
    EXPECT_EQ(0, PeriodsOfABurst(period, 1)) << frames << ": the first interrupt synchronises";
    for (int periods : {1, 1, 7, 1, 8, 3, 12, 1, 20, 2}) {
      EXPECT_EQ(periods, PeriodsOfABurst(period, periods)) << frames << " frames, " << periods << " at once";
    }
  }
}

}  // namespace
}  // namespace wdm_test
