// The isochronous stream and the USB engine against the simulated interface
// on the USB bus stand-in, on the test clock: where a pass of the staging ring
// ends, when the chase gives up, what it takes from packets of one channel and
// more, the bus's output count read while a completion rewrites its request,
// an engine running across the bus's 32-bit frame wrap, a late period across
// the input ring's end, an engine held up while its stream runs on, a burst of
// the bus's packets, periods of every length, a stream whose chain of requests
// ended and starts anew, the properties that start nothing, and the
// timer-paced engine's chase errors and their recovery.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "WDM/BusTimeCalibrator.h"
#include "WDM/DebugLog.h"
#include "WDM/USBAudioEngine.h"
#include "WDM/USBIOEngine.h"
#include "WDM/USBIOStream.h"
#include "WDM/USBProvider.h"
#include "WDM/USBTimerIOEngine.h"
#include "WDM/tests/DriverFixture.h"
#include "hardware/usb/UsbInterface.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/ObjectManager.h"
#include "platform/kernel/Pool.h"
#include "platform/usb/UsbBus.h"

namespace wdm_test {
namespace {

using hardware::usb::UsbInterface;
using hardware::usb::UsbModel;

constexpr char kUid[] = "ABCDEF0123456789";
constexpr std::uint64_t kFrameWrap = std::uint64_t{1} << 32;

LONGLONG Now() { return KeQueryPerformanceCounter(nullptr).QuadPart; }
std::uint64_t BusFrame() { return platform::usb::UsbBus::Instance().Clock().Frame(); }

// The interface's audio for these tests: the same number of frames in every
// input packet, every sample of a frame the frame's running count (below
// 2^16, so no frame ever reads as the stream's fill pattern); output packets
// are kept as they arrive, and so is every output frame's first channel.
class CountingAudio final : public hardware::usb::IsochronousAudio {
 public:
  CountingAudio(std::uint32_t channels, std::uint32_t framesPerMicroframe)
      : channels_(channels), framesPerMicroframe_(framesPerMicroframe) {}

  std::uint32_t FillInput(std::uint64_t microframe, std::uint8_t* packet, std::uint32_t capacity) override {
    if (microframe >= inputEnd_.load()) return 0;
    const LONGLONG now = Now();
    if (lastInputAt_.load() != 0)
      longestWithoutInput_.store(std::max(longestWithoutInput_.load(), now - lastInputAt_.load()));
    lastInputAt_.store(now);
    const std::uint32_t frames = std::min(framesPerMicroframe_, capacity / (3 * channels_));
    std::uint32_t count = count_.load();
    if (frames > 0) {
      std::lock_guard guard(lock_);
      packets_.push_back({count, microframe});
    }
    for (std::uint32_t frame = 0; frame < frames; ++frame, ++count) {
      for (std::uint32_t channel = 0; channel < channels_; ++channel) {
        std::uint8_t* sample = packet + 3 * (frame * channels_ + channel);
        sample[0] = std::uint8_t(count);
        sample[1] = std::uint8_t(count >> 8);
        sample[2] = 0;
      }
    }
    count_.store(count);
    return 3 * channels_ * frames;
  }
  void TakeOutput(std::uint64_t microframe, const std::uint8_t* packet, std::uint32_t length) override {
    std::lock_guard guard(lock_);
    for (std::uint32_t at = 0; at + 3 * channels_ <= length; at += 3 * channels_) {
      played.push_back(std::int32_t(std::uint32_t(packet[at] | packet[at + 1] << 8 | packet[at + 2] << 16) << 8) >> 8);
    }
    // The first sample of a packet from the microframe asked for, when it carries one.
    if (microframe < keepOutputFrom_.load() || length < 3) return;
    firstSamples.push_back(packet[0] | packet[1] << 8 | packet[2] << 16);
  }
  void StreamingChanged(bool on) override {
    std::lock_guard guard(lock_);
    if (on) ++starts;
  }
  // Output packets' first samples are kept from `microframe` on: from the
  // bus frame numbers' wrap unless told.
  void KeepOutputFrom(std::uint64_t microframe) { keepOutputFrom_.store(microframe); }
  std::vector<std::uint32_t> FirstSamples() {
    std::lock_guard guard(lock_);
    return firstSamples;
  }
  // Output channel 0 of every frame the interface took, in order: the
  // stream's output frame n is element n.
  std::vector<std::int32_t> Played() {
    std::lock_guard guard(lock_);
    return played;
  }
  // The input frames the interface has sent.
  std::uint32_t FramesSent() const { return count_.load(); }
  // The bus's time of the microframe the frame counted `count` went in, and
  // the frame's place in it; none for a frame not sent yet.
  std::optional<std::pair<LONGLONG, std::uint32_t>> TimeOfFrame(std::uint32_t count) {
    std::lock_guard guard(lock_);
    const auto after = std::upper_bound(packets_.begin(), packets_.end(), count,
                                        [](std::uint32_t c, const Packet& packet) { return c < packet.firstCount; });
    if (after == packets_.begin() || count >= count_.load()) return std::nullopt;
    const Packet& packet = *std::prev(after);
    return std::pair{platform::usb::UsbBus::Instance().Clock().TimeOf(packet.microframe), count - packet.firstCount};
  }
  int Starts() {
    std::lock_guard guard(lock_);
    return starts;
  }
  // The interface sends no input from `microframe` on.
  void EndInputAt(std::uint64_t microframe) { inputEnd_.store(microframe); }
  // The longest the bus went without bringing in an input packet, in counter
  // ticks between two it asked for: a stall, or microframes it passed with no request.
  LONGLONG LongestWithoutInput() const { return longestWithoutInput_.load(); }

 private:
  const std::uint32_t channels_;
  const std::uint32_t framesPerMicroframe_;
  std::atomic<std::uint32_t> count_{0};  // written on the bus's thread only
  std::atomic<std::uint64_t> inputEnd_{~std::uint64_t{0}};
  std::atomic<std::uint64_t> keepOutputFrom_{8 * kFrameWrap};
  std::atomic<LONGLONG> lastInputAt_{0};  // written on the bus's thread only
  std::atomic<LONGLONG> longestWithoutInput_{0};
  std::mutex lock_;
  std::vector<std::uint32_t> firstSamples;
  std::vector<std::int32_t> played;
  struct Packet {
    std::uint32_t firstCount;
    std::uint64_t microframe;
  };
  std::vector<Packet> packets_;  // every input packet with frames, in order
  int starts = 0;
};

class USBStreamRig : public DriverFixture {
 protected:
  ~USBStreamRig() override { Unplug(); }

  void Plug(std::uint32_t channels, std::uint32_t framesPerMicroframe, std::uint64_t busFrame = 1000) {
    platform::usb::UsbBus::Instance().Clock().SetFrame(busFrame);
    UsbModel model;
    model.channels = channels;
    device_ = std::make_unique<UsbInterface>(kUid, model);
    audio_ = std::make_unique<CountingAudio>(channels, framesPerMicroframe);
    device_->SetAudio(audio_.get());
    physical_ = {};
    kernel.Runtime().Objects().Insert(&physical_, *IoDeviceObjectType, [] {});
    platform::usb::UsbBus::Instance().AttachFunction(*device_, &physical_);
    provider_ = USBProvider::Create(&physical_, nullptr);
    ASSERT_NE(provider_, nullptr);
  }
  void Unplug() {
    if (provider_) std::exchange(provider_, nullptr)->Release();
    platform::usb::UsbBus::Instance().DetachFunction(&physical_);
    if (std::exchange(device_, nullptr)) ObDereferenceObject(&physical_);
    audio_.reset();
  }
  // The stream started on the frame the bus shows when it returns: nothing
  // moves the test clock after the stream read its anchor.
  USBIOStream* StartStream(ULONG channels, ULONG rate = 48000) {
    USBIOStream* stream = provider_->StartIsoc(channels, channels, rate);
    startFrame_ = BusFrame();
    return stream;
  }
  // Moves the bus on to `frames` after the stream's start, a millisecond at a
  // time, as its frame timer and the stream's worker would see real time pass.
  void RunUntil(std::uint64_t frames) {
    while (BusFrame() < startFrame_ + frames) kernel.Advance(1);
  }

  DEVICE_OBJECT physical_{};
  std::unique_ptr<UsbInterface> device_;
  std::unique_ptr<CountingAudio> audio_;
  USBProvider* provider_ = nullptr;
  std::uint64_t startFrame_ = 0;
};

// Input requests start 3 frames after the stream's start (after the priming
// request's one), 20 frames each; an output request follows each completed
// input request.
constexpr std::uint64_t kFirstInputFrame = 3;
constexpr std::uint64_t kFramesPerRequest = 20;

TEST_F(USBStreamRig, APassEndsWhenNoWholeRequestFitsAndPublishesTheBytesItUsed) {
  // 48 kHz stereo: 42-byte packets, 6720-byte requests, a 33600-byte staging
  // ring; the output packets carry what the input packets brought.
  struct Case {
    std::uint32_t framesPerMicroframe;
    ULONG bytesUsed;
  };
  for (const Case c : {Case{5, 6 * 4800}, Case{6, 5 * 5760}, Case{7, 5 * 6720}}) {
    Plug(2, c.framesPerMicroframe);
    USBIOStream* stream = StartStream(2);
    ASSERT_NE(stream, nullptr);
    USBOutputTiming timing{};
    std::uint64_t frames = kFirstInputFrame;
    while (stream->GetOutputTiming(&timing), timing.totalFramesAtPassStart == 0 && frames < 400) RunUntil(++frames);
    EXPECT_EQ(timing.bytesUsed, c.bytesUsed) << c.framesPerMicroframe << " frames a microframe";
    EXPECT_EQ(timing.totalFramesAtPassStart, LONGLONG(c.bytesUsed / 6)) << c.framesPerMicroframe;
    EXPECT_GT(timing.passStartTime, Now()) << "the next pass begins on the bus after the requests already made";
    Unplug();
  }
}

TEST_F(USBStreamRig, BeforeItsFirstPassTheOutputIsAPassEndingWhereTheOutputBegins) {
  // 48 kHz stereo: the output begins 80 frames after the input, and the pass
  // before it is the whole 33600-byte staging ring at the nominal pace.
  Plug(2, 6);
  USBIOStream* stream = StartStream(2);
  ASSERT_NE(stream, nullptr);
  USBOutputTiming timing{};
  const LONGLONG inputStart = stream->GetOutputTiming(&timing);
  constexpr LONGLONG kTicksPerFrame = platform::kernel::kPerformanceFrequency / 1000;
  EXPECT_EQ(timing.passStartTime, inputStart + 80 * kTicksPerFrame);
  EXPECT_EQ(timing.ticksPerMillionFrames, platform::kernel::kPerformanceFrequency * 1000000 / 48000);
  EXPECT_EQ(timing.totalFramesAtPassStart, 0);
  EXPECT_EQ(timing.bytesUsed, 5 * 6720u);
  Unplug();
}

// The chain keeps the six requests the bus filled last; once the seventh
// is filled, it makes a new request in the slot of the first.
TEST_F(USBStreamRig, TheChaseFailsOnlyOnceTheChainHasMadeItsRequestAnew) {
  struct Case {
    const char* what;
    std::uint64_t frames;  // after the stream's start
    bool fails;
  };
  const Case cases[] = {{"six requests filled, the seventh begun", kFirstInputFrame + 6 * kFramesPerRequest + 5, false},
                        {"seven requests filled", kFirstInputFrame + 7 * kFramesPerRequest + 5, true}};
  for (const Case& c : cases) {
    Plug(2, 6);
    USBIOStream* stream = StartStream(2);
    ASSERT_NE(stream, nullptr);
    RunUntil(c.frames);
    EXPECT_EQ(stream->Chase() == 0, c.fails) << c.what;
    if (c.fails) {
      RunUntil(c.frames + 1);
      EXPECT_EQ(stream->Chase(), 0) << "a failed chase stays failed";
    } else {
      EXPECT_EQ(stream->InputWritePosition(), (c.frames - kFirstInputFrame) * 8 * 6 * 6) << c.what;
    }
    Unplug();
  }
}

// A chase held up 170 ms, past the requests the chain keeps, joins it again
// behind the bus at the oldest request kept but the one the chain makes anew
// next, and brings in the input they hold: 48 kHz stereo, 288 bytes a
// millisecond, from the fourth request on.
TEST_F(USBStreamRig, AChaseFallenBehindJoinsAtTheOldestRequestKeptAndBringsItsInput) {
  Plug(2, 6);
  USBIOStream* stream = StartStream(2);
  ASSERT_NE(stream, nullptr);
  RunUntil(kFirstInputFrame + 10);
  ASSERT_NE(stream->Chase(true), 0);
  RunUntil(kFirstInputFrame + 170);
  const unsigned rejoins = stream->Rejoins();
  ASSERT_NE(stream->Chase(true), 0) << "the chain runs on";
  EXPECT_EQ(stream->Rejoins(), rejoins + 1);
  ASSERT_NE(stream->Chase(true), 0);
  EXPECT_EQ(stream->InputWritePosition(), (170 - 3 * kFramesPerRequest) * 8 * 6 * 6);
  USBOutputTiming timing{};
  constexpr LONGLONG kTicksPerFrame = platform::kernel::kPerformanceFrequency / 1000;
  EXPECT_EQ(stream->GetOutputTiming(&timing), Now() - LONGLONG(170 - 3 * kFramesPerRequest) * kTicksPerFrame)
      << "the input ring begins with the request joined";
}

// The kernel's interrupt thread, which runs the stream's completions, is held
// up 200 ms, past the 160 ms of requests the chain has on the bus: when it
// runs again, the completions make the output requests of microframes the bus
// has passed, one after another, while a timer-paced engine's period path, on
// a thread of its own, asks how much output the bus has taken by now. Asked
// while a completion rewrites the very request that holds the answer, it
// answers from that request whole, or as not made yet; never from halves of
// two requests (the packets' offsets of the new one and the frames before it
// of the one the slot held before, 280 ms older), which took a period's
// output for taken when it was not, or the other way round.
TEST_F(USBStreamRig, TheOutputTakenIsReadFromAWholeRequestWhileACompletionRewritesIt) {
  constexpr LONGLONG kTicksPerMs = platform::kernel::kPerformanceFrequency / 1000;
  constexpr std::uint64_t kHeldMs = 200;
  Plug(2, 6);
  USBIOStream* stream = StartStream(2);
  ASSERT_NE(stream, nullptr);
  // Past the first 14 requests: every slot of the chain has held a request.
  for (std::uint64_t frame = kFirstInputFrame + 5; frame <= 400; frame += 5) {
    RunUntil(frame);
    ASSERT_NE(stream->Chase(true), 0) << "frame " << frame;
  }
  struct Looks {
    USBIOStream* stream;
    std::vector<std::optional<LONGLONG>> taken;
  } looks{stream, {}};
  // On the interrupt thread, half way through each rewrite; the clock stands
  // still until the held completions have all run.
  stream->InterruptOutputRewrites(
      [](void* context) {
        auto* looks = static_cast<Looks*>(context);
        looks->taken.push_back(looks->stream->OutputFramesTakenBy(Now()));
      },
      &looks);
  std::promise<void> release;
  kernel.Runtime().QueueInterrupt([held = release.get_future().share()] { held.wait(); });
  // The engine chases meanwhile, up to the last input the bus brought in before its requests ran out.
  for (std::uint64_t ms = 0; ms < kHeldMs; ++ms) {
    kernel.Runtime().PassStalledTime(kTicksPerMs);
    kernel.Runtime().FlushDpcs();
    ASSERT_NE(stream->Chase(true), 0) << ms << " ms into the hold";
  }
  release.set_value();
  ASSERT_TRUE(kernel.Runtime().WaitUntilIdle());
  stream->InterruptOutputRewrites(nullptr, nullptr);
  const std::optional<LONGLONG> taken = stream->OutputFramesTakenBy(Now());
  ASSERT_TRUE(taken.has_value()) << "the output request of the last microframe whose input came is made";
  ASSERT_GE(looks.taken.size(), 7u) << "the held completions made an output request each";
  for (std::size_t look = 0; look < looks.taken.size(); ++look) {
    if (!looks.taken[look]) continue;  // its request not made yet
    EXPECT_EQ(*looks.taken[look], *taken) << "asked during the rewrite of the " << look + 1 << "th request";
  }
}

TEST_F(USBStreamRig, TheChaseTakesEveryFrameOfPacketsOfOneChannelAndMore) {
  // One channel makes 21-byte packets, shorter than the 24 bytes the chase
  // compares with the fill pattern elsewhere.
  for (const std::uint32_t channels : {1u, 2u, 6u}) {
    Plug(channels, 6);
    USBIOStream* stream = StartStream(channels);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->Sizes().packetBytes, 3 * channels * 7);
    // Chased while the bus is part way through a request, and again later:
    // the chase stops at the first packet not yet written, and takes it later.
    for (const std::uint64_t at : {5u, 17u, 30u}) {
      RunUntil(kFirstInputFrame + at);
      ASSERT_NE(stream->Chase(), 0) << channels << " channels, " << at << " frames into the input";
    }
    const ULONG frames = 30 * 8 * 6;
    ASSERT_EQ(stream->InputWritePosition(), 3 * channels * frames) << channels;
    UCHAR* ring = nullptr;
    UCHAR* staging = nullptr;
    ULONG ringBytes = 0;
    stream->GetBuffers(&ring, &staging, &ringBytes);
    // The priming request took the first frame's worth of counts.
    const std::uint32_t first = ring[0] | ring[1] << 8;
    for (ULONG frame = 0; frame < frames; ++frame) {
      const UCHAR* sample = ring + 3 * channels * (frame + 1) - 3;  // the frame's last channel
      ASSERT_EQ(std::uint32_t(sample[0] | sample[1] << 8), first + frame) << channels << " channels, frame " << frame;
    }
    Unplug();
  }
}

TEST_F(USBStreamRig, BusTimeCountsOnAcrossTheFrameNumbersWrap) {
  Plug(2, 6, kFrameWrap - 3);
  BusTimeCalibrator calibrator;
  ASSERT_TRUE(calibrator.Init(&physical_));
  ASSERT_TRUE(calibrator.ReadInitialAnchor());
  const LONGLONG before = calibrator.CurrentFrame();
  ASSERT_LT(before, LONGLONG(kFrameWrap));
  const LONGLONG anchorTime = calibrator.TimeOfMicroframe(8 * before);
  kernel.Advance(5);
  EXPECT_EQ(calibrator.CurrentFrame(), before + 5);
  EXPECT_EQ(calibrator.TimeOfMicroframe(8 * (before + 5)), anchorTime + 5 * 10'000);
}

// The chase tells the calibrator each time it finds a microframe's packet
// not yet written, a little after that microframe began: as long after as it
// took to look, which on a busy computer is milliseconds. The bus's time
// follows the earliest of such looks, not the latest: a late one would place
// every microframe, and every period's output, that much later than the bus
// sends it. After a second, the newest look is taken whatever it says.
TEST_F(USBStreamRig, BusTimeFollowsTheEarliestLookAtTheBus) {
  Plug(2, 6);
  BusTimeCalibrator calibrator;
  ASSERT_TRUE(calibrator.Init(&physical_));
  ASSERT_TRUE(calibrator.ReadInitialAnchor());
  constexpr LONGLONG kMicroframeTicks = platform::kernel::kPerformanceFrequency / 8000;
  const LONGLONG microframe = 8 * calibrator.CurrentFrame() + 40;
  const LONGLONG begins = calibrator.TimeOfMicroframe(microframe);
  struct Case {
    const char* what;
    LONGLONG seenAfter;  // ticks after the microframe began, by the bus's time in use
    LONGLONG begunBy;    // when the bus's time has it begin after the look
  };
  const Case cases[] = {
      {"a look 2 ms late", 20'000, begins},
      {"a look 30 us earlier than the time in use", -300, begins - 300},
      {"another late one", 5 * kMicroframeTicks, begins - 300},
  };
  for (const Case& c : cases) {
    calibrator.Refine(begins + c.seenAfter, microframe);
    EXPECT_EQ(calibrator.TimeOfMicroframe(microframe), c.begunBy) << c.what;
  }
  calibrator.Refine(begins + platform::kernel::kPerformanceFrequency + 700, microframe + 8000);
  EXPECT_EQ(calibrator.TimeOfMicroframe(microframe + 8000), begins + platform::kernel::kPerformanceFrequency + 700)
      << "a second on, a late look is taken";
}

// Adds the same value to both output channels and checks that every period's
// input continues the last: a silent period (the engine had no input for it)
// and a jump are breaks, a frame no newer than one already given is stale.
// It counts the periods the engine says it lost, and keeps when each period
// came; told of the interface, it counts those handed over before it sent them.
class CountingClient final : public AudioEngineClient {
 public:
  static constexpr std::int32_t kOutput = 0x123456;
  explicit CountingClient(ULONG frames) : frames_(frames) {}
  void AudioOutputCallback(ULONGLONG, std::int32_t* mix) override {
    for (ULONG i = 0; i < 2 * frames_; ++i) mix[i] += kOutput;
  }
  void AudioInputCallback(ULONGLONG, const std::int32_t* samples, LONGLONG inputBegan) override {
    const LONGLONG now = Now();
    // The count of the period's last frame, against those the interface has sent by now.
    if (device && (std::uint32_t(samples[frames_ - 1]) >> 8) >= device->FramesSent()) ++periodsBeforeTheirInput;
    if (periods > 0) longestGap = std::max(longestGap, now - lastPeriodAt);
    lastPeriodAt = now;
    periodTimes.push_back(now);
    firstFrames.push_back(std::uint32_t(samples[0]) >> 8);
    began.push_back(inputBegan);
    ++periods;
    if (std::all_of(samples, samples + frames_, [](std::int32_t sample) { return sample == 0; })) {
      ++silentPeriods;
      ++breaks;
      return;
    }
    bool stale = false;
    for (ULONG f = 0; f < frames_; ++f) {
      const std::uint32_t count = std::uint32_t(samples[f]) >> 8;
      if (given) {
        breaks += count != last + 1;
        stale = stale || count <= newest;
        if (count > last + 1) longestJump = std::max(longestJump, count - last - 1);
      }
      last = count;
      newest = given ? std::max(newest, count) : count;
      given = true;
    }
    stalePeriods += stale;
  }
  void AudioEnginePropertiesChanged() override {}
  void AudioPeriodsSkipped(ULONGLONG, ULONG count) override { skipped += int(count); }
  void AudioInputLost(ULONGLONG) override { ++inputLost; }
  void AudioOutputLate(ULONGLONG) override { ++outputLate; }
  // Every period of the interface's clock, whether the client had it or heard it was lost.
  int Accounted() const { return periods + inputLost + skipped; }
  // The most periods handed over within any stretch of `ticks`.
  int MostPeriodsWithin(LONGLONG ticks) const {
    int most = 0;
    for (std::size_t first = 0, last = 0; last < periodTimes.size(); ++last) {
      while (periodTimes[last] - periodTimes[first] >= ticks) ++first;
      most = std::max(most, int(last - first + 1));
    }
    return most;
  }

  int periods = 0;
  int skipped = 0;
  int inputLost = 0;
  int outputLate = 0;
  std::vector<LONGLONG> periodTimes;
  // Each period's first frame's count, and when the engine said the interface began the period.
  std::vector<std::uint32_t> firstFrames;
  std::vector<LONGLONG> began;
  int breaks = 0;
  int silentPeriods = 0;
  int stalePeriods = 0;
  int periodsBeforeTheirInput = 0;  // handed over before the interface sent their last frame
  const CountingAudio* device = nullptr;
  std::uint32_t longestJump = 0;  // frames of input the clients never saw, at worst in one place
  LONGLONG longestGap = 0;        // counter ticks between two periods, at worst
  LONGLONG lastPeriodAt = 0;

 private:
  ULONG frames_;
  bool given = false;
  std::uint32_t last = 0;
  std::uint32_t newest = 0;
};

// Plays a value of its own in every frame of output 0 (the periods' running
// count and the frame's place in the period) and keeps the stream's output
// frame each period's output begins at; counts the periods played late and
// those lost.
class PlayingClient final : public AudioEngineClient {
 public:
  PlayingClient(ULONG frames, std::function<LONGLONG()> outputFrame)
      : frames_(frames), outputFrame_(std::move(outputFrame)) {}
  void AudioOutputCallback(ULONGLONG, std::int32_t* mix) override {
    for (ULONG f = 0; f < frames_; ++f) mix[f] += Value(turns.size(), f);
    turns.push_back(outputFrame_());
  }
  void AudioInputCallback(ULONGLONG, const std::int32_t*, LONGLONG) override {}
  void AudioEnginePropertiesChanged() override {}
  void AudioPeriodsSkipped(ULONGLONG, ULONG periods) override { lost += int(periods); }
  void AudioInputLost(ULONGLONG) override { ++lost; }
  void AudioOutputLate(ULONGLONG) override { ++late; }
  std::int32_t Value(std::size_t period, ULONG frame) const { return std::int32_t(period * frames_ + frame + 1); }

  std::vector<LONGLONG> turns;
  int late = 0;
  int lost = 0;

 private:
  ULONG frames_;
  std::function<LONGLONG()> outputFrame_;
};

class USBEngineRig : public USBStreamRig {
 protected:
  static constexpr ULONG kFrames = 48;               // a period a millisecond at 48 kHz
  static constexpr std::uint64_t kFramesPerMs = 48;  // 6 a microframe

  ~USBEngineRig() override {
    if (engine) {
      engine->ClientStopAudio(&client);
      engine->Release();
    }
  }
  void MakeEngine(std::uint64_t busFrame = 1000) {
    Plug(2, 6, busFrame);
    engine = USBAudioEngine::Create(nullptr, provider_);
  }
  static AudioEngineProperties Running() { return {1, 0, 1, 48000, 48000, 2, 2, 2, 2, LONG(kFrames), 16, 16}; }
  // An engine running for the client (or `first`), its stream started on the
  // bus frame the frames of RunUntil count from.
  void StartEngine(std::uint64_t busFrame = 1000, const AudioEngineProperties& properties = Running(),
                   AudioEngineClient* first = nullptr) {
    MakeEngine(busFrame);
    ASSERT_EQ(STATUS_SUCCESS, engine->SetProperties(properties));
    client.device = audio_.get();
    engine->ClientStartAudio(first ? first : &client);
    ASSERT_NE(engine->IO(), nullptr);
    startFrame_ = BusFrame();
  }
  // Stops the client's audio and lets the engine and the interface go, for a table's next case.
  void StopEngine() {
    engine->ClientStopAudio(&client);
    std::exchange(engine, nullptr)->Release();
    Unplug();
  }
  // StartEngine for a new client at `frames` a period. The interface signals
  // each period in the first millisecond its last frame has come in, up to a
  // millisecond late; the engine, which takes up the stream at such a signal,
  // keeps that millisecond as input safety unless `inSafety` says otherwise.
  void StartEngineOfPeriod(ULONG frames, LONG outSafety = Running().fOutSafetyOffset,
                           LONG inSafety = LONG(kFramesPerMs)) {
    client = CountingClient(frames);
    AudioEngineProperties properties = Running();
    properties.fSampleFramesPerCallback = LONG(frames);
    properties.fInSafetyOffset = inSafety;
    properties.fOutSafetyOffset = outSafety;
    StartEngine(1000, properties);
  }
  // Whether a period of `frames` ends within millisecond `frame` of the run.
  static bool PeriodEndsIn(std::uint64_t frame, ULONG frames) {
    return frame * kFramesPerMs / frames != (frame - 1) * kFramesPerMs / frames;
  }
  // The interface's signals for `count` periods that waited while the engine's
  // interrupt path was held up, one after another, as the interface queues them.
  void SignalHeldPeriods(std::uint64_t count) {
    for (std::uint64_t signal = 0; signal < count; ++signal) {
      device_->SignalPeriod();
      EXPECT_TRUE(kernel.Runtime().WaitUntilIdle());
    }
  }
  // The frames to `lastFrame`, the interface signalling the period at each but those `skipped` answers yes to.
  template <typename Skipped>
  void SignalPeriodsUntil(std::uint64_t lastFrame, Skipped skipped) {
    for (std::uint64_t frame = 1; frame <= lastFrame; ++frame) {
      RunUntil(frame);
      if (skipped(frame)) continue;
      device_->SignalPeriod();
      ASSERT_TRUE(kernel.Runtime().WaitUntilIdle()) << "frame " << frame;
    }
  }

  USBAudioEngine* engine = nullptr;
  CountingClient client{kFrames};
};

TEST_F(USBEngineRig, AnUnlockedClockOrAnUnconfiguredRateStartsNothing) {
  struct Case {
    const char* what;
    LONG locked;
    LONG current;
    bool starts;
  };
  const Case cases[] = {
      {"locked at the configured rate", 1, 48000, true},
      {"clock not locked", 0, 48000, false},
      {"current rate other than the configured", 1, 96000, false},
  };
  for (const Case& c : cases) {
    MakeEngine();
    AudioEngineProperties properties = Running();
    properties.fClockLocked = c.locked;
    properties.fCurrentSamplingRate = c.current;
    ASSERT_EQ(STATUS_SUCCESS, engine->SetProperties(properties)) << c.what;
    engine->ClientStartAudio(&client);
    ASSERT_TRUE(kernel.Runtime().WaitUntilIdle());
    EXPECT_EQ(engine->IO() != nullptr, c.starts) << c.what;
    EXPECT_EQ(audio_->Starts(), c.starts ? 1 : 0) << c.what << ": the interface streams only for a started engine";
    StopEngine();
  }
}

TEST_F(USBEngineRig, PeriodsRunOnAcrossTheBusFrameNumbersWrap) {
  // The first pass, and with it the engine's synchronisation, comes about
  // 125 frames after the start; the wrap follows while the engine runs.
  StartEngine(kFrameWrap - 300);
  for (std::uint64_t frame = 1; frame <= 600; ++frame) {
    RunUntil(frame);
    engine->IO()->OnInterrupt(Now());
  }
  ASSERT_GT(BusFrame(), kFrameWrap + 200);
  EXPECT_EQ(engine->IO()->CurrentState(), USBAudioEngine::IOEngine::kRunning);
  EXPECT_EQ(audio_->Starts(), 1) << "no restart";
  EXPECT_GT(client.periods, 250);
  EXPECT_EQ(client.breaks, 0) << "input continues period after period across the wrap";
  const auto outputs = audio_->FirstSamples();
  EXPECT_GT(outputs.size(), 8u * 200);
  EXPECT_NE(std::find(outputs.begin(), outputs.end(), std::uint32_t(CountingClient::kOutput)), outputs.end())
      << "the clients' output reaches the interface after the wrap";
}

TEST_F(USBEngineRig, APeriodAcrossTheInputRingsEndWaitsForItsInput) {
  // 48 kHz stereo: a 144000-byte input ring that the chase fills 36 bytes a
  // microframe, 288-byte periods placed 192 bytes into a period's width, so
  // one period runs from 143904 across the ring's end to 192. The interface
  // stops sending input with the chase a little short of the end, or just
  // past it: that period is late, and the ring's bytes beyond the chase are
  // half a second old.
  struct Case {
    const char* what;
    std::uint64_t microframesSent;  // of input, into the ring
  };
  const Case cases[] = {{"the chase short of the ring's end", 3999}, {"the chase just past the ring's end", 4001}};
  for (const Case& c : cases) {
    client = CountingClient(kFrames);
    StartEngine();
    audio_->EndInputAt(8 * (startFrame_ + kFirstInputFrame) + c.microframesSent);
    audio_->KeepOutputFrom(0);
    // The interface signals every period, as the engine asked it to.
    SignalPeriodsUntil(560, [](std::uint64_t) { return false; });
    EXPECT_GT(client.periods, 250) << c.what;
    EXPECT_EQ(client.stalePeriods, 0) << c.what << ": no client is given input older than it already had";
    EXPECT_EQ(client.silentPeriods, 0) << c.what << ": the period that never came in full is not handed over";
    EXPECT_GE(client.inputLost + client.skipped, 1) << c.what << ": but the clients hear it was lost";
    // The clients mix each period into a cleared buffer, the period after a
    // failed one too: played audio is never the sum of two periods.
    const auto outputs = audio_->FirstSamples();
    EXPECT_NE(std::find(outputs.begin(), outputs.end(), std::uint32_t(CountingClient::kOutput)), outputs.end())
        << c.what;
    EXPECT_EQ(std::count_if(outputs.begin(), outputs.end(),
                            [](std::uint32_t sample) { return sample != 0 && sample != CountingClient::kOutput; }),
              0)
        << c.what << ": a period's output mixed onto the one before it";
    StopEngine();
  }
}

TEST_F(USBEngineRig, AnEngineHeldUpPastTheInputTheChainKeepsLosesTheTimeItWasHeldAndLittleMore) {
  // The engine's interrupt path is held up for 200 ms, longer than the chain
  // keeps its requests' input, as a loaded machine holds it; the bus and the
  // stream run on, and the interface's period signals wait. When the path
  // runs again they come one after another: the engine takes the stream up at
  // the period now due, tells the clients of the periods held up, and runs no
  // period before its time: none in the past, none silent, and the signals
  // for periods gone by let go.
  constexpr std::uint64_t kHeldAfterFrame = 400;
  constexpr std::uint64_t kHeldMs = 200;
  constexpr std::uint32_t kBoundFrames = 48 * 5;                                     // 5 ms
  constexpr LONGLONG kPeriodTicks = platform::kernel::kPerformanceFrequency / 1000;  // 48 frames at 48 kHz
  StartEngine();
  SignalPeriodsUntil(700, [&](std::uint64_t frame) {
    if (frame == kHeldAfterFrame + kHeldMs + 1) {
      SignalHeldPeriods(kHeldMs);
      EXPECT_GE(engine->IO()->NextWake(), Now() - kPeriodTicks / 2) << "the next period is not one gone by";
    }
    return frame > kHeldAfterFrame && frame <= kHeldAfterFrame + kHeldMs;
  });
  EXPECT_EQ(audio_->Starts(), 1) << "the stream runs on";
  EXPECT_GT(client.periods, 250);
  EXPECT_EQ(client.stalePeriods, 0);
  EXPECT_EQ(client.silentPeriods, 0) << "no period is handed over as silence";
  EXPECT_GE(client.longestJump, kHeldMs * 48 - 2 * kFrames) << "the periods held up are not made up for";
  EXPECT_LE(client.longestJump, kHeldMs * 48 + kBoundFrames);
  EXPECT_GE(client.skipped + client.inputLost, int(kHeldMs) - 2) << "the clients hear of the periods held up";
  EXPECT_LE(client.MostPeriodsWithin(kPeriodTicks), 1) << "no two periods within one period's time";
  const int clockRan = int((client.periodTimes.back() - client.periodTimes.front()) / kPeriodTicks) + 1;
  EXPECT_NEAR(client.Accounted(), clockRan, 2) << "every period of the clock is had or heard lost";
}

// The engine's interrupt path is held up for 3, 40 and 90 ms, less than the
// chase reaches back (six requests, 120 ms): when it runs again, the
// interface's signals that waited come one after another, and each runs a
// period gone by, the chase still bringing in its input. The engine is on
// time again, the clients get every frame in order, none before the interface
// sent it, and hear of no period lost.
TEST_F(USBEngineRig, AnEngineHeldUpLessThanTheChaseReachesRunsThePeriodsGoneByInOrder) {
  constexpr std::uint64_t kHeldAfterFrame = 400;
  constexpr LONGLONG kPeriodTicks = platform::kernel::kPerformanceFrequency / 1000;  // 48 frames at 48 kHz
  for (const std::uint64_t heldMs : {3u, 40u, 90u}) {
    SCOPED_TRACE(std::to_string(heldMs) + " ms held");
    client = CountingClient(kFrames);
    StartEngine();
    SignalPeriodsUntil(600, [&](std::uint64_t frame) {
      if (frame == kHeldAfterFrame + heldMs + 1) {
        SignalHeldPeriods(heldMs);
      }
      return frame > kHeldAfterFrame && frame <= kHeldAfterFrame + heldMs;
    });
    EXPECT_GE(engine->IO()->NextWake(), Now() - kPeriodTicks / 2) << "the periods gone by have caught up";
    EXPECT_EQ(audio_->Starts(), 1) << "the stream runs on";
    EXPECT_EQ(client.skipped + client.inputLost, 0) << "no period is lost";
    EXPECT_EQ(client.breaks, 0);
    EXPECT_EQ(client.stalePeriods, 0);
    EXPECT_EQ(client.silentPeriods, 0);
    EXPECT_EQ(client.periodsBeforeTheirInput, 0);
    EXPECT_GT(client.periods, 550);
    StopEngine();
  }
}

// The engine's interrupt path is held up twice for 10 ms, a pass of the
// staging ring (100 ms) apart; the interface's signals wait, then come one
// after another. The periods of each hold run late, their output written
// after the bus took the packets it goes into. A period counts played late
// exactly when the interface did not get its output in its turn, and output
// the interface did not get in its turn it never gets: written where the bus
// had passed, it would go out a pass later, in the second hold.
TEST_F(USBEngineRig, APeriodCountsPlayedLateExactlyWhenTheInterfaceDidNotGetItsOutputInItsTurn) {
  constexpr std::uint64_t kHeldMs = 10;
  constexpr std::uint64_t kHolds[] = {400, 500};
  PlayingClient player(kFrames, [&] { return engine->IO()->OutputFrame(); });
  StartEngine(1000, Running(), &player);
  SignalPeriodsUntil(700, [&](std::uint64_t frame) {
    for (const std::uint64_t held : kHolds) {
      if (frame == held + kHeldMs + 1) {
        SignalHeldPeriods(kHeldMs);
      }
      if (frame > held && frame <= held + kHeldMs) return true;
    }
    return false;
  });
  EXPECT_EQ(player.lost, 0);
  const std::vector<std::int32_t> played = audio_->Played();
  int notInTurn = 0;
  std::set<std::int32_t> missed;
  for (std::size_t period = 0; period < player.turns.size(); ++period) {
    const LONGLONG turn = player.turns[period];
    if (turn < 0 || turn + LONGLONG(kFrames) > LONGLONG(played.size())) continue;  // never sent, or not yet
    bool inTurn = true;
    for (ULONG f = 0; f < kFrames; ++f) {
      if (played[std::size_t(turn) + f] == player.Value(period, f)) continue;
      inTurn = false;
      missed.insert(player.Value(period, f));
    }
    notInTurn += !inTurn;
  }
  EXPECT_GE(notInTurn, 2 * int(kHeldMs) - 4) << "the periods of the holds played late";
  EXPECT_EQ(player.late, notInTurn);
  for (std::size_t frame = 0; frame < played.size(); ++frame) {
    ASSERT_FALSE(missed.contains(played[frame]))
        << "output frame " << frame << " carried " << played[frame] << " out of its turn";
  }
  engine->ClientStopAudio(&player);
}

// The interface's input stops for a while and comes again; its clock and
// output run on. The periods without input are lost, not silence: none is
// handed over, every one is counted, and the engine takes the input up again
// a period or two after it comes, on its periods' grid, without a new stream.
TEST_F(USBEngineRig, AStoppedInputIsLostNotSilenceAndTakenUpAgainWhenItComes) {
  // Bus frames: within the interface's 2^16 frames of counts.
  constexpr std::uint64_t kStopAtFrame = 400;
  constexpr std::uint64_t kStopMs = 300;
  for (const ULONG frames : {48u, 256u, 2048u}) {
    SCOPED_TRACE(std::to_string(frames) + " frames a period");
    StartEngineOfPeriod(frames);
    const std::uint64_t lastFrame = kStopAtFrame + kStopMs + 12 * frames / kFramesPerMs;
    LONGLONG filledAt = 0;
    SignalPeriodsUntil(lastFrame, [&](std::uint64_t frame) {
      if (frame == kStopAtFrame) device_->Inject({hardware::usb::UsbFault::Kind::kStopFilling});
      if (frame == kStopAtFrame + kStopMs) {
        device_->Inject({hardware::usb::UsbFault::Kind::kFill});
        filledAt = Now();
      }
      return frame * kFramesPerMs / frames == (frame - 1) * kFramesPerMs / frames;
    });
    EXPECT_EQ(audio_->Starts(), 1) << "no new stream";
    EXPECT_EQ(engine->IO()->CurrentState(), USBAudioEngine::IOEngine::kRunning);
    EXPECT_EQ(client.silentPeriods, 0) << "no period is handed over as silence";
    EXPECT_EQ(client.stalePeriods, 0);
    // Of the input the interface sent, the clients miss the period the stop
    // cut, the one it came back in, and a period and its safety to take it up.
    EXPECT_LE(client.longestJump, 3 * frames + kFramesPerMs);
    const std::uint64_t stopPeriods = (kStopMs * kFramesPerMs + frames - 1) / frames;
    EXPECT_GE(client.skipped + client.inputLost, int(stopPeriods) - 1) << "the clients hear of the periods lost";
    EXPECT_LE(client.skipped + client.inputLost, int(stopPeriods) + 3);
    const auto periodsAfter =
        std::count_if(client.periodTimes.begin(), client.periodTimes.end(), [&](LONGLONG at) { return at > filledAt; });
    EXPECT_GE(periodsAfter, LONGLONG((lastFrame - kStopAtFrame - kStopMs) * kFramesPerMs / frames) - 3)
        << "the input is taken up again a period or two after it comes";
    StopEngine();
  }
}

// The kernel's interrupt thread, which runs every completion of the bus
// (the interface's period signals among them), is held up for 200 or 350 ms,
// as a loaded machine holds it: the bus fills the requests it has for 160 ms,
// then has none, and the chase finds no input. When the thread runs again,
// the requests the stream makes meanwhile are for microframes gone by, and the
// bus brings nothing in them until the chain has caught up with it. The
// engine takes the input up again as soon as it comes, with no new stream
// (where a chase that found no request made 120 ms after the bus had passed
// took the chain for ended, and audio restarted): the clients lose the time
// the thread was held and a period or two more.
TEST_F(USBEngineRig, AnInterruptThreadHeldUpPastTheRequestsCostsTheHoldAndAPeriodOrTwo) {
  constexpr std::uint64_t kHeldAfterFrame = 400;
  constexpr LONGLONG kTicksPerMs = platform::kernel::kPerformanceFrequency / 1000;
  for (const std::uint64_t heldMs : {200u, 350u}) {
    SCOPED_TRACE(std::to_string(heldMs) + " ms held");
    client = CountingClient(kFrames);
    StartEngine();
    SignalPeriodsUntil(kHeldAfterFrame + heldMs + 400, [&](std::uint64_t frame) {
      if (frame != kHeldAfterFrame) return false;
      std::promise<void> release;
      kernel.Runtime().QueueInterrupt([held = release.get_future().share()] { held.wait(); });
      for (std::uint64_t ms = 0; ms < heldMs; ++ms) {
        kernel.Runtime().PassStalledTime(kTicksPerMs);
        kernel.Runtime().FlushDpcs();
        device_->SignalPeriod();
      }
      release.set_value();
      EXPECT_TRUE(kernel.Runtime().WaitUntilIdle());
      return true;
    });
    EXPECT_EQ(audio_->Starts(), 1) << "no new stream";
    EXPECT_EQ(engine->IO()->CurrentState(), USBAudioEngine::IOEngine::kRunning);
    EXPECT_EQ(client.stalePeriods, 0);
    EXPECT_EQ(client.silentPeriods, 0);
    EXPECT_LE(client.longestGap, LONGLONG(heldMs + 3) * kTicksPerMs)
        << "the longest time without a period: " << client.longestGap / kTicksPerMs << " ms";
    EXPECT_LE(client.longestJump, heldMs * kFramesPerMs + 3 * kFrames) << "frames the clients never had";
    const int clockRan = int((client.periodTimes.back() - client.periodTimes.front()) / kTicksPerMs) + 1;
    EXPECT_NEAR(client.Accounted(), clockRan, 2) << "every period of the clock is had or heard lost";
    StopEngine();
  }
}

TEST_F(USBEngineRig, ABurstOfMoreThanTheChasesSixRequestsIsTakenUpWithoutANewStream) {
  // The bus's packets of more than the chase's six requests land between
  // two periods while the engine's own clock says it is on time, as when the
  // bus's threads were held up and caught up, or the engine's thread was held
  // inside a period: the chase joins the chain again where the bus is, and
  // the engine takes the stream up there instead of ending the chain.
  constexpr std::uint64_t kBurstAfterFrame = 400;
  constexpr std::uint64_t kBurstMs = 130;
  StartEngine();
  SignalPeriodsUntil(kBurstAfterFrame, [](std::uint64_t) { return false; });
  RunUntil(kBurstAfterFrame + kBurstMs);
  engine->IO()->OnInterrupt(engine->IO()->NextWake());
  ASSERT_TRUE(kernel.Runtime().WaitUntilIdle());
  SignalPeriodsUntil(700, [&](std::uint64_t frame) { return frame <= kBurstAfterFrame + kBurstMs; });
  EXPECT_EQ(audio_->Starts(), 1) << "no new stream";
  EXPECT_EQ(engine->IO()->CurrentState(), USBAudioEngine::IOEngine::kRunning);
  EXPECT_GT(client.periods, 550);
  EXPECT_EQ(client.stalePeriods, 0);
}

// The interface's signal for one period comes 2 ms late, as a held interrupt
// path makes it: the engine runs the period (its input came), but writes its
// output after the interface began to play the frames it goes to. The
// clients hear that the period played late; its input reaches them as any other.
TEST_F(USBEngineRig, APeriodWrittenAfterTheInterfaceTookItsOutputIsPlayedLate) {
  // 5.3 ms at 48 kHz. The signals come in the first millisecond after their
  // periods' ends: the output's safety is a little more than that.
  constexpr ULONG kPeriod = 256;
  StartEngineOfPeriod(kPeriod, LONG(kFramesPerMs + kFramesPerMs / 3));
  std::uint64_t lateBoundary = 0;
  SignalPeriodsUntil(700, [&](std::uint64_t frame) {
    if (lateBoundary != 0 && frame == lateBoundary + 2) return false;  // the held signal comes
    if (!PeriodEndsIn(frame, kPeriod)) return true;
    if (frame > 400 && lateBoundary == 0) {
      lateBoundary = frame;
      return true;
    }
    return false;
  });
  EXPECT_EQ(client.outputLate, 1) << "the one period written late";
  EXPECT_EQ(client.skipped + client.inputLost, 0) << "its input came, and no other period was lost";
  EXPECT_EQ(client.breaks, 0);
  EXPECT_EQ(client.stalePeriods, 0);
}

// The interface's signal for one period never comes (or comes so early that
// the engine lets it go). The next signal runs that period, late, and its own:
// the engine is not left a period behind the interface, with every later
// period's output written after the interface took it.
TEST_F(USBEngineRig, APeriodWhoseSignalNeverCameLeavesNoLaterPeriodLate) {
  constexpr ULONG kPeriod = 256;
  StartEngineOfPeriod(kPeriod, LONG(kFramesPerMs + kFramesPerMs / 3));
  std::uint64_t lostSignal = 0;
  SignalPeriodsUntil(700, [&](std::uint64_t frame) {
    if (!PeriodEndsIn(frame, kPeriod)) return true;
    if (frame > 400 && lostSignal == 0) lostSignal = frame;
    return frame == lostSignal;
  });
  EXPECT_EQ(client.outputLate, 1) << "only the period whose signal never came";
  EXPECT_EQ(client.skipped + client.inputLost, 0) << "its input came, and no other period was lost";
  EXPECT_EQ(client.breaks, 0);
  EXPECT_EQ(client.stalePeriods, 0);
  EXPECT_EQ(client.periodsBeforeTheirInput, 0);
}

// The engine takes the stream up at a signal that came half a period late; the
// later signals come on time, so half a period before the engine's period
// times, and a little more. None of them follows a period run ahead of its
// signal: each is its period's own, and its input has come. Let go as stale,
// each period would run at the next signal, half a period late, past the
// output's safety. The rig's bus moves a millisecond at a time: the input's
// safety is a little more than half a period and the output's a little less,
// as signals delayed by a little more or less than half a period meet safety
// offsets of half a period at the shortest periods.
TEST_F(USBEngineRig, PeriodsTakenUpAtALateSignalRunAtTheirOwnSignals) {
  constexpr ULONG kPeriod = 96;  // 2 ms
  StartEngineOfPeriod(kPeriod, LONG(kPeriod / 2 - 8), LONG(kPeriod / 2 + 8));
  std::uint64_t frame = 1;
  for (; client.periods == 0 && frame < 300; ++frame) {
    RunUntil(frame);
    if (!PeriodEndsIn(frame - 1, kPeriod)) continue;
    device_->SignalPeriod();
    ASSERT_TRUE(kernel.Runtime().WaitUntilIdle());
  }
  ASSERT_GT(client.periods, 0) << "taken up at a late signal";
  const std::uint64_t lastFrame = frame + 400;
  SignalPeriodsUntil(lastFrame, [&](std::uint64_t at) { return at < frame || !PeriodEndsIn(at, kPeriod); });
  EXPECT_EQ(client.outputLate, 0);
  EXPECT_GE(client.periods, 200);
  EXPECT_EQ(client.skipped + client.inputLost, 0);
  EXPECT_EQ(client.breaks, 0);
  EXPECT_EQ(client.stalePeriods, 0);
  EXPECT_EQ(client.periodsBeforeTheirInput, 0);
}

// The longest periods take the chase through more of the bus's requests
// between two periods than the shortest: 4096 frames are 85 ms of packets at
// 48 kHz, more than four requests. Every period of every length the engine
// takes comes, and continues the last, with no new stream.
TEST_F(USBEngineRig, PeriodsOfEveryLengthComeWhole) {
  // Bus frames: 1.3 s, within the interface's 2^16 frames of counts.
  constexpr std::uint64_t kRunFrames = 1300;
  for (const ULONG frames : {1024u, 2048u, 4096u}) {
    SCOPED_TRACE(std::to_string(frames) + " frames a period");
    StartEngineOfPeriod(frames);
    SignalPeriodsUntil(kRunFrames, [&](std::uint64_t frame) {
      return frame * kFramesPerMs / frames == (frame - 1) * kFramesPerMs / frames;
    });
    EXPECT_EQ(audio_->Starts(), 1) << "no new stream";
    EXPECT_EQ(engine->IO()->CurrentState(), USBAudioEngine::IOEngine::kRunning);
    // All but those of the start: the first input and a period and its safety.
    EXPECT_GE(client.periods, int((kRunFrames - 10) * kFramesPerMs / frames) - 2);
    EXPECT_EQ(client.breaks, 0);
    EXPECT_EQ(client.stalePeriods, 0);
    StopEngine();
  }
}

TEST_F(USBEngineRig, AStreamWhoseChainEndedStartsAgainWithinItsFirstPass) {
  // An input request fails: the chain of requests ends, and only a new stream
  // brings input again. The new stream's periods come once a period of input
  // and its safety (64 frames) have come: its input begins 3 frames after
  // its start, and the interface signals a period every millisecond, so 2 ms
  // more; 2 ms for the old stream's last period and the restart.
  constexpr std::uint64_t kFailAtFrame = 400;
  constexpr LONGLONG kBoundMs = 3 + 2 + 2;
  StartEngine();
  SignalPeriodsUntil(800, [&](std::uint64_t frame) {
    if (frame == kFailAtFrame) device_->FailAudioRequests(1, USBD_STATUS_DATA_OVERRUN);
    return false;
  });
  EXPECT_EQ(audio_->Starts(), 2) << "one new stream";
  EXPECT_GT(client.periods, 500);
  EXPECT_EQ(client.stalePeriods, 0);
  constexpr LONGLONG kTicksPerMs = platform::kernel::kPerformanceFrequency / 1000;
  EXPECT_LE(client.longestGap, kBoundMs * kTicksPerMs)
      << "the longest time without a period: " << client.longestGap / kTicksPerMs << " ms";
}

// A restart starts the stream it stopped again rather than making one anew
// (its buffers, requests and worker thread); once audio stops, nothing of it
// is kept.
TEST_F(USBEngineRig, ARestartStartsTheStoppedStreamAgainAndAStopLetsItGo) {
  int streamsMade = 0;
  gDebugLogEnabled = 1;
  kernel.Runtime().SetDebugSink([&](const std::string& line) { streamsMade += line.starts_with("USBIOStream::Init"); });
  MakeEngine();
  ASSERT_EQ(STATUS_SUCCESS, engine->SetProperties(Running()));
  // A first start and stop: the engine's own list of clients keeps its room.
  engine->ClientStartAudio(&client);
  engine->ClientStopAudio(&client);
  engine->StopAudio();
  const auto poolBefore = kernel.Runtime().Pool().Outstanding();
  streamsMade = 0;
  const int startsBefore = audio_->Starts();
  engine->ClientStartAudio(&client);
  ASSERT_NE(engine->IO(), nullptr);
  startFrame_ = BusFrame();
  SignalPeriodsUntil(800, [&](std::uint64_t frame) {
    if (frame == 400) device_->FailAudioRequests(1, USBD_STATUS_DATA_OVERRUN);
    return false;
  });
  EXPECT_EQ(audio_->Starts(), startsBefore + 2) << "the chain ended once and the stream started again";
  EXPECT_EQ(streamsMade, 1);
  EXPECT_GT(client.periods, 500);
  EXPECT_EQ(client.stalePeriods, 0);
  engine->ClientStopAudio(&client);
  engine->StopAudio();
  gDebugLogEnabled = 0;
  const auto poolAfter = kernel.Runtime().Pool().Outstanding();
  for (const auto& [tag, usage] : poolAfter) {
    const auto before = poolBefore.find(tag);
    EXPECT_TRUE(before != poolBefore.end() && before->second.allocations == usage.allocations &&
                before->second.bytes == usage.bytes)
        << "tag " << platform::kernel::TagText(tag) << ": " << usage.allocations << " allocations, " << usage.bytes
        << " bytes after the stop";
  }
}

// The timer-paced engine on the test clock. Its thread's passes are made by
// hand (TimerIOEngineImpl::Pace) when the thread would make them: while
// synchronising, a look every millisecond; while running, each period at its
// time. The clock moves on a quarter of a millisecond at a time, the bus
// landing its packets once a millisecond. The engine keeps the client but runs
// no implementation of its own (its clock reads as unlocked): a restart of
// audio the timer asks for starts nothing, and the timer stays stopped.
class USBTimerRig : public USBEngineRig {
 protected:
  static constexpr LONGLONG kTicksPerMs = platform::kernel::kPerformanceFrequency / 1000;
  // A thread of the kernel the test holds up: the deferred calls (among them
  // the bus's, which land its packets) or the interrupts (the stream's completions).
  enum class Held { kNone, kBus, kCompletions };

  ~USBTimerRig() override { timer.reset(); }
  // A timer-paced implementation running for the client, its input safety a
  // millisecond, for the bus's packets landing once a millisecond.
  void StartTimer() {
    client = CountingClient(kFrames);
    MakeEngine();
    AudioEngineProperties properties = Running();
    properties.fClockLocked = 0;
    ASSERT_EQ(STATUS_SUCCESS, engine->SetProperties(properties));
    client.device = audio_.get();
    engine->ClientStartAudio(&client);
    ASSERT_EQ(engine->IO(), nullptr);
    properties = Running();
    properties.fEnableHWAudioInterrupts = 0;
    properties.fInSafetyOffset = LONG(kFramesPerMs);
    timer = std::make_unique<USBAudioEngine::TimerIOEngineImpl>(*engine, *provider_, properties);
    ASSERT_TRUE(timer->StartPacedByHand());
    startFrame_ = BusFrame();
    nextLook_ = Now();
  }
  // Moves the clock on to `frames` after the start, the thread pacing the
  // engine as it goes. While the test holds a thread of the kernel up, nothing
  // waits for the kernel to be idle; the bus's deferred calls still run while
  // only the completions are held.
  void PaceUntil(std::uint64_t frames, Held held = Held::kNone) {
    while (BusFrame() < startFrame_ + frames) {
      kernel.Runtime().PassStalledTime(kTicksPerMs / 4);
      if (held == Held::kNone) {
        ASSERT_TRUE(kernel.Runtime().WaitUntilIdle());
      } else if (held == Held::kCompletions) {
        kernel.Runtime().FlushDpcs();
      }
      Pace();
    }
  }

  std::unique_ptr<USBAudioEngine::TimerIOEngineImpl> timer;

 private:
  // The thread's passes due by now.
  void Pace() {
    for (;;) {
      const auto state = timer->CurrentState();
      if (state == USBAudioEngine::IOEngine::kRunning ? Now() < timer->NextWake() : Now() < nextLook_) return;
      const bool synchronising = state == USBAudioEngine::IOEngine::kSynchronising;
      if (!timer->Pace(Now())) return;
      if (synchronising && timer->CurrentState() == USBAudioEngine::IOEngine::kSynchronising) {
        nextLook_ = Now() + kTicksPerMs;
      }
    }
  }

  LONGLONG nextLook_ = 0;
};

// The engine stops for a change of period (48 frames, then 64) and starts
// again on a new stream. Every period tells when the interface began its
// input, by the bus's clock, to within a frame, however late the engine's
// thread ran it: the frames between any two periods, across the change too,
// are known to the frame.
TEST_F(USBTimerRig, PeriodsTellWhenTheInterfaceBeganTheirInputAcrossAChangeOfPeriod) {
  constexpr double kFrameTicks = 10'000'000.0 / 48000;
  const auto expectEveryPeriodTimed = [&] {
    ASSERT_GT(client.firstFrames.size(), 150u);
    for (std::size_t period = 0; period < client.firstFrames.size(); ++period) {
      const auto sent = audio_->TimeOfFrame(client.firstFrames[period]);
      ASSERT_TRUE(sent) << "period " << period;
      ASSERT_NEAR(double(client.began[period]), double(sent->first) + sent->second * kFrameTicks, kFrameTicks)
          << "period " << period << ", frame " << client.firstFrames[period];
    }
  };
  StartTimer();
  PaceUntil(300);
  expectEveryPeriodTimed();
  timer.reset();
  client = CountingClient(64);
  AudioEngineProperties properties = Running();
  properties.fEnableHWAudioInterrupts = 0;
  properties.fInSafetyOffset = LONG(kFramesPerMs);
  properties.fSampleFramesPerCallback = 64;
  timer = std::make_unique<USBAudioEngine::TimerIOEngineImpl>(*engine, *provider_, properties);
  ASSERT_TRUE(timer->StartPacedByHand());
  PaceUntil(600);
  expectEveryPeriodTimed();
}

// The bus lands no packet for 5 ms (its thread held up), or the kernel's
// interrupt thread, which runs the stream's completions, is held up for 200
// or 350 ms: the chain's requests run out after 140-160 ms, and those it
// makes once its completions run are for microframes the bus has passed,
// which come back empty. Each time the timer-paced engine's chase finds no
// input for a millisecond, and the engine takes the stream up again once
// input comes, without a new stream (where a chase that found no request made
// 120 ms after the bus had passed took the chain for ended, and audio
// restarted): it goes without a period no longer than the bus brought no
// input in, and a period or two; the clients hear of every period lost.
TEST_F(USBTimerRig, AChaseErrorCostsTheTimeTheBusBroughtNoInputAndAPeriodOrTwo) {
  struct Case {
    const char* what;
    Held held;
    std::uint64_t ms;
  };
  const Case cases[] = {{"the bus held 5 ms", Held::kBus, 5},
                        {"the completions held 200 ms", Held::kCompletions, 200},
                        {"the completions held 350 ms", Held::kCompletions, 350}};
  constexpr std::uint64_t kHeldAfterFrame = 400;
  constexpr LONGLONG kPeriodTicks = kTicksPerMs;  // 48 frames at 48 kHz
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartTimer();
    PaceUntil(kHeldAfterFrame);
    std::promise<void> release;
    std::shared_future<void> held = release.get_future().share();
    KDPC hold{};
    if (c.held == Held::kBus) {
      KeInitializeDpc(
          &hold, [](KDPC*, PVOID context, PVOID, PVOID) { static_cast<std::shared_future<void>*>(context)->wait(); },
          &held);
      KeInsertQueueDpc(&hold, nullptr, nullptr);
    } else {
      kernel.Runtime().QueueInterrupt([held] { held.wait(); });
    }
    PaceUntil(kHeldAfterFrame + c.ms, c.held);
    release.set_value();
    ASSERT_TRUE(kernel.Runtime().WaitUntilIdle());
    PaceUntil(kHeldAfterFrame + c.ms + 300);
    EXPECT_EQ(audio_->Starts(), 1) << "no new stream";
    EXPECT_EQ(timer->CurrentState(), USBAudioEngine::IOEngine::kRunning) << "running on the stream, no restart asked";
    EXPECT_EQ(client.stalePeriods, 0);
    EXPECT_EQ(client.silentPeriods, 0);
    const LONGLONG longestGap = std::max(client.longestGap, Now() - client.lastPeriodAt);
    EXPECT_LE(longestGap, audio_->LongestWithoutInput() + 2 * kPeriodTicks)
        << "the longest time without a period: " << double(longestGap) / kTicksPerMs << " ms, without input "
        << double(audio_->LongestWithoutInput()) / kTicksPerMs << " ms";
    const int clockRan = int((Now() - client.periodTimes.front()) / kPeriodTicks);
    EXPECT_NEAR(client.Accounted(), clockRan, 2) << "every period of the clock is had or heard lost";
    timer.reset();
    StopEngine();
  }
}

// A chain whose completions do not come is waited for only so long: held
// up 800 ms, the kernel's interrupt thread leaves the chain with no request
// made for more than half a second, and the timer-paced engine takes it for
// ended and asks for audio to restart, but not before.
TEST_F(USBTimerRig, AChainThatMadeNoRequestForHalfASecondHasEnded) {
  constexpr std::uint64_t kHeldAfterFrame = 400;
  StartTimer();
  PaceUntil(kHeldAfterFrame);
  std::promise<void> release;
  kernel.Runtime().QueueInterrupt([held = release.get_future().share()] { held.wait(); });
  PaceUntil(kHeldAfterFrame + 450, Held::kCompletions);
  EXPECT_EQ(timer->CurrentState(), USBAudioEngine::IOEngine::kSynchronising) << "waiting for the chain's requests";
  PaceUntil(kHeldAfterFrame + 800, Held::kCompletions);
  EXPECT_EQ(timer->CurrentState(), USBAudioEngine::IOEngine::kStopped) << "audio restarts";
  release.set_value();
  ASSERT_TRUE(kernel.Runtime().WaitUntilIdle());
}

}  // namespace
}  // namespace wdm_test
