#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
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
  std::vector<std::uint32_t> halves;  // called back for, in order
  std::uint32_t ran, lost;            // since the last look, the periods called back for included
};

// A look: the driver's counts of periods handed over, not handed over and
// played late, the half the last filled, and whether it exchanges the other now.
TakenPeriod Look(std::uint32_t handedOver, std::uint32_t half, std::uint32_t notHandedOver = 0,
                 std::uint32_t playedLate = 0, bool exchanging = false) {
  return {true, {half, handedOver, notHandedOver, playedLate, exchanging}};
}

class HalvesDueAfter : public ::testing::TestWithParam<DueCase> {};

TEST_P(HalvesDueAfter, ALateLookProcessesEveryPeriodStillWholeAndCountsTheRest) {
  const HalvesDue due = HalvesToProcess(GetParam().last, GetParam().now);
  std::vector<std::uint32_t> halves;
  if (due.older) halves.push_back(*due.older);
  if (due.newest) halves.push_back(*due.newest);
  EXPECT_EQ(GetParam().halves, halves);
  EXPECT_EQ(GetParam().ran, due.ran + halves.size());
  EXPECT_EQ(GetParam().lost, due.lost);
}

INSTANTIATE_TEST_SUITE_P(
    Periods, HalvesDueAfter,
    ::testing::ValuesIn(std::vector<DueCase>{
        {"First", {}, Look(1, 0), {0}, 1, 0},
        {"Next", Look(4, 0), Look(5, 1), {1}, 1, 0},
        // Both halves hold the last two periods until the driver begins the next.
        {"OneMoreHandedOverBeforeTheLook", Look(4, 0), Look(6, 0), {1, 0}, 2, 0},
        {"TheDriverExchangesTheOlderHalfAlready", Look(4, 0), Look(6, 0, 0, 0, true), {0}, 2, 1},
        {"TwoMore", Look(4, 0), Look(7, 1), {0, 1}, 3, 1},
        {"AlreadyProcessed", Look(5, 1), Look(5, 1), {}, 0, 0},
        // Periods the driver never handed over: the program hears only their count.
        {"ThreeNotHandedOverBeforeTheNext", Look(4, 0), Look(5, 1, 3), {1}, 4, 3},
        // With a period not handed over among them, the older half may hold an older period.
        {"OneMoreAfterALostOne", Look(4, 0, 2), Look(6, 0, 3), {0}, 3, 2},
        {"PlayedLate", Look(4, 0), Look(5, 1, 0, 1), {1}, 1, 1},
        {"CountsWrapAtTheirWidths", Look(0x3FFFFFFF, 1, 0xFFFFF, 0xFFF), Look(0, 0, 0, 0), {0}, 2, 2},
        {"DriverCountsNone", {}, {false, {1}}, {1}, 1, 0},
        {"DriverCountsNoneTwice", {false, {1}}, {false, {1}}, {1}, 1, 0},
    }),
    [](const auto& info) { return std::string(info.param.name); });

struct CatchingUpCase {
  const char* name;
  TakenPeriod previous, now;
  bool catchingUp;
};

class DriverCatchingUpAt : public ::testing::TestWithParam<CatchingUpCase> {};

// A driver late for its periods hands them over one right after another: a
// look finds more than one come since the look before, or the next begun.
TEST_P(DriverCatchingUpAt, ALookThatFindsMoreThanOnePeriodComeOrTheNextBegun) {
  EXPECT_EQ(GetParam().catchingUp, DriverCatchingUp(GetParam().previous, GetParam().now));
}

INSTANTIATE_TEST_SUITE_P(Periods, DriverCatchingUpAt,
                         ::testing::ValuesIn(std::vector<CatchingUpCase>{
                             {"OneCome", Look(4, 0), Look(5, 1), false},
                             {"NoneCome", Look(5, 1), Look(5, 1), false},
                             {"TwoCome", Look(4, 0), Look(6, 0), true},
                             {"OneComeAndTheNextBegun", Look(4, 0), Look(5, 1, 0, 0, true), true},
                             {"OneComeAsTheCountWraps", Look(0x3FFFFFFF, 1), Look(0, 0), false},
                             {"DriverCountsNone", {}, {false, {1}}, false},
                         }),
                         [](const auto& info) { return std::string(info.param.name); });

// The driver's side of a program's audio thread, as the driver writes it:
// period p (from 1) in half (p - 1) % 2 of one input channel of the shared
// buffer, and in its slot of the input history, the exchange marked before
// the half is touched, the period's number written as each of its frames,
// then the counts that hand it over and, unless the thread is to look late,
// the signal. What the driver does while the thread calls back, or just
// before the thread copies a period from the history, runs on the thread
// there, at the racy point itself.
class LateAudioThread : public ::testing::Test {
 protected:
  static constexpr std::uint32_t kFrames = 64;
  struct Call {
    std::uint32_t half;
    std::int32_t read;  // the period whose input the half held, -1 for frames of several
    AudioPeriods periods;
    bool operator==(const Call&) const = default;
    friend void PrintTo(const Call& call, std::ostream* out) {
      *out << "{half " << call.half << ", read " << call.read << ", ran " << call.periods.ran << ", lost "
           << call.periods.lost << ", played late " << call.periods.playedLate << "}";
    }
  };

  LateAudioThread() { thread->SetRestoreSeam(&LateAudioThread::OnRestore); }

  static void OnPeriod(NetIOServiceClient*, void* user, std::uint32_t half) {
    auto* self = static_cast<LateAudioThread*>(user);
    const AudioPeriods periods = self->thread->Periods();
    const std::int32_t read = self->Read(half);
    if (self->duringCallback) std::exchange(self->duringCallback, nullptr)(read);
    self->calls.Add({half, read, periods});
  }
  static void OnRestore(void* user, std::uint32_t period) {
    auto* self = static_cast<LateAudioThread*>(user);
    if (self->beforeRestoring && period == self->beforeRestoring->first) {
      std::exchange(self->beforeRestoring, std::nullopt)->second();
    }
  }

  std::int32_t Read(std::uint32_t half) {
    const std::int32_t* frames = Frames(SharedAudioBuffer::InputOffset(0, half));
    std::int32_t read = frames[0];
    for (std::uint32_t frame = 1; frame < kFrames; ++frame) {
      if (frames[frame] != read) read = -1;
    }
    return read;
  }
  std::int32_t* Frames(std::uint32_t offset) { return reinterpret_cast<std::int32_t*>(thread->AudioBuffer() + offset); }
  void BeginExchange() {
    counts.exchanging = true;
    Store();
  }
  void HandOver(bool signal = true) {
    BeginExchange();
    const std::uint32_t half = counts.handedOver % 2;
    const std::uint32_t number = counts.handedOver + 1;
    std::fill_n(Frames(SharedAudioBuffer::InputOffset(0, half)), kFrames, static_cast<std::int32_t>(number));
    std::fill_n(Frames(SharedAudioBuffer::HistoryOffset(0, kFrames, number)), kFrames,
                static_cast<std::int32_t>(number));
    counts = {half, number, counts.notHandedOver, counts.playedLate, false};
    if (timed) StoreTimeOf(number);
    Store();
    if (signal) SetEvent(thread->Event());
  }
  // The period-time word after the event-time word, as a driver that writes it.
  void StoreTimeOf(std::uint32_t number) {
    std::atomic_ref(static_cast<std::uint64_t*>(thread->EventTimeWord())[1])
        .store(SharedAudioBuffer::PeriodTimeWord(number, Began(number)));
  }
  static std::int64_t Began(std::uint32_t number) { return 1'000'000 + std::int64_t{number} * 13'333; }
  void Store() {
    std::atomic_ref(*static_cast<std::uint64_t*>(thread->EventTimeWord())).store(SharedAudioBuffer::PeriodWord(counts));
  }
  // With the history kept, period 1 handed over and called back.
  void FirstPeriod() {
    thread->SetInputHistory(InputHistory{1, kFrames, 0});
    HandOver();
    calls.WaitFor(1);
  }
  // `periods` more handed over, the thread woken for the last only: it
  // restores those before from the history.
  void HandOverLate(std::uint32_t periods) {
    for (std::uint32_t period = 1; period < periods; ++period) HandOver(false);
    HandOver();
  }
  // Every call read the period the account names as its own, whole (the
  // driver passed none over).
  static void ExpectEachPeriodItsOwn(const std::vector<Call>& seen) {
    for (const Call& call : seen) {
      EXPECT_EQ(static_cast<std::int32_t>(call.periods.ran), call.read) << "a period reached the program as another's";
    }
  }

  SharedAudioBuffer::PeriodCounts counts;
  bool timed = false;  // the driver writes each period's time
  // Run once, inside the next callback, with what it read: the driver moving on meanwhile.
  std::function<void(std::int32_t)> duringCallback;
  // Run once, just before a restore copies the period named: the driver moving on meanwhile.
  std::optional<std::pair<std::uint32_t, std::function<void()>>> beforeRestoring;
  Received<Call> calls;
  std::unique_ptr<BufferCallbackThread> thread = std::make_unique<BufferCallbackThread>(
      nullptr, this, &LateAudioThread::OnPeriod, BufferCallbackThread::SharedBuffer::kMade);
};

// The thread woke for period 1 and looked again only after periods 2 and 3
// had come, before the driver began period 4: the half of 2 is the one 4 goes
// to, still whole, so the thread hands over 2, then 3, and loses none.
TEST_F(LateAudioThread, WokenAfterTheNextPeriodItHandsOverBothAndLosesNone) {
  HandOver();
  calls.WaitFor(1);
  HandOver(false);
  HandOver();
  EXPECT_EQ((std::vector<Call>{{0, 1, {1, 0, 0}}, {1, 2, {2, 0, 0}}, {0, 3, {3, 0, 0}}}), calls.WaitFor(3));
}

// A driver that writes the period-time word: a period called back for as
// the newest of its look carries the time the driver gave it; one called
// back for before a newer one (the older half, or restored from the
// history) carries none, and neither does the newest of a look that found
// the next period's time already written over its own.
TEST_F(LateAudioThread, ThePeriodsCalledBackForAsTheNewestCarryTheirTime) {
  timed = true;
  HandOver();
  calls.WaitFor(1);
  HandOver(false);
  HandOver();
  calls.WaitFor(3);
  HandOver(false);
  StoreTimeOf(5);
  SetEvent(thread->Event());
  const std::vector<Call> seen = calls.WaitFor(4);
  std::vector<std::int64_t> began;
  for (const Call& call : seen) began.push_back(call.periods.began);
  EXPECT_EQ(began, (std::vector<std::int64_t>{Began(1), 0, Began(3), 0}));
  thread->SetInputHistory(InputHistory{1, kFrames, 0});
  HandOver();
  calls.WaitFor(5);
  HandOverLate(3);
  const std::vector<Call> restored = calls.WaitFor(8);
  began.clear();
  for (std::size_t call = 4; call < restored.size(); ++call) began.push_back(restored[call].periods.began);
  EXPECT_EQ(began, (std::vector<std::int64_t>{Began(5), 0, 0, Began(8)}))
      << "restored from the history, then the newest";
}

// The driver had begun period 4 when the thread looked: the half of 2 is
// being written over, so only 3 is handed over and 2 is counted lost; or it
// began 4 while the thread was handing 2 over, which then is counted lost
// after its callback, before 3's.
TEST_F(LateAudioThread, APeriodWrittenOverBeforeOrWhileItIsReadIsCountedLost) {
  HandOver();
  calls.WaitFor(1);
  HandOver(false);
  HandOver(false);
  BeginExchange();
  SetEvent(thread->Event());
  EXPECT_EQ((Call{0, 3, {3, 1, 0}}), calls.WaitFor(2).back());
  HandOver();
  calls.WaitFor(3);
  duringCallback = [this](std::int32_t) { BeginExchange(); };
  HandOver(false);
  HandOver();
  const auto seen = calls.WaitFor(5);
  EXPECT_EQ((Call{0, 5, {5, 1, 0}}), seen[3]) << "handed over before the driver came to its half";
  EXPECT_EQ((Call{1, 6, {6, 2, 0}}), seen[4]);
}

// For a driver that reads them, the thread marks each half's output written
// once the callback is through, with the number of the period it was called
// for: the older half of a late look as well as the newest; never while the
// callback may still be writing, nor once the driver reads none.
TEST_F(LateAudioThread, MarksEachHalfsOutputWrittenForItsPeriodOnceTheCallbackIsThrough) {
  using SharedAudioBuffer::OutputWrittenWord;
  const auto mark = [this](std::uint32_t half) {
    return std::atomic_ref(
               *reinterpret_cast<std::uint64_t*>(thread->AudioBuffer() + SharedAudioBuffer::OutputWrittenOffset(half)))
        .load();
  };
  using Marks = std::pair<std::uint64_t, std::uint64_t>;
  std::vector<Marks> seen;
  const auto look = [&](std::int32_t) { seen.emplace_back(mark(0), mark(1)); };
  thread->SetOutputMarked(true);
  duringCallback = look;
  HandOver();
  calls.WaitFor(1);
  duringCallback = look;
  HandOver(false);
  HandOver();
  calls.WaitFor(3);
  thread->SetOutputMarked(false);
  duringCallback = look;
  HandOver();
  calls.WaitFor(4);
  duringCallback = look;
  HandOver();
  calls.WaitFor(5);
  EXPECT_EQ((std::vector<Marks>{{0, 0},
                                {OutputWrittenWord(1), 0},
                                {OutputWrittenWord(3), OutputWrittenWord(2)},
                                {OutputWrittenWord(3), OutputWrittenWord(2)}}),
            seen);
}

// A client that plays nothing has its input kept in the history as well:
// woken five periods late, the thread restores each period from there, in
// order and whole, and loses none; while the driver has not begun a second
// exchange since its look, the newest half it restores into stays whole.
TEST_F(LateAudioThread, WokenLateItRestoresThePeriodsGoneByFromTheInputHistory) {
  FirstPeriod();
  HandOverLate(5);
  const auto seen = calls.WaitFor(6);
  std::vector<std::int32_t> read;
  for (const Call& call : seen) read.push_back(call.read);
  EXPECT_EQ((std::vector<std::int32_t>{1, 2, 3, 4, 5, 6}), read);
  EXPECT_EQ((Call{1, 6, {6, 0, 0}}), seen.back()) << "every restored period in the newest half";
  EXPECT_EQ(0u, thread->Periods().lost);
}

// Woken after periods 2 to 5, the thread restores them one a look, each
// into the newest half of the look just before: 2 into the half of 5
// (half 0), the next into the half of the newest period then. The driver
// moves on meanwhile, while the program reads a restored period or just
// before the thread copies one into the half the driver then writes too. No
// period reaches the program as another's; a period the driver may have
// written over while the program read it counts lost, and none else: the
// periods the driver handed over meanwhile come from the history, in order.
struct DriverDuringARestore {
  const char* name;
  // What the driver does while 2 is called back.
  enum class InTheCallback { kHandsOverOneAndBeginsTheNext, kHandsOverTwo, kHandsOverOne } inTheCallback;
  // Periods it hands over just before the thread copies 3 into the half of 6.
  std::uint32_t beforeTheCopyOf3;
  std::uint32_t half;  // of the last period called back
  std::uint32_t last;
  std::uint64_t lost;  // in all, by then
};

class LateAudioThreadRestoring : public LateAudioThread, public ::testing::WithParamInterface<DriverDuringARestore> {};

TEST_P(LateAudioThreadRestoring, HandsEveryPeriodOverAsItsOwnOrCountsItLost) {
  using InTheCallback = DriverDuringARestore::InTheCallback;
  const DriverDuringARestore& driver = GetParam();
  FirstPeriod();
  duringCallback = [this, &driver](std::int32_t) {
    HandOver(false);
    if (driver.inTheCallback == InTheCallback::kHandsOverOneAndBeginsTheNext) BeginExchange();
    if (driver.inTheCallback == InTheCallback::kHandsOverTwo) HandOver();
  };
  if (driver.beforeTheCopyOf3 != 0) {
    beforeRestoring.emplace(3, [this, &driver] { HandOverLate(driver.beforeTheCopyOf3); });
  }
  HandOverLate(4);
  EXPECT_EQ((Call{0, 2, {2, 0, 0}}), calls.WaitFor(2)[1]);
  // The driver ends the period it began once the callback returned.
  if (driver.inTheCallback == InTheCallback::kHandsOverOneAndBeginsTheNext) HandOver();
  const auto seen = calls.WaitFor(driver.last);
  ASSERT_EQ(driver.last, seen.size()) << ::testing::PrintToString(seen);
  ExpectEachPeriodItsOwn(seen);
  EXPECT_EQ((Call{driver.half, static_cast<std::int32_t>(driver.last), {driver.last, driver.lost, 0}}), seen.back());
}

INSTANTIATE_TEST_SUITE_P(Periods, LateAudioThreadRestoring,
                         ::testing::ValuesIn(std::vector<DriverDuringARestore>{
                             // Two exchanges begun while the program read 2: it counts lost.
                             {"HandsOverOneAndBeginsTheNextInTheCallback",
                              DriverDuringARestore::InTheCallback::kHandsOverOneAndBeginsTheNext, 0, 0, 7, 1},
                             {"HandsOverTwoInTheCallback", DriverDuringARestore::InTheCallback::kHandsOverTwo, 0, 0, 7,
                              1},
                             // A whole period while the program read 2 (6, in the other half);
                             // then 7, and 8 into the half of 6 just before the copy of 3, which
                             // lands on 8.
                             {"HandsOverOneInTheCallbackAndTwoBeforeTheNextCopy",
                              DriverDuringARestore::InTheCallback::kHandsOverOne, 2, 1, 8, 0},
                         }),
                         [](const auto& info) { return std::string(info.param.name); });

// As above, the driver writing 8 into the half of 6 just before the copy of
// 3 lands there, but the run changed before the next look and the thread
// restores nothing more: the half of 8 holds 3, so 8 counts lost unread,
// while 7, in the other half, comes whole.
TEST_F(LateAudioThread, AHalfARestoreWroteOverIsNeverHandedOverAsTheDriversPeriod) {
  FirstPeriod();
  duringCallback = [this](std::int32_t) { HandOver(false); };
  beforeRestoring.emplace(3, [this] {
    HandOver(false);
    HandOver(false);
    thread->SetInputHistory(std::nullopt);
    SetEvent(thread->Event());
  });
  HandOverLate(4);
  EXPECT_EQ((Call{0, 7, {7, 4, 0}}), calls.WaitFor(3).back()) << "3 to 6 lost with the history";
  HandOver();
  EXPECT_EQ((Call{0, 9, {9, 5, 0}}), calls.WaitFor(4).back()) << "8 lost, not read";
}

// The program's callback blocked past the stop wait, and the thread object
// is gone: the thread calls back for no further period, whether it was
// restoring periods from the history (4 due) or handing over both halves (2
// due, no history kept), and writes into nothing freed, since the buffer
// lives with the thread.
class LateAudioThreadStopped : public LateAudioThread, public ::testing::WithParamInterface<bool> {};

TEST_P(LateAudioThreadStopped, ACallbackBlockedPastTheStopWaitIsTheLastAndWritesOnlyWhatTheThreadHolds) {
  const bool historyKept = GetParam();
  platform::DebugOutputCapture capture;
  workloop_testing::Gate callback;
  if (historyKept) {
    FirstPeriod();
  } else {
    HandOver();
    calls.WaitFor(1);
  }
  duringCallback = [&callback](std::int32_t) { callback.Pass(); };
  HandOverLate(historyKept ? 4 : 2);
  ASSERT_TRUE(callback.WaitUntilEntered());
  thread->SetStopTimeout(10);
  thread.reset();
  callback.Open();
  EXPECT_TRUE(capture.WaitFor("Thread exiting", workloop_testing::kPatience));
  EXPECT_EQ(2u, calls.WaitFor(2).size()) << "no period called back after the stop";
}

INSTANTIATE_TEST_SUITE_P(Periods, LateAudioThreadStopped, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Restoring" : "HandingOverBothHalves"; });

struct HistoryCase {
  const char* name;
  TakenPeriod last, now;
  InputHistory history;
  std::optional<HistoryDue> due;
  bool newestWrittenOver = false;  // its half holds a restore's copy
};

class PeriodsFromTheHistory : public ::testing::TestWithParam<HistoryCase> {};

TEST_P(PeriodsFromTheHistory, AreEveryPeriodDueThatTheDriverWillNotWriteBeforeTheNewestHalf) {
  const HistoryCase& c = GetParam();
  const std::optional<HistoryDue> due = PeriodsFromHistory(c.last, c.now, c.history, c.newestWrittenOver);
  ASSERT_EQ(GetParam().due.has_value(), due.has_value());
  if (!due) return;
  EXPECT_EQ(GetParam().due->first, due->first);
  EXPECT_EQ(GetParam().due->periods, due->periods);
  EXPECT_EQ(GetParam().due->lost, due->lost);
}

INSTANTIATE_TEST_SUITE_P(
    Periods, PeriodsFromTheHistory,
    ::testing::ValuesIn(std::vector<HistoryCase>{
        {"OnlyTheNewest", Look(4, 0), Look(5, 1), {2, 64, 0}, std::nullopt},
        {"OnlyTheNewestWhoseHalfARestoreWroteInto", Look(4, 0), Look(5, 1), {2, 64, 0}, HistoryDue{0, 5, 1}, true},
        // The older half is the next the driver exchanges; restored into the
        // newest, it lasts an exchange longer.
        {"TheHalvesHoldBoth", Look(4, 0), Look(6, 0), {2, 64, 0}, HistoryDue{0, 5, 2}},
        {"FiveLate", Look(4, 0), Look(9, 1), {2, 64, 0}, HistoryDue{0, 5, 5}},
        {"TheOlderHalfExchangedAlready", Look(4, 0), Look(6, 0, 0, 0, true), {2, 64, 0}, HistoryDue{0, 5, 2}},
        // 1024 frames leave three periods of each half: six slots, the oldest five of them safe.
        {"PastTheRing", Look(4, 0), Look(20, 0), {2, 1024, 0}, HistoryDue{11, 16, 5}},
        {"AmongPeriodsNeverHandedOver", Look(4, 0, 1), Look(8, 0, 3), {2, 64, 0}, HistoryDue{2, 5, 4}},
        {"OnlyTheRunsOwn", Look(4, 0), Look(9, 1), {2, 64, 7}, HistoryDue{3, 8, 2}},
        {"NumbersWrappingWithin", Look(0x3FFFFFF0, 0), Look(0x3FFFFFF8, 0), {2, 64, 0}, std::nullopt},
        {"NoInputs", Look(4, 0), Look(9, 1), {0, 64, 0}, std::nullopt},
        {"PeriodsTooLongForAHistory", Look(4, 0), Look(9, 1), {2, 2048, 0}, std::nullopt},
    }),
    [](const auto& info) { return std::string(info.param.name); });

// Each callback reads the client's account up to its own period: every
// period the interface ran, those lost, and those played late, from the driver's counts.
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
  // Two handed over before the thread looked: both processed, each with its own account.
  const auto calls = handOver({1, 4, 3, 1}, 4);
  ASSERT_EQ(4u, calls.size());
  const std::vector<std::uint64_t> ran{calls[0].ran, calls[1].ran, calls[2].ran, calls[3].ran};
  const std::vector<std::uint64_t> lost{calls[0].lost, calls[1].lost, calls[2].lost, calls[3].lost};
  EXPECT_EQ((std::vector<std::uint64_t>{1, 5, 6, 7}), ran);
  EXPECT_EQ((std::vector<std::uint64_t>{0, 4, 4, 4}), lost);
  EXPECT_EQ(1u, calls[3].playedLate);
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
  // The driver's side: the next slot gets the packet (every word of it its
  // number), then the index, then the event.
  void Write(std::uint32_t slot, std::uint32_t packet, bool signal = true) {
    auto* words = reinterpret_cast<std::uint32_t*>(thread.Ring() + std::size_t(slot) * HTTPResponseRing::kSlotSize);
    std::fill_n(words, HTTPResponseRing::kSlotSize / 4, packet);
    std::atomic_ref(*thread.WriteIndexWord()).store(slot, std::memory_order_release);
    if (signal) SetEvent(thread.Event());
  }
  // Hands over the packet's number, or 0 for a block written over while it was copied.
  static void Deliver(void* user, std::uint32_t type, const void* data, std::uint32_t size) {
    ASSERT_EQ(kHTTPResponseBlock, type);
    ASSERT_EQ(HTTPResponseRing::kSlotSize, size);
    std::uint32_t words[HTTPResponseRing::kSlotSize / 4];
    std::memcpy(words, data, size);
    const bool whole =
        std::all_of(std::begin(words), std::end(words), [&](std::uint32_t word) { return word == words[0]; });
    static_cast<Received<std::uint32_t>*>(user)->Add(whole ? words[0] : 0);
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

// A driver that writes a slot as soon as the reader's place says it has taken
// it, as fast as it can: every packet reaches the client whole, once and in
// order. The driver is asked to wait so only for a ring that is read.
TEST_P(HTTPRingReader, ADriverThatWaitsForTheReadersPlaceLosesNothing) {
  auto asksToWait = [](const HTTPResponseCallbackThread& ring) {
    return (ring.DriverArgs().slotCount & HTTPResponseRing::kReaderTellsItsPlace) != 0;
  };
  EXPECT_TRUE(asksToWait(thread));
  EXPECT_FALSE(asksToWait(HTTPResponseCallbackThread(nullptr, nullptr))) << "a ring without a callback is never read";
  constexpr std::uint32_t kPackets = 20 * HTTPResponseRing::kSlots;
  std::atomic<bool> stuck{false};
  std::thread driver([&] {
    const std::atomic_ref readIndex(*thread.ReadIndexWord());
    std::uint32_t current = 0;
    for (std::uint32_t n = 1; n <= kPackets && !stuck; ++n) {
      const std::uint32_t next = (current + 1) % HTTPResponseRing::kSlots;
      const auto deadline = std::chrono::steady_clock::now() + workloop_testing::kPatience;
      while (readIndex.load(std::memory_order_acquire) == next && !stuck) {
        stuck = std::chrono::steady_clock::now() > deadline;
        std::this_thread::yield();
      }
      Write(next, n);
      current = next;
    }
  });
  std::vector<std::uint32_t> expected(kPackets);
  std::iota(expected.begin(), expected.end(), 1u);
  const std::vector<std::uint32_t> got = received.WaitFor(kPackets);
  stuck = true;
  driver.join();
  EXPECT_EQ(expected, got);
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
