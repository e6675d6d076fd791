/*
 * Checks how frame numbers become MIDI time code, first in the plain conversion functions and then
 * in a miniport that sends it. In the port tests a frame goes straight into the miniport's input
 * side, the test clock is moved on, and the bytes that came due are read from the streams. A frame
 * that starts a cycle yields eight two-byte messages, spaced by the interval it carries. Running
 * streams share one client on the audio engine, which leaves with the last of them, so several
 * tests watch the engine's client count as well.
 */
#include <string>
#include <vector>

#include "WDM/MidiSync.h"
#include "WDM/tests/DriverFixture.h"
#include "platform/kernel/Clock.h"

namespace wdm_test {
namespace {

using Bytes = std::vector<UCHAR>;

// `rateCode` and `rate100Code` are separate because they can differ: the case with 3 and 2 counts
// as drop-frame, the one with 3 and 3 does not.
struct TimeCase {
  ULONGLONG frameNumber;
  ULONG rateCode, rate100Code;
  QuarterFrameTime expected;
};

TEST(MidiTimeCode, TurnsFrameNumbersIntoTime) {
  // 3723 seconds are 1 h 2 min 3 s, so 25 * 3723 + 4 reads 01:02:03:04. In drop-frame, minute 0
  // has 1800 frames and frame 1800 is therefore labelled 00:01:00:02. Ten minutes hold 10 * 1800 -
  // 9 * 2 = 17982 frames, which is why that number lands exactly on 00:10:00:00.
  const std::vector<TimeCase> cases = {
      {0, 3, 3, {0, 0, 0, 0}},
      {108000, 3, 3, {1, 0, 0, 0}},
      {30 * 86400 + 5, 3, 3, {0, 0, 0, 5}},  // the next day
      {25 * 3723 + 4, 1, 1, {1, 2, 3, 4}},
      {24 * 61 + 23, 0, 0, {0, 1, 1, 23}},
      {1799, 2, 2, {0, 0, 59, 29}},
      {1800, 2, 2, {0, 1, 0, 2}},    // drop-frame minutes skip frames 0 and 1
      {17982, 3, 2, {0, 10, 0, 0}},  // except every tenth
      {17982 + 1800, 2, 2, {0, 11, 0, 2}},
      {1800, 3, 3, {0, 1, 0, 0}},
  };
  for (const auto& c : cases) {
    QuarterFrameTime time{};
    ASSERT_TRUE(FrameNumberToTime(c.frameNumber, c.rateCode, c.rate100Code, &time)) << c.frameNumber;
    EXPECT_EQ(c.expected.hours, time.hours) << c.frameNumber;
    EXPECT_EQ(c.expected.minutes, time.minutes) << c.frameNumber;
    EXPECT_EQ(c.expected.seconds, time.seconds) << c.frameNumber;
    EXPECT_EQ(c.expected.frames, time.frames) << c.frameNumber;
  }
  QuarterFrameTime time{};
  EXPECT_FALSE(FrameNumberToTime(1234, 4, 4, &time)) << "an unknown rate sends nothing";
  UCHAR data = 0;
  EXPECT_FALSE(QuarterFrameByte({kRateCodeUnknown, 4, 0, 0, 0, 1234}, &data));
}

TEST(MidiTimeCode, PiecesCarryTheNibblesAndTheRate) {
  struct PieceCase {
    ULONG rateCode, rate100Code;
    ULONGLONG frameNumber;
    Bytes bytes;
  };
  // The high nibble is the piece number, the low one a part of the time, low half first. Frame 21
  // is 0x15 and gives 05 11; 35 seconds are 0x23 and give 23 32; 42 minutes are 0x2A and give 4A
  // 52. The last piece adds the rate, shifted left by one, to the top bit of the hours: 17 is
  // 0x11, so 1 + (1 << 1) = 3 gives 73. The row with codes 5 and 0 must match the one with 0 and
  // 0.
  const std::vector<PieceCase> cases = {
      // 17:42:35:21 at 25 fps
      {1, 1, (17ull * 3600 + 42 * 60 + 35) * 25 + 21, {0x05, 0x11, 0x23, 0x32, 0x4A, 0x52, 0x61, 0x73}},
      {0, 0, 0, {0x00, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70}},
      {5, 0, 0, {0x00, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70}},
      {2, 2, 0, {0x00, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x74}},
      {3, 3, 0, {0x00, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x76}},
  };
  for (const auto& c : cases) {
    Bytes bytes;
    for (UCHAR piece = 0; piece < 8; ++piece) {
      UCHAR data = 0;
      ASSERT_TRUE(QuarterFrameByte({c.rateCode, c.rate100Code, 0, 0, piece, c.frameNumber}, &data));
      bytes.push_back(data);
    }
    EXPECT_EQ(c.bytes, bytes) << c.rateCode;
  }
}

class MidiSyncPort : public DriverFixture {
 protected:
  // Due times and intervals in a frame are in performance counter ticks.
  static constexpr ULONGLONG kTicksPerMs = platform::kernel::kPerformanceFrequency / 1000;

  void SetUp() override {
    LoadDriver();
    physical_ = Plug();
    miniport_ = new CQuvoMidiSync;
    miniport_->AddRef();
    miniport_->Setup(bus.adapters.at(0));
  }
  void TearDown() override {
    // The miniport was set up with the plugged adapter, so it is released before that adapter
    // goes.
    miniport_->Release();
    Unplug(physical_);
  }

  // The caller owns the stream and must Release it.
  PMINIPORTMIDISTREAM Open() {
    PMINIPORTMIDISTREAM stream = nullptr;
    PSERVICEGROUP group = nullptr;
    EXPECT_EQ(STATUS_SUCCESS, miniport_->NewStream(&stream, nullptr, NonPagedPool, 1, TRUE, nullptr, &group));
    group->Release();
    return stream;
  }
  static Bytes ReadAll(PMINIPORTMIDISTREAM stream) {
    UCHAR buffer[256];
    ULONG read = 0;
    EXPECT_EQ(STATUS_SUCCESS, stream->Read(buffer, sizeof buffer, &read));
    return Bytes(buffer, buffer + read);
  }
  // A 25 fps frame from the reader, due `aheadMs` from now.
  void Frame(ULONGLONG frameNumber, ULONGLONG aheadMs = 1) {
    ULONGLONG now = static_cast<ULONGLONG>(KeQueryPerformanceCounter(nullptr).QuadPart);
    // A frame at 25 fps lasts 40 ms and covers four quarter frames, hence the interval of 10 ms.
    TimecodeFrame frame{1, 1, now + aheadMs * kTicksPerMs, 10 * kTicksPerMs, 0, frameNumber};
    static_cast<InputSink*>(miniport_)->DataReceived(&frame, sizeof frame);
  }
  AudioEngine* Engine() { return bus.engines.at(0); }
  // The timer routine arms the next quarter frame as it runs: time moves a millisecond at a time.
  void Pass(int milliseconds) {
    for (int i = 0; i < milliseconds; ++i) kernel.Advance(1);
  }

  PDEVICE_OBJECT physical_ = nullptr;
  CQuvoMidiSync* miniport_ = nullptr;
};

TEST_F(MidiSyncPort, SendsACycleOfQuarterFramesTenMillisecondsApartAt25Fps) {
  PMINIPORTMIDISTREAM stream = Open();
  ASSERT_EQ(STATUS_SUCCESS, stream->SetState(KSSTATE_RUN));
  Frame(25 * 3600 + 2);  // 01:00:00:02
  // Two frames, no seconds or minutes, hour 1; the last piece is 0x72 because the rate code 1 is
  // shifted left by one.
  const Bytes pieces = {0x02, 0x10, 0x20, 0x30, 0x40, 0x50, 0x61, 0x72};
  // Frame() sets the first message 1 ms ahead, so this step makes it due.
  kernel.Advance(1);
  for (UCHAR data : pieces) {
    EXPECT_EQ((Bytes{0xF1, data}), ReadAll(stream)) << "one quarter frame due now";
    kernel.Advance(9);
    EXPECT_EQ(Bytes{}, ReadAll(stream)) << "nothing before the next is due";
    kernel.Advance(1);
  }
  EXPECT_EQ(Bytes{}, ReadAll(stream));
  stream->Release();
}

TEST_F(MidiSyncPort, OnlyEvenNewFramesStartACycle) {
  PMINIPORTMIDISTREAM stream = Open();
  ASSERT_EQ(STATUS_SUCCESS, stream->SetState(KSSTATE_RUN));
  Frame(3);
  // Long enough for a whole cycle: the last of eight messages would be due after 1 + 7 * 10 = 71
  // ms.
  Pass(100);
  EXPECT_EQ(Bytes{}, ReadAll(stream)) << "an odd frame starts nothing";
  Frame(4);
  Frame(4);
  Pass(100);
  EXPECT_EQ(16u, ReadAll(stream).size()) << "the same frame twice starts one cycle";
  stream->Release();
}

TEST_F(MidiSyncPort, TwoStreamsAreFedAlikeAndTheLastToStopDetaches) {
  PMINIPORTMIDISTREAM first = Open();
  PMINIPORTMIDISTREAM second = Open();
  ASSERT_EQ(STATUS_SUCCESS, first->SetState(KSSTATE_RUN));
  ASSERT_EQ(STATUS_SUCCESS, second->SetState(KSSTATE_RUN));
  // Joining the engine may still be under way when SetState returns, so the count is taken only
  // once the kernel is idle.
  ASSERT_TRUE(kernel.Runtime().WaitUntilIdle());
  EXPECT_EQ(1u, Engine()->ClientCount()) << "the reader's client feeds on the engine";
  Frame(10);
  Pass(100);
  Bytes fromFirst = ReadAll(first);
  EXPECT_EQ(16u, fromFirst.size());
  EXPECT_EQ(fromFirst, ReadAll(second));

  ASSERT_EQ(STATUS_SUCCESS, first->SetState(KSSTATE_PAUSE));
  Frame(12);
  Pass(100);
  EXPECT_EQ(16u, ReadAll(second).size()) << "the other stream stays fed";
  EXPECT_EQ(1u, Engine()->ClientCount());

  // Due in 50 ms, so the cycle is still queued when the last running stream pauses.
  Frame(14, 50);
  ASSERT_EQ(STATUS_SUCCESS, second->SetState(KSSTATE_PAUSE));
  // Checked without waiting: the client must be gone by the time SetState returns.
  EXPECT_EQ(0u, Engine()->ClientCount()) << "detached";
  ASSERT_EQ(STATUS_SUCCESS, second->SetState(KSSTATE_RUN));
  Pass(200);
  EXPECT_EQ(Bytes{}, ReadAll(second)) << "a new attach starts from an empty queue";
  first->Release();
  second->Release();
}

// Another program sets the engine's period as the time-code reader's client
// joins the engine: the reader reads periods of the length and channels the
// engine has as the client joins, never those of before.
TEST_F(MidiSyncPort, TheReaderReadsThePeriodTheEngineHasAsItsClientJoins) {
  auto before = kUnchangedProperties;
  before.fSampleFramesPerCallback = 1024;
  ASSERT_EQ(STATUS_SUCCESS, Engine()->SetProperties(before));
  ASSERT_TRUE(Engine()->SetSmpteProperties(SmpteProperties{31, 3000, 30030, 0, 0, 0, 0}));
  // Shrinks the period from 1024 to 16 frames in the middle of the join. The hook empties itself,
  // which limits it to one join and lets the test see below that it ran.
  bus.beforeJoin = [&] {
    bus.beforeJoin = nullptr;
    auto after = kUnchangedProperties;
    after.fSampleFramesPerCallback = 16;
    EXPECT_EQ(STATUS_SUCCESS, Engine()->SetProperties(after));
  };
  PMINIPORTMIDISTREAM stream = Open();
  ASSERT_EQ(STATUS_SUCCESS, stream->SetState(KSSTATE_RUN));
  ASSERT_TRUE(kernel.Runtime().WaitUntilIdle());
  ASSERT_FALSE(bus.beforeJoin) << "the reader's client never asked to join";
  ASSERT_EQ(1u, Engine()->ClientCount());
  // The engine's buffers of a 16-frame period: the reader reads its channel 31 within them.
  std::vector<std::int32_t> input(32 * 16), output(32 * 16);
  // The buffers hold 32 * 16 = 512 samples, so a reader that had kept the period of 1024 frames
  // would read past their end.
  static_cast<FakeEngine*>(Engine())->RunPeriod(0, input.data(), output.data());
  stream->Release();
}

TEST_F(MidiSyncPort, AFullQueueDropsItsOldestCycle) {
  PMINIPORTMIDISTREAM stream = Open();
  ASSERT_EQ(STATUS_SUCCESS, stream->SetState(KSSTATE_RUN));
  // Five cycles, due after 1000, 1200, 1400, 1600 and 1800 ms, are queued before time moves. One
  // is dropped, so four fit.
  for (ULONGLONG frame = 0; frame <= 8; frame += 2) Frame(frame, 1000 + frame * 100);
  EXPECT_EQ(1u, miniport_->DroppedCycles());
  Pass(1000);
  // At 1000 ms exactly one message is out, and its 0x02 is the first piece of frame 2, not of
  // frame 0.
  EXPECT_EQ((Bytes{0xF1, 0x02}), ReadAll(stream)) << "frame 0's cycle went";
  stream->Release();
}

TEST_F(MidiSyncPort, AStreamFreedWhileRunningLeavesTheList) {
  PMINIPORTMIDISTREAM stream = Open();
  ASSERT_EQ(STATUS_SUCCESS, stream->SetState(KSSTATE_RUN));
  Frame(20);
  // Released without a PAUSE before it, so freeing the stream has to detach the client, and the
  // cycle just queued is still to come due.
  stream->Release();
  EXPECT_EQ(0u, Engine()->ClientCount());
  Pass(100);  // a freed stream is never delivered to
}

TEST_F(MidiSyncPort, RefusesOutputAndWrites) {
  PMINIPORTMIDISTREAM stream = nullptr;
  PSERVICEGROUP group = nullptr;
  // A refused call must leave `stream` null, so there is nothing to release before the variable is
  // used again.
  EXPECT_EQ(STATUS_INVALID_PARAMETER, miniport_->NewStream(&stream, nullptr, NonPagedPool, 0, FALSE, nullptr, &group));
  EXPECT_EQ(nullptr, stream);
  stream = Open();
  UCHAR bytes[2] = {0xF8, 0};
  ULONG written = 0;
  EXPECT_EQ(STATUS_INVALID_DEVICE_REQUEST, stream->Write(bytes, 1, &written));
  stream->Release();
}

// Setup is never called here, so the miniport has no adapter and no engine to join. RUN and PAUSE
// must succeed all the same.
TEST(MidiSyncWithoutEngine, AttachingDoesNothing) {
  platform::kernel::testing::TestKernel kernel;
  auto* miniport = new CQuvoMidiSync;
  miniport->AddRef();
  PMINIPORTMIDISTREAM stream = nullptr;
  PSERVICEGROUP group = nullptr;
  ASSERT_EQ(STATUS_SUCCESS, miniport->NewStream(&stream, nullptr, NonPagedPool, 1, TRUE, nullptr, &group));
  EXPECT_EQ(STATUS_SUCCESS, stream->SetState(KSSTATE_RUN));
  EXPECT_EQ(STATUS_SUCCESS, stream->SetState(KSSTATE_PAUSE));
  group->Release();
  stream->Release();
  miniport->Release();
}

}  // namespace
}  // namespace wdm_test
