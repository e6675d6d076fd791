/*
 * Checks that time code decoded from audio samples gives the right frame numbers at the right
 * times. ReaderRig draws samples from a generator, lays them into one channel of a period and
 * hands each period to the LTCReader with its time; decoded frames end up in CapturingSink. The
 * tests turn a frame's time back into seconds and ask FrameAt which generator frame began there.
 * Fed and lost samples both advance the generator and the sample count together, which keeps the
 * two time lines aligned.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "WDM/LTCReader.h"
#include "hardware/audio/LtcSource.h"
#include "platform/kernel/testing/KernelTestSupport.h"

namespace wdm_test {
namespace {

using hardware::audio::LtcFormat;
using hardware::audio::LtcSource;
using platform::kernel::testing::TestKernel;

constexpr ULONG kChannels = 4;
constexpr ULONG kTimecodeChannel = 2;
constexpr ULONG kFramesPerPeriod = 256;
// Ticks per second of the reader's time values, so a frame's time divided by this is in seconds.
constexpr ULONGLONG kFrequency = 10'000'000;

class CapturingSink final : public InputSink {
 public:
  void DataReceived(const void* data, ULONGLONG length) override {
    lengths.push_back(length);
    frames.push_back(*static_cast<const TimecodeFrame*>(data));
  }
  std::vector<TimecodeFrame> frames;
  std::vector<ULONGLONG> lengths;
};

SmpteProperties Properties(LONG rate100, LONG rate1001, bool dropFrame, bool freewheel = false, bool autoDetect = false,
                           LONG channel = kTimecodeChannel) {
  // The literal 0 is the freewheel stop count. The two rates are scaled by 100 and by 1001, so 25
  // fps is 2500 and 25025.
  return {channel, rate100, rate1001, dropFrame, freewheel, 0, autoDetect};
}

// A reader fed period by period from a time-code source on one input channel.
class ReaderRig {
 public:
  ReaderRig(ULONG rate, LtcFormat format, std::uint64_t startFrame, const SmpteProperties& properties)
      : rate_(rate), source_(format, rate, startFrame, 0.5) {
    reader.SetCounterFrequency(kFrequency);
    EXPECT_TRUE(reader.SetProperties(properties));
    reader.Configure(rate, kChannels, kFramesPerPeriod, 0);
    reader.SetSink(&sink);
  }

  // Feeds whole periods covering `seconds`; silence instead of time code when `signal` is off.
  int Feed(double seconds, bool signal = true) {
    int changes = 0;
    std::vector<std::int32_t> input(kChannels * kFramesPerPeriod);
    for (double fed = 0; fed < seconds; fed += double(kFramesPerPeriod) / rate_) {
      for (ULONG frame = 0; frame < kFramesPerPeriod; ++frame) {
        // The generator is stepped even when silence is fed, so its time line runs on. The buffer
        // holds one channel after another: channel 2 starts at index 512 of 1024.
        std::int32_t sample = source_.Next();
        input[kTimecodeChannel * kFramesPerPeriod + frame] = signal ? sample * 256 : 0;
        input[frame] = 0x7FFF00;  // another channel, never read
      }
      // Taken before the count moves on, since this is the time of the period's first sample. At
      // 48000 the second period starts at 256 / 48000, about 5.3 ms.
      const double time = double(pulled_) / rate_;
      pulled_ += kFramesPerPeriod;
      if (reader.ProcessSamples(input.data(), time)) ++changes;
    }
    return changes;
  }

  // Input the engine never got (it restarted): the time code ran on meanwhile.
  void Lose(double seconds) {
    for (auto samples = std::uint64_t(seconds * rate_); samples > 0; --samples) source_.Next();
    // Adds the same truncated number of samples as the loop drew, so the next period's time shows
    // the gap and still matches the generator.
    pulled_ += std::uint64_t(seconds * rate_);
  }

  // The generator's frame that began nearest to `seconds`.
  std::optional<hardware::audio::LtcFrameStart> FrameAt(double seconds) const {
    std::optional<hardware::audio::LtcFrameStart> best;
    for (const auto& start : source_.FrameStarts()) {
      if (!best ||
          std::fabs(double(start.sample) / rate_ - seconds) < std::fabs(double(best->sample) / rate_ - seconds)) {
        best = start;
      }
    }
    return best;
  }

  LTCReader reader;
  CapturingSink sink;

 private:
  ULONG rate_;
  LtcSource source_;
  std::uint64_t pulled_ = 0;  // source samples so far, fed or lost
};

TEST(LTCReader, LocksOnTheSecondSyncAndSendsTheFrameThatBegins) {
  TestKernel kernel;
  ReaderRig rig(48000, {30, false}, 100, Properties(3000, 30030, false));
  rig.Feed(0.5);
  ASSERT_FALSE(rig.sink.frames.empty());
  // Frame 100 ends with the first sync word; frame 101's end locks.
  EXPECT_EQ(102u, rig.sink.frames.front().frameNumber);
  for (size_t i = 0; i < rig.sink.frames.size(); ++i) {
    const auto& frame = rig.sink.frames[i];
    EXPECT_EQ(sizeof(TimecodeFrame), rig.sink.lengths[i]);
    EXPECT_EQ(102u + i, frame.frameNumber) << "one frame per frame";
    EXPECT_EQ(3u, frame.rateCode);
    EXPECT_EQ(3u, frame.rate100Code);
    EXPECT_EQ(0, frame.piece);
    // A quarter of a frame at 30 fps is 1/120 s, which is 83,333 ticks after the integer division.
    EXPECT_EQ(kFrequency / 120, frame.quarterDuration);
    auto began = rig.FrameAt(double(frame.time) / kFrequency);
    ASSERT_TRUE(began);
    EXPECT_EQ(frame.frameNumber, began->frameNumber) << "the frame beginning at the sync's time";
  }
}

// Input lost part way through frames (an engine restart) leaves the bits of
// two frames in the shift register; a sync word after them must not make a
// time of the two, nor the frames on either side of the gap a rate.
TEST(LTCReader, SendsOnlyTheGeneratorsFramesAcrossLostInput) {
  TestKernel kernel;
  ReaderRig rig(48000, {25, false}, 25 * 3600, Properties(2500, 25025, false));
  rig.Feed(0.3);
  for (int cut = 0; cut < 40; ++cut) {
    // The gaps grow from 3.1 ms to about 0.54 s in steps of 13.7 ms, which don't divide the 40 ms
    // frame evenly, so the cuts fall at changing places within a frame.
    rig.Lose(0.0031 + 0.0137 * cut);
    rig.Feed(0.2);
  }
  ASSERT_GE(rig.sink.frames.size(), 40u * 2);
  for (const auto& frame : rig.sink.frames) {
    auto began = rig.FrameAt(double(frame.time) / kFrequency);
    ASSERT_TRUE(began);
    EXPECT_EQ(began->frameNumber, frame.frameNumber) << "at " << double(frame.time) / kFrequency << " s";
    EXPECT_EQ(1u, frame.rateCode) << "no rate told from frames on either side of a gap";
  }
}

struct RateCase {
  const char* name;
  LtcFormat format;
  SmpteProperties properties;
  std::uint64_t startFrame;
};

class LTCReaderRates : public ::testing::TestWithParam<RateCase> {};

// Every decoded frame is the generator's frame beginning at the frame's time,
// at every engine rate, also late in the day where rounding would drift.
TEST_P(LTCReaderRates, SendsTheGeneratorsFramesAtEveryEngineRate) {
  TestKernel kernel;
  for (ULONG rate : {44100u, 48000u, 96000u, 192000u}) {
    ReaderRig rig(rate, GetParam().format, GetParam().startFrame, GetParam().properties);
    rig.Feed(0.6);
    ASSERT_GE(rig.sink.frames.size(), 8u) << rate;
    for (const auto& frame : rig.sink.frames) {
      auto began = rig.FrameAt(double(frame.time) / kFrequency);
      ASSERT_TRUE(began);
      EXPECT_EQ(began->frameNumber, frame.frameNumber) << rate;
    }
  }
}

// The starting points lie hours into the day, two of them just before a turn. 17982 is ten minutes
// of drop-frame numbers (18000 less 18), so times 6 * 7 is seven hours, and 1795 more is
// 07:00:59;25, five frames before a minute that skips numbers 0 and 1. 108000 is an hour at 30
// fps, so that case starts ten frames before 02:00:00. Both turns come within the 0.6 s fed.
INSTANTIATE_TEST_SUITE_P(
    Driver, LTCReaderRates,
    ::testing::Values(RateCase{"Fps24", {24, false}, Properties(2400, 24024, false), 24 * 3600 * 5 + 7},
                      RateCase{"Fps25", {25, false}, Properties(2500, 25025, false), 25 * 3600 * 13 + 3},
                      RateCase{"Fps2997DropFrame", {30, true}, Properties(2997, 30030, true), 17982 * 6 * 7 + 1795},
                      RateCase{"Fps30", {30, false}, Properties(3000, 30030, false), 108000 * 2 - 10}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LTCReader, RefusesUnlistedRatesAndKeepsItsSettings) {
  TestKernel kernel;
  LTCReader reader;
  ASSERT_TRUE(reader.SetProperties(Properties(2500, 25025, false, true, true, 5)));
  // One valid number doesn't save a pair: 2500 is refused with 0 and with 25000. The refused calls
  // also carry channel 2 and both flags off, so a partly stored setting would show in the checks
  // below.
  for (auto [rate100, rate1001] : {std::pair{0, 25025}, std::pair{2500, 0}, std::pair{3001, 30030},
                                   std::pair{2500, 25000}, std::pair{-2500, 25025}}) {
    EXPECT_FALSE(reader.SetProperties(Properties(rate100, rate1001, false))) << rate100 << " " << rate1001;
  }
  SmpteProperties kept{};
  ASSERT_TRUE(reader.GetProperties(&kept));
  EXPECT_EQ(5, kept.inputChannel);
  EXPECT_EQ(2500, kept.frameRateTimes100);
  EXPECT_EQ(25025, kept.frameRateTimes1001);
  EXPECT_TRUE(kept.freewheel);
  EXPECT_TRUE(kept.autoDetect);
}

TEST(LTCReader, DecodesNothingFromAChannelBeyondTheEngines) {
  TestKernel kernel;
  // Channels count from 0, so channel 4 of 4 lies one past the last and its samples would be
  // outside the buffer. The setting itself is accepted, as the rig sets the properties before
  // Configure gives the channel count.
  ReaderRig rig(48000, {30, false}, 0, Properties(3000, 30030, false, false, false, kChannels));
  rig.Feed(0.5);
  EXPECT_TRUE(rig.sink.frames.empty());
}

TEST(LTCReader, FollowsA25FpsSignalAndReportsTheChangeOnce) {
  TestKernel kernel;
  ReaderRig rig(48000, {25, false}, 25 * 60 + 20, Properties(3000, 30030, false, false, true));
  EXPECT_EQ(1, rig.Feed(1.5));
  SmpteProperties now{};
  rig.reader.GetProperties(&now);
  EXPECT_EQ(25025, now.frameRateTimes1001);
  EXPECT_EQ(2500, now.frameRateTimes100);
  ASSERT_FALSE(rig.sink.frames.empty());
  EXPECT_EQ(1u, rig.sink.frames.back().rateCode);
  EXPECT_EQ(0, rig.Feed(1.0)) << "reported once";
}

TEST(LTCReader, FindsDropFrameFromTheFramesBit) {
  TestKernel kernel;
  // From 00:12:59;08: the minute's first frame is 2, so the rate shows only at 00:13:01;00.
  ReaderRig rig(48000, {30, true}, 17982 + 1798 * 3 - 20, Properties(3000, 30030, false, false, true));
  // 22 frames remain to 00:13:00;02 and 28 more to 00:13:01;00, 50 in all or about 1.7 s, so 2.5 s
  // of signal passes that point.
  EXPECT_EQ(1, rig.Feed(2.5));
  SmpteProperties now{};
  rig.reader.GetProperties(&now);
  EXPECT_EQ(2997, now.frameRateTimes100);
  EXPECT_TRUE(now.dropFrame);
  ASSERT_FALSE(rig.sink.frames.empty());
  EXPECT_EQ(2u, rig.sink.frames.back().rate100Code);
}

TEST(LTCReader, FreewheelsUntilTheStopCountRisesAndStopsAtOnceWithout) {
  TestKernel kernel;
  for (bool freewheel : {true, false}) {
    ReaderRig rig(48000, {25, false}, 0, Properties(2500, 25025, false, freewheel));
    rig.Feed(0.5);
    size_t locked = rig.sink.frames.size();
    ASSERT_GT(locked, 5u);
    rig.Feed(0.5, false);
    size_t lost = rig.sink.frames.size() - locked;
    if (!freewheel) {
      EXPECT_LE(lost, 1u) << "no frames without the signal";
      continue;
    }
    EXPECT_GE(lost, 10u) << "frames keep coming";
    // Starts at the first frame sent after the signal went and compares it with the last before
    // it, so the numbering must run on across the loss.
    for (size_t i = locked; i < rig.sink.frames.size(); ++i) {
      EXPECT_EQ(rig.sink.frames[i - 1].frameNumber + 1, rig.sink.frames[i].frameNumber);
    }
    SmpteProperties raised = Properties(2500, 25025, false, true);
    // The count goes from 0 to 1 while the freewheel flag stays on, so it is the rise that stops
    // the frames.
    raised.freewheelStopCount = 1;
    ASSERT_TRUE(rig.reader.SetProperties(raised));
    size_t before = rig.sink.frames.size();
    rig.Feed(0.5, false);
    EXPECT_EQ(before, rig.sink.frames.size()) << "stopped by the stop count";
  }
}

}  // namespace
}  // namespace wdm_test
