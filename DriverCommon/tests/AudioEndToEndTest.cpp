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

#include "DriverCommon/NetIOServiceClient.h"
#include "DriverCommon/NetIOUserServiceHost.h"
#include "WDM/public/ControlRecords.h"
#include "platform/debug/tests/ScopedTestRoot.h"
#include "tests/KernelHostProcess.h"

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

struct Tone {
  double frequency;
  double level;
};

// Frequency from the rising zero crossings within each period (interpolated
// between samples), as the median over the periods, so a period the program
// woke too late for does not count; level as the peak's fraction of full scale.
Tone Measure(const std::vector<std::int32_t>& samples) {
  std::vector<double> perPeriod;
  double peak = 0;
  for (std::size_t start = 0; start + kFrames <= samples.size(); start += kFrames) {
    double first = -1, last = -1;
    int crossings = 0;
    for (std::size_t i = start + 1; i < start + kFrames; ++i) {
      double a = samples[i - 1], b = samples[i];
      peak = std::max(peak, std::abs(b));
      if (a < 0 && b >= 0) {
        double at = double(i - 1) + a / (a - b);
        if (crossings++ == 0) first = at;
        last = at;
      }
    }
    if (crossings > 1) perPeriod.push_back((crossings - 1) * double(kRate) / (last - first));
  }
  if (perPeriod.empty()) return {0, peak / 2147483648.0};
  std::sort(perPeriod.begin(), perPeriod.end());
  return {perPeriod[perPeriod.size() / 2], peak / 2147483648.0};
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
  // The halves alternate; a wake-up that came after the next period had begun sees the same half twice
  // (real time on a shared machine), which must stay rare.
  std::size_t repeats = 0;
  for (std::size_t i = 1; i < stream_.halves.size(); ++i) repeats += stream_.halves[i - 1] == stream_.halves[i];
  EXPECT_LT(repeats * 20, stream_.halves.size()) << repeats << " of " << stream_.halves.size();
  auto tone0 = Measure(stream_.input0), tone1 = Measure(stream_.input1);
  // Within 10 %: a period the interface's clock thread was starved for (a loaded machine) bends the
  // crossings of that period, and the two tones stay far apart either way.
  EXPECT_NEAR(1000, tone0.frequency, 100) << repeats << " repeated halves";
  EXPECT_NEAR(0.5, tone0.level, 0.01);
  EXPECT_NEAR(3000, tone1.frequency, 300);
  EXPECT_NEAR(0.25, tone1.level, 0.01);
  EXPECT_EQ(kPlayed << 8, stream_.input2.back()) << "output 0 returned on input 2";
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
