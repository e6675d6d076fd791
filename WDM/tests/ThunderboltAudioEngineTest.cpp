#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "WDM/InputRingStamps.h"
#include "WDM/InterruptIOEngineImpl.h"
#include "WDM/ThunderboltAudioEngine.h"
#include "WDM/TimerIOEngineImpl.h"
#include "WDM/tests/DriverFixture.h"
#include "WDM/tests/FakeAudioDMA.h"
#include "hardware/audio/AudioClock.h"

namespace wdm_test {
namespace {

// Adds a constant to each output channel and keeps the last input it was
// given; counts the periods whose output played late.
class ToneClient final : public AudioEngineClient {
 public:
  ToneClient(ULONG frames, ULONG channels) : frames_(frames), input(frames * channels) {}
  void AudioInputCallback(ULONGLONG, const std::int32_t* samples, LONGLONG) override {
    std::memcpy(input.data(), samples, input.size() * 4);
  }
  void AudioOutputCallback(ULONGLONG, std::int32_t* mix) override {
    for (ULONG f = 0; f < frames_; ++f) {
      mix[f] += 0x123456;          // channel 0
      mix[frames_ + f] += -0x100;  // channel 1
    }
  }
  void AudioEnginePropertiesChanged() override {}
  void AudioOutputLate(ULONGLONG) override { ++outputLate; }

 private:
  ULONG frames_;

 public:
  std::vector<std::int32_t> input;
  int outputLate = 0;
};

constexpr ULONG kChannels = 8;
constexpr ULONG kFrames = 64;

class PcieEngine : public DriverFixture {
 protected:
  PcieEngine() : engine(ThunderboltAudioEngine::Create(nullptr, nullptr, dma)) {}
  ~PcieEngine() override {
    engine->ClientStopAudio(&client);
    engine->Release();
  }

  AudioEngineProperties Running(LONG rate, bool interrupts) {
    return AudioEngineProperties{1,         0,         interrupts ? 1 : 0, rate,    rate, kChannels,
                                 kChannels, kChannels, kChannels,          kFrames, 32,   32};
  }
  void Start(const AudioEngineProperties& properties) {
    ASSERT_EQ(STATUS_SUCCESS, engine->SetProperties(properties));
    engine->ClientStartAudio(&client);
    ASSERT_TRUE(kernel.Runtime().WaitUntilIdle());
  }
  // The device has written frames 0..writeFrame-1 of a new pass.
  void DeviceWrote(ULONG writeFrame, ULONG zeroStamp = 1000) {
    for (ULONG f = 0; f < writeFrame; ++f) dma->input[f * kStride] = zeroStamp + f * kFrameNs;
    dma->input[writeFrame * kStride] = 0;
    written_ = writeFrame;
    zeroStamp_ = zeroStamp;
  }
  // The device writes `frames` more, round the ring.
  void DeviceWritesOn(ULONG frames) {
    for (ULONG end = written_ + frames; written_ < end; ++written_) {
      dma->input[(written_ % 8192) * kStride] = zeroStamp_ + written_ * kFrameNs;
    }
  }

  static constexpr ULONG kStride = kChannels + 2;
  static constexpr ULONG kFrameNs = 20833;
  ULONG written_ = 0;
  ULONG zeroStamp_ = 0;

  FakeAudioDMA* dma = new FakeAudioDMA;
  ThunderboltAudioEngine* engine;
  ToneClient client{kFrames, kChannels};
};

TEST(PcieRingFrames, AreTwiceAsManyAboveNinetySixKilohertz) {
  EXPECT_EQ(16384u, ThunderboltIOEngine::RingFramesFor(192000));
  EXPECT_EQ(16384u, ThunderboltIOEngine::RingFramesFor(176400));
  EXPECT_EQ(8192u, ThunderboltIOEngine::RingFramesFor(96000));
  EXPECT_EQ(8192u, ThunderboltIOEngine::RingFramesFor(44100));
}

// The stamps a frame carries in the pass the engine reads, the pass before
// and the passes after, told apart across the 32-bit wrap of the device's
// nanoseconds: 48 kHz, a ring of 8192 frames (170.7 ms a pass), the input
// position 100 frames past a frame stamped 50 us before the wrap.
TEST(InputRingStampsTell, WhetherTheDeviceReachedAFrameAcrossTheStampsWrap) {
  InputRingStamps stamps;
  constexpr std::uint32_t kAnchor = 0xFFFFFFFFu - 50'000;
  stamps.Anchor(kAnchor, 100, 48000, 8192);
  EXPECT_EQ(stamps.ExpectedStamp(0), kAnchor + 2'083'333u);
  constexpr std::uint32_t kPassNs = 170'666'666;
  struct Case {
    const char* what;
    LONGLONG ahead;
    std::uint32_t stamp;
    bool reached;
  };
  const std::uint32_t at10 = stamps.ExpectedStamp(10);
  const Case cases[] = {
      {"written in the pass read", 10, at10, true},
      {"written a little late", 10, at10 + 3000, true},
      {"still the pass before's", 10, at10 - kPassNs, false},
      {"never written", 10, 0, false},
      {"written over in the next pass", 10, at10 + kPassNs, true},
      {"written over two passes later", 10, at10 + 2 * kPassNs, true},
  };
  for (const Case& c : cases) EXPECT_EQ(stamps.Reached(c.stamp, c.ahead), c.reached) << c.what;
  // A second on, the anchor moves by a whole second and the stamps stay exact.
  const std::uint32_t secondOn = stamps.ExpectedStamp(48000);
  stamps.Advance(48000);
  EXPECT_EQ(stamps.ExpectedStamp(0), secondOn);
}

TEST_F(PcieEngine, NothingStartsWithoutAClientOrWithUnsetOrUnlockedProperties) {
  ASSERT_EQ(STATUS_SUCCESS, engine->SetProperties(Running(48000, true)));
  engine->QueueWorkThreadAction(kActionStartAudio);
  ASSERT_TRUE(kernel.Runtime().WaitUntilIdle());
  EXPECT_EQ(nullptr, engine->IO()) << "no client";
  auto unlocked = Running(48000, true);
  unlocked.fClockLocked = 0;
  Start(unlocked);
  EXPECT_EQ(nullptr, engine->IO());
}

TEST_F(PcieEngine, InterruptModeSynchronisesOnTheFrameTheDeviceWrites) {
  Start(Running(48000, true));
  ASSERT_NE(nullptr, engine->IO());
  EXPECT_EQ(kFrames, dma->lastInterval);
  ASSERT_EQ(engine->IO(), dma->interruptClient);
  DeviceWrote(8150);
  dma->interruptClient->OnInterrupt(1);
  EXPECT_FALSE(engine->IO()->IsSynchronising());
  EXPECT_EQ(54u, engine->IO()->OutputPosition());
  EXPECT_EQ(8150u - 32u, engine->IO()->InputPosition());
}

// The device starts its pass as soon as audio DMA starts, and may have written
// frame 0 before the engine first looks at the ring: that first pass is the
// one to synchronise on, in both pacings.
TEST_F(PcieEngine, APassBegunBeforeTheEngineLookedIsSynchronisedOnAtOnce) {
  DeviceWrote(100);
  Start(Running(48000, true));
  dma->interruptClient->OnInterrupt(1);
  EXPECT_FALSE(engine->IO()->IsSynchronising());
  EXPECT_EQ(100u - 32u, engine->IO()->InputPosition());
}

TEST_F(PcieEngine, PeriodsCarryClientOutputToTheRingAndRingInputToClients) {
  Start(Running(48000, true));
  DeviceWrote(100);
  const ULONG stride = kChannels + 2;
  // Input channel 1 of every frame holds 0xABCDEF in the ring's byte order.
  for (ULONG f = 0; f < 8192; ++f) dma->input[f * stride + 2 + 1] = 0x00EFCDAB;
  dma->interruptClient->OnInterrupt(1);
  ULONG outputFrame = engine->IO()->OutputPosition();
  DeviceWritesOn(kFrames);
  dma->interruptClient->OnInterrupt(2);
  std::uint8_t bytes[4];
  std::memcpy(bytes, &dma->output[outputFrame * kChannels], 4);
  EXPECT_EQ((std::vector<std::uint8_t>{0x12, 0x34, 0x56, 0x00}), std::vector<std::uint8_t>(bytes, bytes + 4));
  EXPECT_EQ(0x0000FFFFu, dma->output[outputFrame * kChannels + 1]) << "-256 is FF FF 00 00";
  EXPECT_EQ(static_cast<std::int32_t>(0xABCDEF00), client.input[kFrames]) << "channel 1, frame 0";
}

TEST_F(PcieEngine, PeriodEndingAtTheRingEndLeavesThePositionAtTheRingLength) {
  Start(Running(48000, true));
  DeviceWrote(8192 - 32 - kFrames - kFrames);  // output position lands one period before the end
  dma->interruptClient->OnInterrupt(1);
  ASSERT_EQ(8192u - kFrames, engine->IO()->OutputPosition());
  DeviceWritesOn(kFrames);
  dma->interruptClient->OnInterrupt(2);
  EXPECT_EQ(8192u, engine->IO()->OutputPosition());
  std::fill(dma->output.begin(), dma->output.end(), 0);
  DeviceWritesOn(kFrames);
  dma->interruptClient->OnInterrupt(3);
  EXPECT_EQ(kFrames, engine->IO()->OutputPosition());
  EXPECT_EQ(0x00563412u, dma->output[0]) << "the whole period went to frame 0 on";
  EXPECT_EQ(0x00563412u, dma->output[(kFrames - 1) * kChannels]);
  EXPECT_EQ(0u, dma->output[kFrames * kChannels]);
}

// The device takes output frame n as it writes input frame n. A period whose
// output frames the device had reached before the engine wrote them played
// what the ring held there before: the clients hear it was played late.
TEST_F(PcieEngine, AnOutputTheDeviceReachedBeforeItWasWrittenPlayedLate) {
  Start(Running(48000, true));
  DeviceWrote(500);
  dma->interruptClient->OnInterrupt(1);
  ASSERT_EQ(500u + 32u + kFrames, engine->IO()->OutputPosition());
  DeviceWritesOn(kFrames);
  dma->interruptClient->OnInterrupt(2);
  EXPECT_EQ(0, client.outputLate) << "written ahead of the device";
  // The device is ahead of the engine by more than the output's safety and a
  // period: it has written the next period too, which runs as well, its
  // output's first frames taken as well.
  DeviceWritesOn(kFrames + 100);
  dma->interruptClient->OnInterrupt(3);
  EXPECT_EQ(2, client.outputLate);
}

// The interrupts raised while the engine was held up do not all step a
// period (after a hold longer than its ring the device skips frames and
// raises none for them, and those of its burst come before it has written
// the engine's period again). The one that steps runs every period the device
// wrote, those still to come step nothing, and the periods after them play
// in their turn: at one period an interrupt, the engine stayed as many
// periods behind the device for good, each later period's output late.
TEST_F(PcieEngine, AnInterruptRunsEveryPeriodTheDeviceWroteSoNoneStaysBehind) {
  Start(Running(48000, true));
  DeviceWrote(500);
  dma->interruptClient->OnInterrupt(1);
  DeviceWritesOn(kFrames);
  dma->interruptClient->OnInterrupt(2);
  const ULONG caughtUp = engine->IO()->InputPosition() + 10 * kFrames;
  DeviceWritesOn(10 * kFrames);
  dma->interruptClient->OnInterrupt(3);
  EXPECT_EQ(caughtUp, engine->IO()->InputPosition());
  for (int pending = 0; pending < 9; ++pending) dma->interruptClient->OnInterrupt(3);
  EXPECT_EQ(caughtUp, engine->IO()->InputPosition()) << "the interrupts still to come find their periods run";
  const int lateSoFar = client.outputLate;
  for (int period = 0; period < 5; ++period) {
    DeviceWritesOn(kFrames);
    dma->interruptClient->OnInterrupt(4 + period);
  }
  EXPECT_EQ(lateSoFar, client.outputLate) << "the periods after them play in their turn";
}

TEST_F(PcieEngine, ChannelGroupsThatWouldLeaveTheirFrameAreRefused) {
  auto odd = Running(48000, true);
  odd.fComputerOutCalcCh = 30;
  odd.fComputerOutNumCh = 30;
  Start(odd);
  ASSERT_NE(nullptr, engine->IO());
  EXPECT_EQ(nullptr, dma->interruptClient) << "the engine did not take the rings";
}

TEST_F(PcieEngine, PeriodPathAllocatesNothing) {
  Start(Running(48000, true));
  DeviceWrote(500);
  dma->interruptClient->OnInterrupt(1);
  auto& pool = kernel.Runtime().Pool();
  SIZE_T before = pool.AllocationsMade();
  for (int period = 0; period < 300; ++period) {
    DeviceWritesOn(kFrames);
    dma->interruptClient->OnInterrupt(period);
  }
  EXPECT_EQ(before, pool.AllocationsMade());
  EXPECT_EQ((500 - 32 + 300 * kFrames) % 8192, engine->IO()->InputPosition()) << "every period stepped";
}

// Interrupts that waited behind the one that synchronised (raised before the
// device reached the frame the positions were placed at) step nothing: each
// period is stepped once the device has written it, never before.
TEST_F(PcieEngine, InterruptsBehindTheSynchronisingOneWaitForTheDevice) {
  Start(Running(48000, true));
  DeviceWrote(500);
  for (int pending = 0; pending < 3; ++pending) dma->interruptClient->OnInterrupt(1);
  EXPECT_EQ(500u - 32u, engine->IO()->InputPosition());
  DeviceWritesOn(kFrames - 32 - 1);
  dma->interruptClient->OnInterrupt(2);
  EXPECT_EQ(500u - 32u, engine->IO()->InputPosition()) << "the period's last frame is not written yet";
  DeviceWritesOn(1);
  dma->interruptClient->OnInterrupt(3);
  EXPECT_EQ(500u - 32u + kFrames, engine->IO()->InputPosition());
}

TEST_F(PcieEngine, StopAudioStopsTheDeviceAndDropsTheImplementation) {
  Start(Running(48000, true));
  engine->StopAudio();
  EXPECT_EQ(nullptr, engine->IO());
  EXPECT_EQ(1, dma->stops);
  EXPECT_EQ(nullptr, dma->interruptClient);
}

class TimerPacing : public PcieEngine {
 protected:
  // The test drives the steps itself, without the thread.
  TimerPacing() : timer(std::make_unique<TimerIOEngineImpl>(*engine, *dma, Running(48000, false))) {}
  ~TimerPacing() override { timer.reset(); }
  std::unique_ptr<TimerIOEngineImpl> timer;
};

TEST_F(TimerPacing, SynchronisesOnANewPassAndWakesWhenTheDeviceHasWrittenAPeriod) {
  ASSERT_TRUE(timer->PrepareForSteps(0));
  EXPECT_TRUE(timer->Step(10));
  EXPECT_TRUE(timer->IsSynchronising()) << "no new pass yet";
  dma->history.deviceTimes[0] = 5000;
  dma->history.hostTimes[0] = 1'000'000;
  DeviceWrote(10, 5000);
  EXPECT_TRUE(timer->Step(20));
  EXPECT_FALSE(timer->IsSynchronising());
  EXPECT_EQ(0u, timer->InputPosition());
  EXPECT_EQ(32u + 32u + kFrames, timer->OutputPosition());
  // The frame after the first period: 64 frames at 48 kHz = 13333 ticks of
  // 100 ns past the pass's start, the input's safety offset before the output's.
  EXPECT_EQ(1'000'000 + 13'333, timer->NextWakeTime());
}

// The service routine ran 2 ms late for the newest interrupt: the device did
// not slow down, so neither does the prediction of its next periods.
TEST_F(TimerPacing, AnInterruptServicedLateDoesNotMakeThePeriodsLate) {
  ASSERT_TRUE(timer->PrepareForSteps(0));
  dma->history.deviceTimes[0] = 5000;
  dma->history.hostTimes[0] = 1'000'000;
  constexpr ULONG kInterruptNs = 256 * 1'000'000'000ull / 48000;
  dma->history.deviceTimes[1] = 5000 + kInterruptNs;
  dma->history.hostTimes[1] = 1'000'000 + kInterruptNs / 100 + 20'000;
  dma->history.newest = 1;
  DeviceWrote(10, 5000);
  EXPECT_TRUE(timer->Step(20));
  EXPECT_NEAR(1'000'000 + 13'333, timer->NextWakeTime(), 1) << "64 frames past the pass's start, as seen on time";
}

// Before the run's first interrupt nothing ties the device's clock to the
// counter: the periods are timed from where the device was writing when the
// thread joined its pass, not from the counter's start.
TEST_F(TimerPacing, BeforeTheRunsFirstInterruptPeriodsAreTimedFromWhereTheDeviceWrote) {
  ASSERT_TRUE(timer->PrepareForSteps(0));
  DeviceWrote(10, 5000);
  constexpr LONGLONG kJoined = 50'000'000;
  ASSERT_TRUE(timer->Step(kJoined));
  ASSERT_FALSE(timer->IsSynchronising());
  ASSERT_EQ(0u, timer->InputPosition());
  // The frame after the period's 64, 54 frames past the 10 the device had
  // written: 11250 ticks of 100 ns at 48 kHz.
  EXPECT_NEAR(kJoined + 11'250, timer->NextWakeTime(), 1);
  DeviceWritesOn(kFrames - 10 + 1);
  ASSERT_TRUE(timer->Step(kJoined + 11'250));
  EXPECT_EQ(kFrames, timer->InputPosition());
  EXPECT_NEAR(kJoined + 11'250 + 13'333, timer->NextWakeTime(), 1) << "a period later";
}

// A period ending at the ring's end is read once the device has begun the
// frame after it, the first of its next pass (its last frame is whole only
// then): the new pass is taken up with the next period, and the run goes on
// without synchronising again.
TEST_F(TimerPacing, APeriodEndingAtTheRingsEndIsReadOnceTheNextPassBeganWithoutLosingStep) {
  ASSERT_TRUE(timer->PrepareForSteps(0));
  DeviceWrote(10, 5000);
  ASSERT_TRUE(timer->Step(20));
  ASSERT_FALSE(timer->IsSynchronising());
  DeviceWritesOn(8192 - 10);
  for (ULONG period = 0; period + 1 < 8192 / kFrames; ++period) ASSERT_TRUE(timer->Step(30));
  EXPECT_TRUE(timer->Step(35));
  EXPECT_EQ(8192u - kFrames, timer->InputPosition()) << "the next pass has not begun";
  DeviceWritesOn(1);
  EXPECT_TRUE(timer->Step(40));
  EXPECT_FALSE(timer->IsSynchronising());
  EXPECT_EQ(0u, timer->InputPosition());
  DeviceWritesOn(kFrames);
  EXPECT_TRUE(timer->Step(50));
  EXPECT_FALSE(timer->IsSynchronising());
  EXPECT_EQ(kFrames, timer->InputPosition());
}

TEST_F(TimerPacing, APassBegunBeforeTheThreadLookedIsSynchronisedOnAtOnce) {
  DeviceWrote(10, 5000);
  ASSERT_TRUE(timer->PrepareForSteps(0));
  EXPECT_TRUE(timer->Step(20));
  EXPECT_FALSE(timer->IsSynchronising());
}

TEST_F(TimerPacing, NoNewPassWithinHalfASecondEndsTheThreadForARestart) {
  auto unlocked = Running(48000, false);
  unlocked.fClockLocked = 0;  // the restart finds nothing to start
  ASSERT_EQ(STATUS_SUCCESS, engine->SetProperties(unlocked));
  ASSERT_TRUE(timer->PrepareForSteps(0));
  EXPECT_TRUE(timer->Step(platform::kernel::kPerformanceFrequency / 2 - 1));
  EXPECT_FALSE(timer->Step(platform::kernel::kPerformanceFrequency / 2));
  EXPECT_TRUE(kernel.Runtime().WaitUntilIdle());
}

// The simulated interface's clock writing into the engine's rings, with the
// provider's service routine reduced to what timer pacing reads of it: each
// interrupt's device stamp and the counter time it was seen at.
class ClockOnTheRings final : public hardware::audio::DeviceAudioPort {
 public:
  ClockOnTheRings(FakeAudioDMA& dma, const LONGLONG& now) : dma_(dma), now_(now) {}
  std::uint32_t AudioRun(std::uint32_t* interval) override {
    *interval = dma_.lastInterval;
    return dma_.starts;
  }
  std::uint32_t OutputRingBytes() override { return 8192 * kChannels * 4; }
  std::uint32_t InputRingBytes() override { return 8192 * (kChannels + 2) * 4; }
  bool ReadOutput(std::uint32_t offset, void* out, std::size_t length) override {
    std::memcpy(out, reinterpret_cast<const char*>(dma_.output.data()) + offset, length);
    return true;
  }
  bool WriteInput(std::uint32_t offset, const void* in, std::size_t length) override {
    std::memcpy(reinterpret_cast<char*>(dma_.input.data()) + offset, in, length);
    return true;
  }
  void AudioInterrupt(std::uint32_t stamp) override {
    auto& history = dma_.history;
    const LONG next = (history.newest + 1) % 32;
    history.deviceTimes[next] = stamp;
    history.hostTimes[next] = now_;
    history.newest = next;
  }

 private:
  FakeAudioDMA& dma_;
  const LONGLONG& now_;
};

// Counts frames on input 0: any frame lost or repeated breaks the count.
class FrameCounter final : public hardware::audio::SignalSource {
 public:
  std::int32_t Next() override { return next_++ & 0x7FFFFF; }

 private:
  std::int32_t next_ = 0;
};

// Keeps what input 0 carried, period after period, when each period came and
// how many frames the device had written by then; counts the periods the
// engine passed over and those it played late. One that plays writes every
// frame of its output 0 a value of its own: the periods' running count and
// the frame's place in the period.
class RecordingClient final : public AudioEngineClient {
 public:
  RecordingClient(const hardware::audio::AudioClock& clock, bool plays) : clock_(clock), plays_(plays) {}
  void AudioInputCallback(ULONGLONG timeStamp, const std::int32_t* samples, LONGLONG inputBegan) override {
    received.insert(received.end(), samples, samples + kFrames);
    times.push_back(timeStamp);
    began.push_back(inputBegan);
    written.push_back(clock_.FramesRun());
  }
  void AudioOutputCallback(ULONGLONG, std::int32_t* mix) override {
    for (ULONG f = 0; plays_ && f < kFrames; ++f) mix[f] += OutputValue(outputs, f);
    ++outputs;
  }
  void AudioEnginePropertiesChanged() override {}
  void AudioPeriodsSkipped(ULONGLONG, ULONG periods) override { skipped += periods; }
  void AudioOutputLate(ULONGLONG) override { ++late; }
  static std::int32_t OutputValue(std::size_t period, ULONG frame) {
    return std::int32_t(period * kFrames + frame + 1);
  }
  // The device's frame count that input frame `i` the client received carries.
  std::uint64_t FrameAt(std::size_t i) const { return std::uint64_t(received[i]) / 256; }

  std::vector<std::int32_t> received;
  std::vector<ULONGLONG> times;
  std::vector<LONGLONG> began;
  std::vector<std::uint64_t> written;
  std::size_t outputs = 0;
  ULONG skipped = 0;
  ULONG late = 0;

 private:
  const hardware::audio::AudioClock& clock_;
  bool plays_;
};

// Timer pacing fed by the interface's clock on the test clock, with two
// clients that record what they are handed; the first plays.
class TimerPacingOnTheClock : public TimerPacing {
 protected:
  TimerPacingOnTheClock() {
    auto unlocked = Running(48000, false);
    unlocked.fClockLocked = 0;  // the clients join the engine's list; the test runs the steps
    EXPECT_EQ(STATUS_SUCCESS, engine->SetProperties(unlocked));
    engine->ClientStartAudio(&first);
    engine->ClientStartAudio(&second);
    EXPECT_TRUE(kernel.Runtime().WaitUntilIdle());
    clock.SetSource(0, std::make_unique<FrameCounter>());
    dma->StartAudioDMA({kChannels, kChannels, 48000}, 256);
  }
  ~TimerPacingOnTheClock() override {
    engine->ClientStopAudio(&first);
    engine->ClientStopAudio(&second);
  }

  // The thread's wake-up after the clients have had `afterPeriods` periods comes `ticks` late.
  struct Hold {
    std::size_t afterPeriods;
    LONGLONG ticks;
  };
  // Runs the clock alone for `headStart` ticks, then the clock and the
  // thread's steps, each at its own wake-up (`wakeLateness` after the time the
  // thread asked for) but no sooner than `stepsApart` after the last, until
  // the first client has `periods` periods. The clock's thread oversleeps by
  // `oversleep` ticks at its 200th wake-up.
  void Run(std::size_t periods, LONGLONG headStart, LONGLONG oversleep, LONGLONG stepsApart = 0,
           const std::vector<Hold>& holds = {}) {
    LONGLONG deviceWake = now, engineWake = now + headStart;
    int deviceWakes = 0;
    std::size_t nextHold = 0;
    bool prepared = false;
    while (first.received.size() < periods * kFrames && now < 20'000'000) {
      if (deviceWake <= engineWake) {
        now = deviceWake;
        // In whole ticks, no earlier than the clock asked for: a frame is never due before its time.
        deviceWake = LONGLONG((clock.RunDue(std::uint64_t(now) * 100).value() + 99) / 100);
        if (++deviceWakes == 200) deviceWake += oversleep;
      } else {
        now = engineWake;
        if (!prepared) {
          prepared = timer->PrepareForSteps(now);
          ASSERT_TRUE(prepared);
        }
        ASSERT_TRUE(timer->Step(now));
        ++steps;
        engineWake = std::max(now + stepsApart, timer->NextWakeTime() + wakeLateness);
        if (nextHold < holds.size() && first.received.size() >= holds[nextHold].afterPeriods * kFrames) {
          engineWake = std::max(engineWake, now) + holds[nextHold++].ticks;
        }
      }
    }
  }
  // Every frame the clients were given follows the one before (the counter
  // comes in the top 24 bits of the clients' samples), but across the
  // periods the engine passed over, as many as it told the clients of.
  void ExpectEveryFrameInOrder() const {
    EXPECT_EQ(first.received, second.received);
    EXPECT_EQ(first.skipped, second.skipped);
    ULONG passedOver = 0;
    for (std::size_t i = 1; i < first.received.size(); ++i) {
      const std::int32_t step = first.received[i] - first.received[i - 1];
      if (step != 256 && i % kFrames == 0 && step % (256 * kFrames) == 256) {
        passedOver += ULONG(step / (256 * kFrames));
        continue;
      }
      ASSERT_EQ(first.received[i - 1] + 256, first.received[i]) << "frame " << i << " of period " << i / kFrames;
    }
    EXPECT_EQ(passedOver, first.skipped) << "the clients heard of every period passed over";
  }
  // The clients had all `periods` periods of the run, every frame in order,
  // none before its time, and heard of none lost.
  void ExpectEveryPeriodOnceInItsTime(std::size_t periods) const {
    ASSERT_EQ(periods * kFrames, first.received.size());
    ExpectEveryFrameInOrder();
    EXPECT_EQ(0u, first.skipped);
    ExpectNoPeriodBeforeItsTime();
  }
  // The periods whose output the device did not play in its turn (their
  // output's place, a period and both safety offsets past their input, held
  // something else when it played), and every output value of those periods.
  std::size_t PeriodsNotPlayedInTurn(std::set<std::int32_t>* missed) {
    const std::vector<std::int32_t> played = clock.Capture().Channel(0);
    EXPECT_EQ(played.size(), clock.FramesRun()) << "every frame the device ran was captured, from its first";
    std::size_t notInTurn = 0;
    for (std::size_t period = 0; period < first.times.size(); ++period) {
      const std::uint64_t turn = first.FrameAt(period * kFrames) + kOutputAhead;
      if (turn + kFrames > played.size()) break;  // the device has yet to play it
      bool inTurn = true;
      for (ULONG f = 0; f < kFrames; ++f) {
        const std::int32_t value = RecordingClient::OutputValue(period, f);
        if (played[turn + f] == value) continue;
        inTurn = false;
        missed->insert(value);
      }
      notInTurn += !inTurn;
    }
    return notInTurn;
  }
  // No two periods reached the clients sooner than half a period apart.
  void ExpectThePeriodsAtTheDevicesPace() const {
    for (std::size_t i = 1; i < first.times.size(); ++i) {
      ASSERT_GE(first.times[i] - first.times[i - 1], ULONGLONG(kPeriodTicks / 2)) << "period " << i;
    }
  }
  // No period reached the clients before the device had written its last frame.
  void ExpectNoPeriodBeforeItsTime() const {
    for (std::size_t period = 0; period < first.times.size(); ++period) {
      const std::uint64_t last = first.FrameAt((period + 1) * kFrames - 1);
      ASSERT_GT(first.written[period], last) << "period " << period;
      ASSERT_GE(first.times[period] * 100, kClockStartNs + last * 1'000'000'000 / 48000) << "period " << period;
    }
  }

  static constexpr LONGLONG kPeriodTicks = kFrames * 10'000'000LL / 48000;
  static constexpr ULONG kRingPeriods = 8192 / kFrames;
  // Where the engine writes a period's output: past its input by the period and both safety offsets.
  static constexpr std::uint64_t kOutputAhead = kFrames + 32 + 32;
  static constexpr std::uint64_t kClockStartNs = 10'000'000ull * 100;
  LONGLONG now = 10'000'000;  // counter ticks of 100 ns
  ClockOnTheRings port{*dma, now};
  hardware::audio::AudioClock clock{port, {48000, kChannels, kChannels}};
  RecordingClient first{clock, true};
  RecordingClient second{clock, false};
  std::size_t steps = 0;
  LONGLONG wakeLateness = 0;
};

// The interface's clock thread is woken three or ten periods late once;
// timer pacing waits for the periods the device has not written. When the
// device catches up, the engine runs the periods it wrote late one after
// another, their input whole in the ring. The clients get every frame in
// order, and hear of no period lost.
class ClockWokenLate : public TimerPacingOnTheClock, public ::testing::WithParamInterface<LONGLONG> {};

TEST_P(ClockWokenLate, HasItsPeriodsCaughtUp) {
  Run(300, 0, GetParam() * kPeriodTicks);
  ExpectEveryPeriodOnceInItsTime(300);
}

INSTANTIATE_TEST_SUITE_P(Periods, ClockWokenLate, ::testing::Values(3, 10));

// The engine's thread is held up 60 periods (80 ms), less than the ring's
// 128: the device has written every period of that time and none of them
// over. The engine hands each of them over, once, in order, none before the
// device wrote it, and counts none lost.
TEST_F(TimerPacingOnTheClock, AThreadHeldUpLessThanTheRingHandsOverEveryPeriodOnce) {
  Run(300, 0, 0, 0, {{100, 60 * kPeriodTicks}});
  ExpectEveryPeriodOnceInItsTime(300);
}

// Held up 150 periods, more than the ring: the device has written over the
// input of the oldest periods of that time. The engine passes over exactly
// those (and those it is about to write over within the margin the engine
// keeps), hands the others over, and tells the clients how many it passed over.
TEST_F(TimerPacingOnTheClock, AThreadHeldUpPastTheRingPassesOverThePeriodsWhoseInputWasWrittenOver) {
  Run(300, 0, 0, 0, {{100, 150 * kPeriodTicks}});
  ASSERT_EQ(300 * kFrames, first.received.size());
  ExpectEveryFrameInOrder();
  ASSERT_GT(first.skipped, 0u);
  std::size_t after = 1;
  while (first.FrameAt(after * kFrames) == first.FrameAt(after * kFrames - 1) + 1) ++after;
  const std::uint64_t resumed = first.FrameAt(after * kFrames);
  const std::uint64_t written = first.written[after];
  const std::uint64_t margin = 48000 * ThunderboltIOEngine::kOverwriteMarginMs / 1000;
  EXPECT_LE(written, resumed + 8192 - margin) << "the first period handed over again had its input whole";
  EXPECT_GT(written, resumed - kFrames + 8192 - margin) << "the last one passed over had its input written over";
}

// The device takes output frame n as it writes input frame n. The engine's
// thread is held up twice, 20 periods each, a ring apart: the periods of
// each hold run late, their output after the device reached its place. A
// period counts played late exactly when the device did not play its output
// in its turn, and output the device did not play in its turn it never plays:
// written where the device had passed, it would play a ring later, in the
// second hold.
TEST_F(TimerPacingOnTheClock, APeriodCountsPlayedLateExactlyWhenTheDeviceDidNotPlayItsOutputInItsTurn) {
  Run(300, 0, 0, 0, {{60, 20 * kPeriodTicks}, {60 + kRingPeriods, 20 * kPeriodTicks}});
  ASSERT_EQ(300 * kFrames, first.received.size());
  ASSERT_EQ(0u, first.skipped);
  std::set<std::int32_t> missed;
  const std::size_t notInTurn = PeriodsNotPlayedInTurn(&missed);
  EXPECT_GE(notInTurn, 30u) << "the periods of the holds played late";
  EXPECT_EQ(first.late, notInTurn);
  const std::vector<std::int32_t> played = clock.Capture().Channel(0);
  for (std::size_t frame = 0; frame < played.size(); ++frame) {
    ASSERT_FALSE(missed.contains(played[frame]))
        << "frame " << frame << " played output " << played[frame] << " out of its turn";
  }
}

// The machine wakes the thread 1.2 ms (58 frames) late every time, later
// than the output's safety offset (32 frames) past the wake it asked for. The
// thread asks to wake as soon as the device has written a period, not the
// input's safety offset later: its output, placed both safety offsets past
// the period, still reaches the ring before the device plays it, every period.
TEST_F(TimerPacingOnTheClock, AThreadWokenLaterThanTheOutputsSafetyOffsetStillPlaysEveryPeriodInItsTurn) {
  wakeLateness = 12'000;
  Run(300, 0, 0);
  ExpectEveryPeriodOnceInItsTime(300);
  std::set<std::int32_t> missed;
  EXPECT_EQ(0u, PeriodsNotPlayedInTurn(&missed));
  EXPECT_EQ(0u, first.late);
}

// The machine lets the thread run only every second period's time: it falls
// behind by a period a step until the device writes over the input of the
// period it comes to, and passes that over. Every step still hands the
// clients a period (the one it passed over to), rather than passing over one
// a step and handing over nothing until it caught up.
TEST_F(TimerPacingOnTheClock, AThreadHeldBackAtEveryStepHandsThePeriodsItReachesOverAtEachStep) {
  Run(300, 0, 0, 2 * kPeriodTicks);
  ASSERT_EQ(300 * kFrames, first.received.size());
  ExpectEveryFrameInOrder();
  EXPECT_GE(first.skipped, 1u);
  EXPECT_LE(steps, 300u + 2) << "the step that joined the device's pass, and one each period after";
}

// The device's first pass began twenty periods before the thread first
// looked (a thread started late): the engine joins it where the device
// writes. Handing the clients the twenty periods already written back to back
// would be faster than a program's thread can take them.
TEST_F(TimerPacingOnTheClock, APassBegunLongBeforeTheThreadLookedIsJoinedWhereTheDeviceWrites) {
  Run(50, 20 * kPeriodTicks, 0);
  ASSERT_EQ(50 * kFrames, first.received.size());
  ExpectEveryFrameInOrder();
  EXPECT_GE(first.received.front(), std::int32_t(20 * kFrames - 32) * 256) << "read from where the device was";
  ExpectThePeriodsAtTheDevicesPace();
}

// The clients are told when the device began each period's input, by its
// own clock: from where it wrote when the thread joined its pass until the
// run's first interrupt, then from the interrupts that were serviced soonest.
// However late the thread ran the period (held up 60 periods once, woken
// 1.2 ms late every time) and whenever the device's clock thread overslept,
// the time is that of the period's first frame, to within a frame.
TEST_F(TimerPacingOnTheClock, EveryPeriodTellsWhenTheDeviceBeganItsInput) {
  wakeLateness = 12'000;
  Run(300, 0, 3 * kPeriodTicks, 0, {{100, 60 * kPeriodTicks}});
  ASSERT_EQ(300u, first.began.size());
  constexpr LONGLONG kFrameTicks = 10'000'000 / 48000 + 1;
  for (std::size_t period = 0; period < first.began.size(); ++period) {
    const std::uint64_t frame = first.FrameAt(period * kFrames);
    const auto expected = LONGLONG((kClockStartNs + frame * 1'000'000'000 / 48000) / 100);
    ASSERT_NEAR(first.began[period], expected, kFrameTicks) << "period " << period << ", frame " << frame;
  }
}

}  // namespace
}  // namespace wdm_test
