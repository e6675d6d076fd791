#include "hardware/audio/AudioClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

namespace hardware::audio {
namespace {

// The host's rings in memory.
class MemoryPort final : public DeviceAudioPort {
 public:
  MemoryPort(AudioFormat format)
      : input((format.inputs + 2) * AudioClock::RingFrames(format.rate)),
        output(format.outputs * AudioClock::RingFrames(format.rate)) {}
  uint32_t AudioRun(uint32_t* interval) override {
    *interval = interruptInterval;
    return run;
  }
  uint32_t OutputRingBytes() override { return static_cast<uint32_t>(output.size() * 4); }
  uint32_t InputRingBytes() override { return static_cast<uint32_t>(input.size() * 4); }
  bool ReadOutput(uint32_t offset, void* out, std::size_t length) override {
    std::memcpy(out, reinterpret_cast<uint8_t*>(output.data()) + offset, length);
    return true;
  }
  bool WriteInput(uint32_t offset, const void* in, std::size_t length) override {
    std::memcpy(reinterpret_cast<uint8_t*>(input.data()) + offset, in, length);
    return true;
  }
  void AudioInterrupt(uint32_t timestampNs) override { stamps.push_back(timestampNs); }

  uint32_t run = 1;
  uint32_t interruptInterval = 64;
  std::vector<uint32_t> input;
  std::vector<uint32_t> output;
  std::vector<uint32_t> stamps;
};

int32_t FromRing(uint32_t word) {
  uint32_t value = ((word & 0xFF) << 24) | ((word & 0xFF00) << 8) | ((word & 0xFF0000) >> 8);
  return static_cast<int32_t>(value) >> 8;
}

constexpr AudioFormat kFormat{48000, 4, 4};

TEST(AudioClock, WritesStampedInputFramesAndInterruptsEachInterval) {
  MemoryPort port(kFormat);
  AudioClock clock(port, kFormat);
  clock.SetSource(1, MakeSine(1000, 0.5, 48000));
  clock.Advance(256);
  EXPECT_EQ(4u, port.stamps.size());
  // Time stamps rise by one frame's nanoseconds; the last interrupt carries frame 255's.
  EXPECT_EQ(20833u, port.input[6] - port.input[0]);
  EXPECT_EQ(port.input[255 * 6], port.stamps.back());
  // Channel 1 carries the sine: a quarter period (12 frames) in, it is at its peak.
  EXPECT_NEAR(0.5 * 8388607, FromRing(port.input[12 * 6 + 3]), 8388607 * 0.01);
  EXPECT_EQ(0, FromRing(port.input[12 * 6 + 2])) << "channel 0 is silent";
}

// Sines follow the clock's frame count: set at different times, two inputs
// keep the difference of their phases.
TEST(AudioClock, SinesOfOneFrequencyKeepTheirPhaseDifference) {
  MemoryPort port(kFormat);
  AudioClock clock(port, kFormat);
  clock.SetSource(0, MakeSine(1000, 0.5, 48000));
  clock.Advance(37);
  // A quarter period (12 frames at 1 kHz) behind input 0.
  clock.SetSource(1, MakeSine(1000, 0.5, 48000, -90));
  clock.Advance(1000);
  auto sample = [&port](uint32_t frame, uint32_t channel) { return FromRing(port.input[frame * 6 + 2 + channel]); };
  for (uint32_t frame = 49; frame < 1037; ++frame) {
    ASSERT_NEAR(sample(frame - 12, 0), sample(frame, 1), 1) << frame;
  }
  EXPECT_NEAR(0.5 * 8388607, sample(12, 0), 1) << "input 0 began at phase 0 with the clock";
}

// Frame n carries level x sin(2 pi f n / rate + phase), exactly however long the clock has run.
TEST(AudioClock, ASineIsAFunctionOfTheFrameNumber) {
  struct Case {
    double frequency;
    double degrees;
    uint64_t frame;
  };
  for (auto [frequency, degrees, frame] :
       {Case{1000, 0, 0}, Case{1000, -90, 12}, Case{997, 60, 123456}, Case{997, -60, 1'000'000'000'000},
        Case{997, 420, 1'000'000'000'013}, Case{440, 0, 48000ull * 86400 * 365}, Case{23999, 30, 7}}) {
    const auto sine = MakeSine(frequency, 0.5, 48000, degrees);
    sine->StartAt(frame);
    for (uint64_t n = frame; n < frame + 64; ++n) {
      // The cycles of a whole frequency, exactly in integers.
      const auto whole = static_cast<uint64_t>(frequency) * n % 48000;
      const double expected =
          0.5 * 8388607 * std::sin(2 * M_PI * static_cast<double>(whole) / 48000 + degrees * M_PI / 180);
      ASSERT_NEAR(expected, sine->Next(), 1.0) << frequency << " Hz, " << degrees << " degrees, frame " << n;
    }
  }
}

TEST(AudioClock, CapturesOutputFramesAndLoopsThemBack) {
  MemoryPort port(kFormat);
  AudioClock clock(port, kFormat);
  clock.SetSource(0, MakeLoopback(clock.Capture(), 2));
  port.output[2] = 0x00563412;  // frame 0, channel 2: 0x123456
  clock.Advance(2);
  EXPECT_EQ((std::vector<int32_t>{0x123456, 0}), clock.Capture().Channel(2));
  EXPECT_EQ(0x123456, FromRing(port.input[6 + 2])) << "frame 1 input 0 carries what output 2 played";
}

TEST(AudioClock, StandsStillWhileDMAIsOffAndStartsANewPassAfter) {
  MemoryPort port(kFormat);
  AudioClock clock(port, kFormat);
  port.run = 0;
  clock.Advance(100);
  EXPECT_EQ(0u, clock.FramesRun());
  port.run = 2;
  clock.Advance(AudioClock::RingFrames(48000) + 1);
  EXPECT_NE(port.input[0], 0u);
  EXPECT_GT(static_cast<int32_t>(port.input[0] - port.input[(8192 - 1) * 6]), 0) << "frame 0 of the new pass is newer";
}

TEST(AudioClock, ANewRateTakesEffectWhenDMANextStarts) {
  MemoryPort port(kFormat);
  AudioClock clock(port, kFormat);
  clock.Advance(2);
  clock.SetRate(96000);
  EXPECT_EQ(96000u, clock.Format().rate);
  clock.Advance(1);
  EXPECT_EQ(20833u, port.input[2 * 6] - port.input[6]) << "the running pass keeps its rate";
  port.run = 0;
  clock.Advance(1);
  port.run = 2;
  clock.Advance(2);
  EXPECT_EQ(10416u, port.input[6] - port.input[0]);
}

// An input's signal does not change with the rate the interface samples it
// at: a 1 kHz sine chosen at 48 kHz is a 1 kHz sine at 44.1 kHz once the clock
// takes that rate.
TEST(AudioClock, ASineKeepsItsFrequencyAcrossAChangeOfRate) {
  MemoryPort port(kFormat);
  AudioClock clock(port, kFormat);
  clock.SetSource(0, MakeSine(1000, 0.5, 48000));
  clock.Advance(10);
  clock.SetRate(44100);
  port.run = 0;
  clock.Advance(1);
  port.run = 2;
  clock.Advance(101);
  // Frames 0 to 100 of the new pass: a sine of 1000 Hz at 44.1 kHz, each
  // sample two cos(w) times the one before less the one before that.
  const double twoCos = 2 * std::cos(2 * M_PI * 1000 / 44100);
  for (uint32_t f = 2; f <= 100; ++f) {
    const auto sample = [&](uint32_t frame) { return double(FromRing(port.input[frame * 6 + 2])); };
    ASSERT_NEAR(sample(f), twoCos * sample(f - 1) - sample(f - 2), 2.0) << "frame " << f;
  }
}

// A busy machine may let the host stop and start DMA between two frames of the
// clock: the new run still starts a new pass.
TEST(AudioClock, ARestartTheClockNeverSawStoppedStartsANewPass) {
  MemoryPort port(kFormat);
  AudioClock clock(port, kFormat);
  clock.Advance(5);
  clock.SetRate(96000);
  port.run = 2;
  clock.Advance(2);
  EXPECT_EQ(10416u, port.input[6] - port.input[0]) << "frame 0 again, at the new rate";
}

// The real-time pass, driven with chosen wake-up times on the monotonic clock.
constexpr uint64_t kStart = 1'000'000'000;
constexpr uint32_t kStride = 6;  // stamp, spare word, 4 channels

// When frame n of a pass started at kStart is due, and the time stamp the clock gives it.
uint64_t TimeOf(uint64_t frame) { return kStart + frame * 1'000'000'000ull / 48000; }
uint32_t StampOf(uint64_t frame) { return static_cast<uint32_t>(TimeOf(frame)); }

TEST(AudioClockRealTime, AWakeThreePeriodsLateDeliversAllThreeInOrderWithTheirOwnStamps) {
  MemoryPort port(kFormat);  // an interrupt every 64 frames
  AudioClock clock(port, kFormat);
  const std::optional<uint64_t> next = clock.RunDue(kStart);
  EXPECT_EQ(1u, clock.FramesRun()) << "frame 0 is due at the start";
  EXPECT_EQ(StampOf(AudioClock::kBlockFrames - 1), next) << "wakes when the pass's first block is complete";
  // Woken three periods late: frames 1 to 192 are owed.
  clock.RunDue(TimeOf(192) + 10'000);
  EXPECT_EQ(193u, clock.FramesRun());
  EXPECT_EQ((std::vector<uint32_t>{StampOf(63), StampOf(127), StampOf(191)}), port.stamps);
  for (uint64_t f = 0; f < 193; ++f) ASSERT_EQ(StampOf(f), port.input[f * kStride]) << "frame " << f;
}

// Blocks stay where the pass put them whenever the thread woke, and an
// interrupt that falls inside a block is raised when its frame is due, not at
// the block's end: a host predicting the device from its interrupts' stamps
// would otherwise come a block late.
TEST(AudioClockRealTime, WakesAtTheEndsOfThePassesBlocksAndAtEachInterruptsFrame) {
  struct Case {
    uint32_t interval;
    uint64_t wokeAt;  // frames due when woken late
    uint64_t wakesFor;
  };
  for (Case c : {Case{64, 100, 111}, Case{64, 60, 63}, Case{64, 111, 127}, Case{40, 100, 111}, Case{40, 112, 119}}) {
    SCOPED_TRACE(::testing::Message() << c.interval << " frames a period, woken at frame " << c.wokeAt);
    MemoryPort port(kFormat);
    port.interruptInterval = c.interval;
    AudioClock clock(port, kFormat);
    clock.RunDue(kStart);
    EXPECT_EQ(StampOf(c.wakesFor), clock.RunDue(TimeOf(c.wokeAt)));
  }
}

TEST(AudioClockRealTime, AWakeOnTimeWritesNothingTwiceAndAnEarlyOneNothingAhead) {
  MemoryPort port(kFormat);
  AudioClock clock(port, kFormat);
  clock.RunDue(kStart);
  clock.RunDue(TimeOf(10));
  EXPECT_EQ(11u, clock.FramesRun());
  clock.RunDue(TimeOf(11) - 1);
  EXPECT_EQ(11u, clock.FramesRun()) << "no frame is written before its time";
  EXPECT_EQ(0u, port.input[11 * kStride]);
}

TEST(AudioClockRealTime, AStallLongerThanTheCatchUpLimitKeepsTheStampsAndTheSignalOnTheClock) {
  MemoryPort port(kFormat);
  AudioClock clock(port, kFormat);
  clock.SetSource(1, MakeSine(1000, 0.5, 48000));
  clock.RunDue(kStart);
  const uint64_t last = 3 * AudioClock::CatchUpLimit(48000) + 100;
  clock.RunDue(TimeOf(last) + 10'000);
  EXPECT_EQ(last + 1, clock.FramesRun());
  const uint32_t ring = AudioClock::RingFrames(48000);
  // The newest ring's worth is written, each frame with its own stamp and the
  // sine where the clock's time puts it (48 frames per cycle at 1000 Hz).
  for (uint64_t f = last + 1 - ring; f <= last; ++f) {
    const uint64_t slot = f % ring;
    ASSERT_EQ(StampOf(f), port.input[slot * kStride]) << "frame " << f;
    const double expected = 0.5 * 8388607 * std::sin(2 * M_PI * 1000.0 * double(f) / 48000);
    ASSERT_NEAR(expected, FromRing(port.input[slot * kStride + 3]), 8388607 * 0.01) << "frame " << f;
  }
}

TEST(AudioClockRealTime, StandsStillWhileDMAIsOffAndStartsThePassWhenWoken) {
  MemoryPort port(kFormat);
  AudioClock clock(port, kFormat);
  port.run = 0;
  EXPECT_EQ(std::nullopt, clock.RunDue(kStart)) << "nothing is due";
  EXPECT_EQ(0u, clock.FramesRun());
  port.run = 2;
  clock.RunDue(kStart + 5'000'000);
  EXPECT_EQ(1u, clock.FramesRun());
  EXPECT_EQ(static_cast<uint32_t>(kStart + 5'000'000), port.input[0]) << "the pass starts when the clock sees DMA";
}

// An interface's inputs do not stop with the host's transfer: a pass begins
// with the sine where the time since the last pass ended put it, so a host
// that counts a restart's time as lost finds its audio in its place.
TEST(AudioClockRealTime, TheInputsRunOnWhileDMAIsOff) {
  MemoryPort port(kFormat);
  AudioClock clock(port, kFormat);
  clock.SetSource(1, MakeSine(1000, 0.5, 48000));
  clock.RunDue(kStart);
  clock.RunDue(TimeOf(99));
  ASSERT_EQ(100u, clock.FramesRun());
  port.run = 0;
  EXPECT_EQ(std::nullopt, clock.RunDue(TimeOf(150)));
  port.run = 2;
  clock.RunDue(TimeOf(400));
  ASSERT_EQ(101u, clock.FramesRun()) << "frame 0 of the new pass";
  // Frames 100 to 399 of the clock's time went by while DMA was off.
  const double expected = 0.5 * 8388607 * std::sin(2 * M_PI * 1000.0 * 400 / 48000);
  EXPECT_NEAR(expected, FromRing(port.input[3]), 1.0);
  EXPECT_EQ(StampOf(400), port.input[0]);
}

// The host's rings in memory behind a port that watches the clock's own thread.
class PortOverMemory : public DeviceAudioPort {
 public:
  explicit PortOverMemory(AudioFormat format) : rings_(format) {}
  uint32_t OutputRingBytes() override { return rings_.OutputRingBytes(); }
  uint32_t InputRingBytes() override { return rings_.InputRingBytes(); }
  bool ReadOutput(uint32_t offset, void* out, std::size_t length) override {
    return rings_.ReadOutput(offset, out, length);
  }
  bool WriteInput(uint32_t offset, const void* in, std::size_t length) override {
    return rings_.WriteInput(offset, in, length);
  }

 protected:
  MemoryPort rings_;
};

// Counts the thread's looks at the DMA state while DMA is off and lets the
// test wait for them and for interrupts.
class WatchedPort final : public PortOverMemory {
 public:
  using PortOverMemory::PortOverMemory;
  uint32_t AudioRun(uint32_t* interval) override {
    std::lock_guard lock(lock_);
    *interval = rings_.interruptInterval;
    if (run_ == 0) ++looksWhileOff_;
    changed_.notify_all();
    return run_;
  }
  void AudioInterrupt(uint32_t) override {
    std::lock_guard lock(lock_);
    ++interrupts_;
    changed_.notify_all();
  }

  void SetRun(uint32_t run) {
    std::lock_guard lock(lock_);
    run_ = run;
  }
  bool WaitForLooksWhileOff(int looks) {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return looksWhileOff_ >= looks; });
  }
  bool WaitForInterrupts(int interrupts) {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return interrupts_ >= interrupts; });
  }
  int LooksWhileOff() {
    std::lock_guard lock(lock_);
    return looksWhileOff_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  uint32_t run_ = 0;
  int looksWhileOff_ = 0;
  int interrupts_ = 0;
};

// While DMA is off the thread looks at the host's state once when started and
// once each time the front end says the host changed it, and never in between.
TEST(AudioClockRealTime, TheThreadSleepsWhileDMAIsOffUntilTheHostChangesIt) {
  WatchedPort port(kFormat);
  AudioClock clock(port, kFormat);
  clock.StartRealTime();
  ASSERT_TRUE(port.WaitForLooksWhileOff(1));
  clock.HostChanged();  // a change that left DMA off
  ASSERT_TRUE(port.WaitForLooksWhileOff(2));
  port.SetRun(1);
  clock.HostChanged();
  ASSERT_TRUE(port.WaitForInterrupts(2)) << "the pass started when the host said so";
  EXPECT_EQ(2, port.LooksWhileOff());
  port.SetRun(0);  // the running pass sees it by itself
  ASSERT_TRUE(port.WaitForLooksWhileOff(3));
  clock.HostChanged();
  ASSERT_TRUE(port.WaitForLooksWhileOff(4));
  EXPECT_EQ(4, port.LooksWhileOff());
}

// The host's rings for a device that takes a while to read the host's tables
// when audio DMA starts, as a device walking them over the bus does.
class SlowToStartPort final : public PortOverMemory {
 public:
  SlowToStartPort(AudioFormat format, std::chrono::milliseconds tableWalk)
      : PortOverMemory(format), tableWalk_(tableWalk) {}
  uint32_t AudioRun(uint32_t* interval) override {
    rings_.AudioRun(interval);
    if (!walked_) {
      const auto end = std::chrono::steady_clock::now() + tableWalk_;
      while (std::chrono::steady_clock::now() < end) {
      }
      walkedAt_ = static_cast<uint64_t>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
              .count());
      walked_ = true;
    }
    return 1;
  }
  void AudioInterrupt(uint32_t) override {
    std::lock_guard lock(lock_);
    if (!firstStamp_) firstStamp_ = rings_.input[0];
    raised_.notify_all();
  }

  // Frame 0's stamp and the time the tables were read, once the first interrupt came.
  struct Start {
    uint32_t frameZero;
    uint64_t walkedAt;
  };
  std::optional<Start> WaitForTheFirstInterrupt() {
    std::unique_lock lock(lock_);
    if (!raised_.wait_for(lock, std::chrono::seconds(10), [&] { return firstStamp_.has_value(); })) return {};
    return Start{*firstStamp_, walkedAt_};
  }

 private:
  const std::chrono::milliseconds tableWalk_;
  bool walked_ = false;  // on the clock's thread
  uint64_t walkedAt_ = 0;
  std::mutex lock_;
  std::condition_variable raised_;
  std::optional<uint32_t> firstStamp_;
};

// The pass begins once the device has read the host's tables, not when it saw
// the start: begun before, it would owe the walk's frames at once and raise
// their interrupts back to back, and the host would hand its programs periods
// faster than time passes.
TEST(AudioClockRealTime, APassBeginsOnceTheDeviceHasReadTheHostsTables) {
  SlowToStartPort port(kFormat, std::chrono::milliseconds(20));  // 15 periods of 64 frames
  AudioClock clock(port, kFormat);
  clock.StartRealTime();
  const auto start = port.WaitForTheFirstInterrupt();
  ASSERT_TRUE(start);
  EXPECT_GE(static_cast<int32_t>(start->frameZero - static_cast<uint32_t>(start->walkedAt)), 0)
      << "frame 0 is stamped " << static_cast<int32_t>(static_cast<uint32_t>(start->walkedAt) - start->frameZero)
      << " ns before the tables were read";
}

}  // namespace
}  // namespace hardware::audio

namespace hardware::audio {
namespace {

TEST(AudioFiles, CapturedOutputWrittenToWavPlaysBackOnAnInput) {
  MemoryPort port(kFormat);
  AudioClock clock(port, kFormat);
  for (uint32_t f = 0; f < 8; ++f) port.output[f * 4 + 1] = 0x00563412 + (f << 16);  // output 1 plays a ramp
  clock.Advance(8);
  const std::string path = ::testing::TempDir() + "capture.wav";
  ASSERT_TRUE(clock.Capture().WriteWav(path, {1}, 48000));
  std::string error;
  auto source = MakeWavFile(path, 0, &error);
  ASSERT_TRUE(source) << error;
  for (uint32_t f = 0; f < 8; ++f) EXPECT_EQ(0x123456 + int32_t(f), source->Next()) << f;
  EXPECT_FALSE(MakeWavFile(path, 1, &error)) << "the file has one channel";
  EXPECT_FALSE(MakeWavFile(path + ".missing", 0, &error));
  std::remove(path.c_str());
}

}  // namespace
}  // namespace hardware::audio
