// Audio from a simulated PCI Express interface to this program and back,
// across processes: the kernel host runs the driver and the interface, this
// test is the program with its 'KERN' and 'IOIO' clients. Waits are for data
// to arrive, never for time to pass.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "DriverCommon/Client/NetIOServiceClient.h"
#include "DriverCommon/Client/NetIOUserServiceHost.h"
#include "WDM/public/ControlRecords.h"
#include "platform/debug/tests/ScopedTestRoot.h"
#include "testing/KernelHostProcess.h"
#include "testing/SineContinuity.h"

namespace {

namespace sab = SharedAudioBuffer;
using tessaro_testing::KernelHostProcess;
using tessaro_testing::kPciInterface;

constexpr std::uint32_t kFrames = 256;
constexpr std::uint32_t kRate = 48000;
constexpr std::int32_t kPlayed = 0x100000;  // what the program plays on output 0

// What the program's audio thread sees, for the test thread to wait on.
struct Stream {
  std::mutex lock;
  std::condition_variable changed;
  std::int32_t* buffer = nullptr;
  std::vector<std::int32_t> input0, input1, input2;
  std::vector<std::uint32_t> halves;
  std::vector<std::uint32_t> events;

  void Period(std::uint32_t half) {
    for (std::uint32_t h : {0u, 1u}) {
      std::int32_t* out = buffer + sab::OutputOffset(0, h) / 4;
      for (std::uint32_t f = 0; f < kFrames; ++f) out[f] = kPlayed << 8;
    }
    std::lock_guard guard(lock);
    halves.push_back(half);
    auto take = [&](std::vector<std::int32_t>& into, std::uint32_t channel) {
      const std::int32_t* in = buffer + sab::InputOffset(channel, half) / 4;
      into.insert(into.end(), in, in + kFrames);
    };
    take(input0, 0);
    take(input1, 1);
    take(input2, 2);
    changed.notify_all();
  }
  template <typename Ready>
  bool WaitFor(Ready ready) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(30), ready);
  }
};

void OnPeriod(NetIOServiceClient*, void* user, std::uint32_t half) { static_cast<Stream*>(user)->Period(half); }

void OnEvent(void* user, std::uint32_t type, const void*, std::uint32_t) {
  auto* stream = static_cast<Stream*>(user);
  std::lock_guard guard(stream->lock);
  stream->events.push_back(type);
  stream->changed.notify_all();
}

// The peak as a fraction of full scale (32-bit samples).
double Level(const std::vector<std::int32_t>& samples) {
  double peak = 0;
  for (std::int32_t sample : samples) peak = std::max(peak, std::abs(double(sample)));
  return peak / 2147483648.0;
}

// Where an input leaves the sine of `frequency` at `level` other than where
// one period meets the next: a period lost or repeated there (the program woke
// late) is the continuity tests' business, held to the machine's floor; inside
// every period each sample must be the tone's, in its channel and format.
std::vector<std::size_t> BreaksInsidePeriods(const std::vector<std::int32_t>& samples, double frequency, double level) {
  const auto breaks = tessaro_testing::FindBreaks(samples, frequency, kRate, level * 2147483648.0);
  std::vector<std::size_t> inside;
  for (std::size_t frame : breaks.frames) {
    // A break disturbs the prediction of the sample after it too.
    if (frame % kFrames >= 2) inside.push_back(frame);
  }
  return inside;
}

// One kernel host for the binary, as a program has one channel for its life;
// the test that pulls the interface runs last.
class AudioEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new platform::ScopedTestRoot;
    host_ = new KernelHostProcess(tessaro_testing::BuiltKernelHost(), root_->Path(), {kPciInterface});
  }
  static void TearDownTestSuite() {
    delete host_;
    delete root_;
  }
  void SetUp() override {
    ASSERT_TRUE(host_->IsReady());
    for (const char* line : {"source 1 0 sine 1000 0.5", "source 1 1 sine 3000 0.25", "source 1 2 loopback 0"}) {
      std::string reply = host_->Command(line);
      if (reply != "ok") GTEST_SKIP() << "the kernel host takes no input sources: " << reply;
    }
    auto& channel = NetIOUserServiceHost::Instance();
    ASSERT_TRUE(channel.IsOpen() || channel.Open());
    auto ids = channel.MatchServices(kDeviceServiceClassName);
    ASSERT_EQ(1u, ids.size());
    NetIOService service(ids[0]);
    settings_ = NetIOServiceClient::Create(service, kClientTypeKernel, &settingsStream_, OnEvent);
    audio_ = NetIOServiceClient::Create(service, kClientTypeASIO, &stream_, OnEvent);
    ASSERT_TRUE(settings_->Open());
    ASSERT_TRUE(audio_->Open());
    AudioEngineProperties properties{1, 0, 1, kRate, kRate, 32, 32, 32, 32, kFrames, 32, 32};
    AudioEngineProperties current{};
    ASSERT_TRUE(settings_->GetAudioEngineProperties(&current));
    if (std::memcmp(&current, &properties, sizeof properties) != 0) {
      // The change stops the engine and tells every client; the program starts after that.
      ASSERT_TRUE(settings_->SetAudioEngineProperties(&properties));
      ASSERT_TRUE(stream_.WaitFor([&] { return !stream_.events.empty(); }));
      ASSERT_TRUE(settingsStream_.WaitFor([&] { return !settingsStream_.events.empty(); }));
      stream_.events.clear();
      settingsStream_.events.clear();
    }
    ASSERT_TRUE(audio_->SetRunChannels(3, 1));
    void* buffer = nullptr;
    ASSERT_TRUE(audio_->CreateAudioBuffer(OnPeriod, &stream_, &buffer));
    stream_.buffer = static_cast<std::int32_t*>(buffer);
    ASSERT_TRUE(audio_->SetAudioEngineProperty(kPropertyRunState, 1));
  }
  void TearDown() override {
    audio_.reset();
    settings_.reset();
  }

  static platform::ScopedTestRoot* root_;
  static KernelHostProcess* host_;
  Stream stream_, settingsStream_;
  std::unique_ptr<NetIOServiceClient> settings_, audio_;
};

platform::ScopedTestRoot* AudioEndToEnd::root_ = nullptr;
KernelHostProcess* AudioEndToEnd::host_ = nullptr;

TEST_F(AudioEndToEnd, InputSinesFillTheHalvesInTurnAndTheOutputComesBackThroughLoopback) {
  ASSERT_TRUE(stream_.WaitFor([&] { return stream_.input0.size() >= kRate; })) << "a second of periods";
  std::lock_guard guard(stream_.lock);
  EXPECT_EQ(std::vector<std::size_t>{}, BreaksInsidePeriods(stream_.input0, 1000, 0.5));
  EXPECT_EQ(std::vector<std::size_t>{}, BreaksInsidePeriods(stream_.input1, 3000, 0.25));
  EXPECT_NEAR(0.5, Level(stream_.input0), 0.01);
  EXPECT_NEAR(0.25, Level(stream_.input1), 0.01);
  EXPECT_EQ(kPlayed << 8, stream_.input2.back()) << "output 0 returned on input 2";
  std::uint32_t marked = 0;
  EXPECT_TRUE(audio_->GetAudioEngineProperty(kPropertyOutputMarks, &marked));
  EXPECT_EQ(1u, marked) << "the program's output marks, read on a PCI Express interface";
}

TEST_F(AudioEndToEnd, ZKernelPeriodChangeReachesEveryClientAndPulledInterfaceStopsThem) {
  ASSERT_TRUE(stream_.WaitFor([&] { return stream_.halves.size() >= 4; }));
  AudioEngineProperties change = kUnchangedProperties;
  change.fSampleFramesPerCallback = 128;
  ASSERT_TRUE(settings_->SetAudioEngineProperties(&change));
  for (Stream* stream : {&stream_, &settingsStream_}) {
    EXPECT_TRUE(stream->WaitFor([&] { return !stream->events.empty(); }));
    std::lock_guard guard(stream->lock);
    EXPECT_EQ(std::vector<std::uint32_t>{kEnginePropertiesChanged}, stream->events);
    stream->events.clear();
  }
  // The program restarts as a host does: its run channels went with the change.
  ASSERT_TRUE(audio_->SetRunChannels(3, 1));
  ASSERT_TRUE(audio_->SetAudioEngineProperty(kPropertyRunState, 1));
  std::size_t before;
  {
    std::lock_guard guard(stream_.lock);
    before = stream_.halves.size();
  }
  ASSERT_TRUE(stream_.WaitFor([&] { return stream_.halves.size() >= before + 4; }));
  EXPECT_EQ("ok", host_->Command("unplug 1"));
  EXPECT_TRUE(stream_.WaitFor([&] { return !stream_.events.empty(); }));
  std::lock_guard guard(stream_.lock);
  EXPECT_EQ(std::vector<std::uint32_t>{kAdapterStopping}, stream_.events);
}

}  // namespace
