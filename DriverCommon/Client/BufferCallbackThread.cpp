#include "DriverCommon/Client/BufferCallbackThread.h"

#include <atomic>
#include <cstring>
#include <optional>

#include "DriverCommon/Client/CurrentPeriod.h"
#include "DriverCommon/Log/Log.h"
#include "platform/avrt/Avrt.h"
#include "platform/win32/Memory.h"

namespace sab = SharedAudioBuffer;

namespace {

// An input history in one word, so the audio thread reads it whole without a
// lock: 0 when none is kept.
constexpr std::uint64_t kHistoryKept = std::uint64_t{1} << 63;
std::uint64_t HistoryWord(const std::optional<InputHistory>& history) {
  if (!history) return 0;
  return kHistoryKept | std::uint64_t{history->before & sab::CountMask(sab::kHandedOverBits)} << 32 |
         std::uint64_t{history->frames & 0xFFFF} << 16 | (history->inputs & 0xFFFF);
}
std::optional<InputHistory> HistoryOf(std::uint64_t word) {
  if ((word & kHistoryKept) == 0) return std::nullopt;
  return InputHistory{std::uint32_t(word & 0xFFFF), std::uint32_t(word >> 16 & 0xFFFF),
                      std::uint32_t(word >> 32 & sab::CountMask(sab::kHandedOverBits))};
}

}  // namespace

// Everything the thread touches, the audio buffer it restores into included.
// The thread holds its own reference, so a thread that outlives its stop wait
// (its callback blocked) never runs on freed memory; it leaves at its next
// look at the stop flag.
struct BufferCallbackThread::State {
  State(NetIOServiceClient* client, void* user, BufferCallback callback, SharedBuffer shared)
      : client(client), user(user), callback(callback) {
    event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    words = static_cast<std::uint8_t*>(VirtualAlloc(nullptr, kWordsSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (shared == SharedBuffer::kMade) {
      buffer = static_cast<std::uint8_t*>(VirtualAlloc(nullptr, sab::kSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    }
  }
  ~State() {
    if (buffer) VirtualFree(buffer, 0, MEM_RELEASE);
    if (words) VirtualFree(words, 0, MEM_RELEASE);
    if (event) CloseHandle(event);
  }

  static constexpr SIZE_T kWordsSize = 4096;
  static constexpr SIZE_T kBufferSwitchOffset = 0;
  static constexpr SIZE_T kEventTimeOffset = 8;
  static constexpr SIZE_T kPeriodTimeOffset = 16;
  // A driver catching up hands periods over microseconds apart; one that has
  // not signalled for a millisecond is through.
  static constexpr DWORD kSettleMs = 1;
  static constexpr ULONGLONG kMostSettleMs = 10;
  NetIOServiceClient* client;
  void* user;
  BufferCallback callback;
  std::uint8_t* buffer = nullptr;  // shared with the driver; null where none was made
  std::atomic<std::uint64_t> history{0};
  // A run keeps an input history (it plays nothing) or marks output, never both.
  std::atomic<bool> outputMarked{false};
  HANDLE event = nullptr;
  // The buffer-switch word, then the event-time word (the driver's period
  // word) and the period-time word.
  std::uint8_t* words = nullptr;
  std::atomic<std::uint32_t> stop{0};
  std::atomic<std::uint32_t> failedPeriods{0};
  std::atomic<std::uint64_t> periodsRan{0};
  std::atomic<std::uint64_t> periodsLost{0};
  std::atomic<std::uint64_t> periodsPlayedLate{0};
  std::atomic<std::int64_t> periodBegan{0};  // of the period being called back for
  std::atomic<RestoreSeam> restoreSeam{nullptr};
  // The thread's own: periods a restore may have left in the halves in
  // place of the driver's.
  HalvesWrittenByBoth writtenByBoth;

  void Account(std::uint32_t ran, std::uint32_t lost, std::uint32_t playedLate = 0) {
    periodsLost.fetch_add(lost, std::memory_order_relaxed);
    periodsPlayedLate.fetch_add(playedLate, std::memory_order_relaxed);
    periodsRan.fetch_add(ran, std::memory_order_relaxed);
  }
  // Calls back for one period, which the account then includes; a half the
  // driver began to exchange meanwhile was read or written torn, and is lost.
  void CallBack(std::uint32_t half, const TakenPeriod& taken, bool older, std::int64_t began,
                const std::atomic_ref<std::uint64_t>& periodWord) {
    Account(1, 0);
    periodBegan.store(began, std::memory_order_relaxed);
    try {
      callback(client, user, half);
    } catch (...) {
      // A failing period must not end the audio thread; logging here could block it.
      failedPeriods.fetch_add(1, std::memory_order_relaxed);
    }
    if (outputMarked.load(std::memory_order_relaxed)) {
      // Released after the output the callback wrote, which the driver then reads whole.
      const std::uint32_t number = taken.counts.handedOver - (older ? 1 : 0);
      std::atomic_ref(*reinterpret_cast<std::uint64_t*>(buffer + sab::OutputWrittenOffset(half)))
          .store(sab::OutputWrittenWord(number), std::memory_order_release);
    }
    // Against the driver's fence after its mark: either this look sees the
    // mark, or the driver touches the half only after what was done to it here.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (!HalfStayedWhole(taken, periodWord.load(), older)) Account(0, 1);
  }
  // Waits while the driver goes on signalling periods within kSettleMs of
  // each other, at most kMostSettleMs in all, or until the stop.
  void WaitWhileSignalled() {
    const ULONGLONG until = GetTickCount64() + kMostSettleMs;
    while (stop.load() == 0 && WaitForSingleObject(event, kSettleMs) == WAIT_OBJECT_0 && GetTickCount64() < until) {
    }
  }
  // Restores period `number` from the history into the newest half at the
  // look `taken` (whose newest period began at `newestBegan`) and calls back
  // for it once the copy is known whole; the newest period, whose input the
  // half no longer holds, is marked unless it is the one restored. False,
  // with nothing called back, at the stop flag and once the driver may have
  // begun to exchange that half; a copy it may have begun during marks the
  // periods the driver may have written there.
  bool CallBackFromHistory(std::uint32_t number, const InputHistory& kept, const TakenPeriod& taken,
                           std::int64_t newestBegan, const std::atomic_ref<std::uint64_t>& periodWord) {
    const std::uint32_t half = taken.counts.half;
    if (stop.load() != 0 || !HalfStayedWhole(taken, periodWord.load(), false)) return false;
    if (const RestoreSeam seam = restoreSeam.load()) seam(user, number);
    const std::size_t bytes = std::size_t(kept.frames) * sizeof(std::int32_t);
    for (std::uint32_t channel = 0; channel < kept.inputs; ++channel) {
      std::memcpy(buffer + sab::InputOffset(channel, half), buffer + sab::HistoryOffset(channel, kept.frames, number),
                  bytes);
    }
    // As after a callback: this look sees the mark, or the driver writes the
    // half only after the copy.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (const std::uint64_t word = periodWord.load(); !HalfStayedWhole(taken, word, false)) {
      writtenByBoth.Mark(LastExchangeBegun(word), half);
      return false;
    }
    const bool newest = number == taken.counts.handedOver;
    if (!newest) writtenByBoth.Mark(taken.counts.handedOver, half);
    CallBack(half, taken, false, newest ? newestBegan : 0, periodWord);
    return true;
  }
};

namespace {

void JoinProAudioClass() {
  DWORD taskIndex = 0;
  if (HANDLE registration = AvSetMmThreadCharacteristicsW(u"Pro Audio", &taskIndex)) {
    AvSetMmThreadPriority(registration, AVRT_PRIORITY_CRITICAL);
  }
}

}  // namespace

BufferCallbackThread::BufferCallbackThread(NetIOServiceClient* client, void* user, BufferCallback callback,
                                           SharedBuffer buffer)
    : state_(std::make_shared<State>(client, user, callback, buffer)) {
  if (!state_->event || !state_->words || (buffer == SharedBuffer::kMade && !state_->buffer)) return;
  auto* start = new std::shared_ptr<State>(state_);
  thread_ = CreateThread(nullptr, 0, ThreadMain, start, 0, nullptr);
  if (!thread_) delete start;
}

BufferCallbackThread::~BufferCallbackThread() { Stop(); }

HANDLE BufferCallbackThread::Event() const { return state_->event; }

std::uint8_t* BufferCallbackThread::AudioBuffer() const { return state_->buffer; }

void BufferCallbackThread::SetRestoreSeam(RestoreSeam seam) { state_->restoreSeam.store(seam); }

std::uint32_t* BufferCallbackThread::BufferSwitchWord() const {
  return state_->words ? reinterpret_cast<std::uint32_t*>(state_->words + State::kBufferSwitchOffset) : nullptr;
}

std::uint32_t BufferCallbackThread::FailedPeriods() const {
  return state_->failedPeriods.load(std::memory_order_relaxed);
}

AudioPeriods BufferCallbackThread::Periods() const {
  return {state_->periodsRan.load(std::memory_order_relaxed), state_->periodsLost.load(std::memory_order_relaxed),
          state_->periodsPlayedLate.load(std::memory_order_relaxed),
          state_->periodBegan.load(std::memory_order_relaxed)};
}

void BufferCallbackThread::SetInputHistory(const std::optional<InputHistory>& history) {
  state_->history.store(state_->buffer ? HistoryWord(history) : 0);
}

void BufferCallbackThread::SetOutputMarked(bool marked) { state_->outputMarked.store(marked && state_->buffer); }

std::uint32_t BufferCallbackThread::PeriodsHandedOver() const {
  if (!state_->words) return 0;
  const std::atomic_ref<std::uint64_t> periodWord(
      *reinterpret_cast<std::uint64_t*>(state_->words + State::kEventTimeOffset));
  return sab::PeriodCountsOf(periodWord.load()).handedOver;
}

void* BufferCallbackThread::EventTimeWord() const {
  return state_->words ? state_->words + State::kEventTimeOffset : nullptr;
}

DWORD BufferCallbackThread::ThreadMain(void* start) {
  std::shared_ptr<State> state = std::move(*static_cast<std::shared_ptr<State>*>(start));
  delete static_cast<std::shared_ptr<State>*>(start);
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
  JoinProAudioClass();
  std::atomic_ref<std::uint32_t> bufferSwitch(
      *reinterpret_cast<std::uint32_t*>(state->words + State::kBufferSwitchOffset));
  std::atomic_ref<std::uint64_t> periodWord(*reinterpret_cast<std::uint64_t*>(state->words + State::kEventTimeOffset));
  std::atomic_ref<std::uint64_t> periodTimeWord(
      *reinterpret_cast<std::uint64_t*>(state->words + State::kPeriodTimeOffset));
  TakenPeriod last;
  TakenPeriod previous;  // the look before, as it was
  // Periods are left to restore: the thread looks again at once.
  bool lookAgain = false;
  while ((lookAgain || WaitForSingleObject(state->event, INFINITE) == WAIT_OBJECT_0) && state->stop.load() == 0) {
    lookAgain = false;
    if (!state->callback) continue;
    TakenPeriod now = TakeCurrentPeriod(state->event, bufferSwitch, periodWord);
    const std::optional<InputHistory> history = HistoryOf(state->history.load());
    // A program that plays nothing, whose periods the history keeps, loses
    // only latency by letting a driver that catches up through first.
    if (history && DriverCatchingUp(previous, now)) {
      state->WaitWhileSignalled();
      now = TakeCurrentPeriod(state->event, bufferSwitch, periodWord);
    }
    previous = now;
    if (state->stop.load() != 0) break;  // the signal taken may have been the stop's
    // Read after the look's period word, which the driver stores after it:
    // a time of a newer period shows by its tag and is not taken.
    const std::int64_t newestBegan = sab::PeriodBegan(periodTimeWord.load(), now.counts.handedOver);
    const bool newestWrittenOver = state->writtenByBoth.Holds(now, false);
    if (const auto restore = history ? PeriodsFromHistory(last, now, *history, newestWrittenOver) : std::nullopt) {
      // One period a look: each is restored into the newest half of a look
      // taken just before, the half the driver comes to last.
      state->Account(restore->lost, restore->lost);
      const bool restored = state->CallBackFromHistory(restore->first, *history, now, newestBegan, periodWord);
      last = now;
      last.counts.handedOver = (restore->first - (restored ? 0 : 1)) & sab::CountMask(sab::kHandedOverBits);
      state->writtenByBoth.Passed(last.counts.handedOver);
      lookAgain = last.counts.handedOver != now.counts.handedOver;
      continue;
    }
    const HalvesDue due = HalvesToProcess(last, now);
    last = now;
    // Each callback sees the account up to its own period.
    state->Account(due.ran, due.lost, due.playedLate);
    const auto process = [&](std::optional<std::uint32_t> half, bool older) {
      // A callback that blocked past the stop wait is the last.
      if (!half || state->stop.load() != 0) return;
      // Neither the period nor the one a restore left there is whole in it.
      if (state->writtenByBoth.Holds(now, older)) {
        state->Account(1, 1);
      } else {
        state->CallBack(*half, now, older, older ? 0 : newestBegan, periodWord);
      }
    };
    process(due.older, true);
    process(due.newest, false);
    state->writtenByBoth.Passed(now.counts.handedOver);
  }
  if (const std::uint32_t failed = state->failedPeriods.load(std::memory_order_relaxed)) {
    TESSARO_LOG(kLogInfo, "The buffer callback failed in %u periods", static_cast<unsigned>(failed));
  }
  TESSARO_LOG(kLogInfo, "Thread exiting");
  return 0;
}

void BufferCallbackThread::Stop() {
  if (!thread_) return;
  TESSARO_LOG(kLogInfo, "Killing thread");
  state_->stop.store(1);
  SetEvent(state_->event);
  WaitForSingleObject(thread_, stopTimeout_);
  CloseHandle(thread_);
  thread_ = nullptr;
}
