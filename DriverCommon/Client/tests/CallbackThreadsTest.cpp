#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "DriverCommon/Client/BufferCallbackThread.h"
#include "DriverCommon/Client/CurrentPeriod.h"
#include "DriverCommon/Client/HTTPResponseCallbackThread.h"
#include "DriverCommon/WorkLoop/tests/WorkLoopTesting.h"
#include "WDM/public/ClientRecords.h"
#include "platform/debug/DebugOutput.h"

namespace {

// Collects what a callback thread hands over and lets the test wait for it.
template <typename Value>
class Received {
 public:
  void Add(Value value) {
    std::lock_guard lock(mutex_);
    values_.push_back(value);
    changed_.notify_all();
  }
  std::vector<Value> WaitFor(std::size_t count) {
    std::unique_lock lock(mutex_);
    EXPECT_TRUE(changed_.wait_for(lock, workloop_testing::kPatience, [&] { return values_.size() >= count; }))
        << values_.size() << " of " << count << " handed over";
    return values_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Value> values_;
};

// The audio thread woke for a period and was held up before it looked; the
// driver meanwhile handed over the next and signalled again. The thread takes
// the newer period once: the second signal goes with that look, so the next
// wait does not end at once for the same period again. The period word names
// the period and its half together; a driver that writes none is read from
// the buffer-switch word.
TEST(CurrentPeriod, ASignalGivenBeforeTheLookGoesWithIt) {
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(nullptr, event);
  std::uint32_t word = 0;
  std::uint64_t period = 0;
  const std::atomic_ref<std::uint32_t> bufferSwitch(word);
  const std::atomic_ref<std::uint64_t> periodWord(period);
  for (const bool counted : {false, true}) {
    for (const bool signalledMeanwhile : {false, true}) {
      SCOPED_TRACE(std::string(counted ? "counted" : "not counted") +
                   (signalledMeanwhile ? ", signalled before the look" : ", no signal before the look"));
      bufferSwitch.store(1);
      periodWord.store(counted ? SharedAudioBuffer::PeriodWord({1, 7}) : 0);
      if (signalledMeanwhile) SetEvent(event);
      const TakenPeriod taken = TakeCurrentPeriod(event, bufferSwitch, periodWord);
      EXPECT_EQ(1u, taken.counts.half);
      EXPECT_EQ(counted, taken.counted);
      EXPECT_EQ(counted ? 7u : 0u, taken.counts.handedOver);
      EXPECT_EQ(DWORD(WAIT_TIMEOUT), WaitForSingleObject(event, 0)) << "nothing left to end the next wait";
    }
  }
  CloseHandle(event);
}

struct DueCase {
  const char* name;
  TakenPeriod last, now;
  std::vector<std::uint32_t> halves;
  std::uint32_t ran, lost;
};

// A look: the driver's counts of periods handed over, not handed over and
// played late, and the half the last filled.
TakenPeriod Look(std::uint32_t handedOver, std::uint32_t half, std::uint32_t notHandedOver = 0,
                 std::uint32_t playedLate = 0) {
  return {true, {half, handedOver, notHandedOver, playedLate}};
}

class HalvesDueAfter : public ::testing::TestWithParam<DueCase> {};

TEST_P(HalvesDueAfter, ALateLookProcessesTheNewestAloneAndEveryPeriodIsCounted) {
  const HalvesDue due = HalvesToProcess(GetParam().last, GetParam().now);
  EXPECT_EQ(GetParam().halves, due.half ? std::vector<std::uint32_t>{*due.half} : std::vector<std::uint32_t>{});
  EXPECT_EQ(GetParam().ran, due.ran);
  EXPECT_EQ(GetParam().lost, due.lost);
}

INSTANTIATE_TEST_SUITE_P(
    Periods, HalvesDueAfter,
    ::testing::ValuesIn(std::vector<DueCase>{
        {"First", {}, Look(1, 0), {0}, 1, 0},
        {"Next", Look(4, 0), Look(5, 1), {1}, 1, 0},
        // The half of the period between is the next one's: it may hold that already.
        {"OneMoreHandedOverBeforeTheLook", Look(4, 0), Look(6, 0), {0}, 2, 1},
        {"TwoMore", Look(4, 0), Look(7, 1), {1}, 3, 2},
        {"AlreadyProcessed", Look(5, 1), Look(5, 1), {}, 0, 0},
        // Periods the driver never handed over: the program hears only their count.
        {"ThreeNotHandedOverBeforeTheNext", Look(4, 0), Look(5, 1, 3), {1}, 4, 3},
        // A period lost between two handed over: the older's half was not filled again.
        {"OneMoreAfterALostOne", Look(4, 0, 2), Look(6, 0, 3), {0}, 3, 2},
        {"PlayedLate", Look(4, 0), Look(5, 1, 0, 1), {1}, 1, 1},
        {"CountsWrapAtTheirWidths", Look(0x7FFFFFFF, 1, 0xFFFFF, 0xFFF), Look(0, 0, 0, 0), {0}, 2, 2},
        {"DriverCountsNone", {}, {false, {1}}, {1}, 1, 0},
        {"DriverCountsNoneTwice", {false, {1}}, {false, {1}}, {1}, 1, 0},
    }),
    [](const auto& info) { return std::string(info.param.name); });

// The thread was woken for period 1; the driver handed over periods 2 and 3
// before the thread's next look, waking it once: it processes 3 alone, whose
// half stays whole for a period; the half of 2 is the one the driver fills
// with 4, perhaps while it would be read.
TEST(BufferCallbackThread, ALateLookProcessesTheNewestPeriodAlone) {
  static Received<std::uint32_t> received;
  BufferCallbackThread thread(nullptr, &received, [](NetIOServiceClient*, void* user, std::uint32_t half) {
    static_cast<Received<std::uint32_t>*>(user)->Add(half);
  });
  ASSERT_TRUE(thread.IsRunning());
  std::atomic_ref periodWord(*static_cast<std::uint64_t*>(thread.EventTimeWord()));
  periodWord.store(SharedAudioBuffer::PeriodWord({0, 1}));
  SetEvent(thread.Event());
  received.WaitFor(1);
  periodWord.store(SharedAudioBuffer::PeriodWord({1, 2}));
  periodWord.store(SharedAudioBuffer::PeriodWord({0, 3}));
  SetEvent(thread.Event());
  received.WaitFor(2);
  periodWord.store(SharedAudioBuffer::PeriodWord({1, 4}));
  SetEvent(thread.Event());
  EXPECT_EQ((std::vector<std::uint32_t>{0, 0, 1}), received.WaitFor(3));
}

// Each callback reads the client's account up to its own period: every
// period the interface ran, and those lost, from the driver's counts.
TEST(BufferCallbackThread, EachCallbackSeesTheClientsPeriodsUpToItsOwn) {
  static BufferCallbackThread* running = nullptr;
  static Received<AudioPeriods> received;
  BufferCallbackThread thread(nullptr, nullptr,
                              [](NetIOServiceClient*, void*, std::uint32_t) { received.Add(running->Periods()); });
  running = &thread;
  ASSERT_TRUE(thread.IsRunning());
  std::atomic_ref periodWord(*static_cast<std::uint64_t*>(thread.EventTimeWord()));
  const auto handOver = [&](SharedAudioBuffer::PeriodCounts counts, std::size_t calls) {
    periodWord.store(SharedAudioBuffer::PeriodWord(counts));
    SetEvent(thread.Event());
    return received.WaitFor(calls);
  };
  handOver({0, 1}, 1);
  // Three periods not handed over and one played late, then the next.
  handOver({1, 2, 3, 1}, 2);
  // Two handed over before the thread looked: the newest processed, the other lost.
  const auto calls = handOver({1, 4, 3, 1}, 3);
  ASSERT_EQ(3u, calls.size());
  const std::vector<std::uint64_t> ran{calls[0].ran, calls[1].ran, calls[2].ran};
  const std::vector<std::uint64_t> lost{calls[0].lost, calls[1].lost, calls[2].lost};
  EXPECT_EQ((std::vector<std::uint64_t>{1, 5, 7}), ran);
  EXPECT_EQ((std::vector<std::uint64_t>{0, 4, 5}), lost);
  running = nullptr;
}

TEST(BufferCallbackThread, EachEventCallsBackWithTheSwitchWordAndSurvivesAThrowingCallback) {
  static Received<std::uint32_t> received;
  BufferCallbackThread thread(nullptr, &received, [](NetIOServiceClient*, void* user, std::uint32_t index) {
    static_cast<Received<std::uint32_t>*>(user)->Add(index);
    if (index == 7) throw std::runtime_error("host failed");
  });
  ASSERT_TRUE(thread.IsRunning());
  for (std::uint32_t index : {0u, 7u, 1u}) {
    std::atomic_ref(*thread.BufferSwitchWord()).store(index);
    SetEvent(thread.Event());
    received.WaitFor(index == 0 ? 1 : index == 7 ? 2 : 3);
  }
  EXPECT_EQ((std::vector<std::uint32_t>{0, 7, 1}), received.WaitFor(3));
  EXPECT_EQ(1u, thread.FailedPeriods()) << "the throwing period is counted";
}

TEST(BufferCallbackThread, StopGivesUpOnABlockedCallbackAndTheThreadLeavesSafelyLater) {
  platform::DebugOutputCapture capture;
  static workloop_testing::Gate callback;
  {
    BufferCallbackThread thread(nullptr, nullptr, [](NetIOServiceClient*, void*, std::uint32_t) { callback.Pass(); });
    thread.SetStopTimeout(10);
    SetEvent(thread.Event());
    ASSERT_TRUE(callback.WaitUntilEntered());
    thread.Stop();
    EXPECT_FALSE(thread.IsRunning());
  }
  callback.Open();  // the object is gone; the thread must still end without touching freed memory
  EXPECT_TRUE(capture.WaitFor("Thread exiting", workloop_testing::kPatience));
}

// Both ways of handing blocks over: on a work loop thread, or on the reader.
class HTTPRingReader : public ::testing::TestWithParam<HTTPResponseDelivery> {
 protected:
  void SetUp() override {
    if (GetParam() == HTTPResponseDelivery::kWorkLoop) {
      thread.Start();
      thread.WaitForLoop();
    }
    ASSERT_TRUE(thread.StartReader());
  }
  // The driver's side: the next slot gets the packet, then the index, then the event.
  void Write(std::uint32_t slot, std::uint32_t packet, bool signal = true) {
    std::memcpy(thread.Ring() + std::size_t(slot) * HTTPResponseRing::kSlotSize, &packet, 4);
    std::atomic_ref(*thread.WriteIndexWord()).store(slot);
    if (signal) SetEvent(thread.Event());
  }
  static void Deliver(void* user, std::uint32_t type, const void* data, std::uint32_t size) {
    ASSERT_EQ(kHTTPResponseBlock, type);
    ASSERT_EQ(HTTPResponseRing::kSlotSize, size);
    std::uint32_t packet;
    std::memcpy(&packet, data, 4);
    static_cast<Received<std::uint32_t>*>(user)->Add(packet);
  }

  Received<std::uint32_t> received;
  HTTPResponseCallbackThread thread{&received, Deliver, GetParam()};
};

TEST_P(HTTPRingReader, SlotsWrittenBeforeItWakesArriveInRingOrderInOnePass) {
  Write(1, 11, false);
  Write(2, 12, false);
  Write(3, 13);
  EXPECT_EQ((std::vector<std::uint32_t>{11, 12, 13}), received.WaitFor(3));
}

TEST_P(HTTPRingReader, ContinuesWithSlotZeroAfterTheLast) {
  std::vector<std::uint32_t> expected;
  for (std::uint32_t n = 1; n <= 513; ++n) {
    Write(n % 512, n);
    expected.push_back(n);
    received.WaitFor(n);
  }
  EXPECT_EQ(expected, received.WaitFor(513));
}

TEST_P(HTTPRingReader, StopDropsUndeliveredBlocksAndTheRingStaysForTheDriver) {
  thread.Stop();
  Write(1, 1);
  EXPECT_NE(nullptr, thread.WriteIndexWord());
}

INSTANTIATE_TEST_SUITE_P(Deliveries, HTTPRingReader,
                         ::testing::Values(HTTPResponseDelivery::kWorkLoop, HTTPResponseDelivery::kReaderThread),
                         [](const auto& info) {
                           return info.param == HTTPResponseDelivery::kWorkLoop ? "OnAWorkLoop" : "OnTheReader";
                         });

}  // namespace

namespace {

struct OverrunCase {
  std::uint32_t written, slot, now;
  bool overwritten;
};

TEST(HTTPRingOverrun, SlotIsOverwrittenOnceTheDriverComesRoundToIt) {
  for (auto [written, slot, now, overwritten] :
       {OverrunCase{10, 5, 10, false}, OverrunCase{10, 5, 100, false}, OverrunCase{10, 5, 3, false},
        OverrunCase{10, 5, 6, true}, OverrunCase{10, 5, 4, true}, OverrunCase{10, 5, 2, false},
        OverrunCase{10, 10, 9, false}, OverrunCase{500, 2, 511, false}, OverrunCase{500, 2, 1, true},
        OverrunCase{10, 5, 900, false}}) {
    EXPECT_EQ(overwritten, HTTPResponseCallbackThread::SlotOverwritten(written, slot, now))
        << written << " " << slot << " " << now;
  }
}

}  // namespace
