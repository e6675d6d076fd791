/*
 * Turns the driver's period counts into decisions about which halves to process or restore. One
 * snapshot is taken from shared memory; the other functions compare it with an earlier snapshot or
 * with a period word read later, and touch no shared memory themselves. Differences are taken
 * within each count's bit width, so a count that ran a whole turn between two looks would read as
 * unchanged. The one state kept between calls is the pair of marks in HalvesWrittenByBoth, which
 * has no lock of its own.
 */
#include "DriverCommon/Client/CurrentPeriod.h"

#include <algorithm>

namespace sab = SharedAudioBuffer;

TakenPeriod TakeCurrentPeriod(HANDLE periodEvent, const std::atomic_ref<std::uint32_t>& bufferSwitch,
                              const std::atomic_ref<std::uint64_t>& periodWord) {
  const auto look = [&] {
    const std::uint64_t word = periodWord.load();
    if (word == 0) return TakenPeriod{false, {bufferSwitch.load()}};
    return TakenPeriod{true, sab::PeriodCountsOf(word)};
  };
  // Looking before the zero-timeout wait matters: a signal consumed by the wait is always followed
  // by a fresh look, and one set after the wait stays pending for the next wake.
  TakenPeriod taken = look();
  // The signal may have come after the look, for a newer period: the newest
  // half is the one the driver is not writing.
  if (WaitForSingleObject(periodEvent, 0) == WAIT_OBJECT_0) taken = look();
  return taken;
}

bool DriverCatchingUp(const TakenPeriod& previous, const TakenPeriod& now) {
  if (!now.counted) return false;
  return now.counts.exchanging ||
         sab::CountSince(now.counts.handedOver, previous.counts.handedOver, sab::kHandedOverBits) > 1;
}

HalvesDue HalvesToProcess(const TakenPeriod& last, const TakenPeriod& now) {
  const std::uint32_t half = now.counts.half;
  // Without counts there is nothing to subtract, so the totals stay zero and the named half is due
  // on every look.
  if (!now.counted) return {0, 0, 0, std::nullopt, half};
  const std::uint32_t handedOver = sab::CountSince(now.counts.handedOver, last.counts.handedOver, sab::kHandedOverBits);
  const std::uint32_t notHandedOver =
      sab::CountSince(now.counts.notHandedOver, last.counts.notHandedOver, sab::kNotHandedOverBits);
  const std::uint32_t playedLate = sab::CountSince(now.counts.playedLate, last.counts.playedLate, sab::kPlayedLateBits);
  HalvesDue due;
  if (handedOver > 0) due.newest = half;
  if (handedOver > 1 && notHandedOver == 0 && !now.counts.exchanging) due.older = half ^ 1;
  const std::uint32_t called = (due.newest ? 1 : 0) + (due.older ? 1 : 0);
  // Periods about to be called back for are left out of ran. With 3 handed over, 1 not, and only
  // the newest due, ran is 3; with 2 played late, lost is min(4, 1 + 2 + 2) = 4.
  due.ran = handedOver + notHandedOver - called;
  // A period is lost once, however many ways it went wrong.
  due.lost = std::min(handedOver + notHandedOver, notHandedOver + (handedOver - called) + playedLate);
  due.playedLate = playedLate;
  return due;
}

std::optional<HistoryDue> PeriodsFromHistory(const TakenPeriod& last, const TakenPeriod& now,
                                             const InputHistory& history, bool newestWrittenOver) {
  const std::uint32_t slots = sab::HistorySlots(history.frames);
  if (!now.counted || history.inputs == 0 || slots < sab::kFewestHistorySlots) return std::nullopt;
  const std::uint32_t handedOver = sab::CountSince(now.counts.handedOver, last.counts.handedOver, sab::kHandedOverBits);
  const std::uint32_t notHandedOver =
      sab::CountSince(now.counts.notHandedOver, last.counts.notHandedOver, sab::kNotHandedOverBits);
  // With 8 slots, 10 periods handed over since the last look and the newest numbered 100, 7 are
  // restored starting at 94. The third bound keeps out periods from before this run.
  HistoryDue due;
  // Period now - slots + 2 is the oldest whose slot the driver writes again
  // only after the newest half.
  due.periods =
      std::min({handedOver, slots - 1, sab::CountSince(now.counts.handedOver, history.before, sab::kHandedOverBits)});
  if (due.periods < (newestWrittenOver ? 1u : 2u)) return std::nullopt;
  due.first = (now.counts.handedOver - due.periods + 1) & sab::CountMask(sab::kHandedOverBits);
  if (due.first + slots > sab::CountMask(sab::kHandedOverBits)) return std::nullopt;
  // Cannot underflow, since periods is at most handedOver.
  due.lost = handedOver + notHandedOver - due.periods;
  return due;
}

namespace {

// Whether period `period` comes no later than `than`, counts within their width.
bool AtOrBefore(std::uint32_t period, std::uint32_t than) {
  // Distances under half the count's range mean "not later", so the order holds across a wrap;
  // equal numbers give 0 and pass.
  return sab::CountSince(than, period, sab::kHandedOverBits) < (1u << (sab::kHandedOverBits - 1));
}

}  // namespace

void HalvesWrittenByBoth::Mark(std::uint32_t through, std::uint32_t half) {
  std::optional<std::uint32_t>& marked = through_[half & 1];
  if (!marked || AtOrBefore(*marked, through)) marked = through;
}

bool HalvesWrittenByBoth::Holds(const TakenPeriod& now, bool older) const {
  const std::optional<std::uint32_t>& through = through_[(now.counts.half ^ (older ? 1 : 0)) & 1];
  const std::uint32_t period = (now.counts.handedOver - (older ? 1 : 0)) & sab::CountMask(sab::kHandedOverBits);
  return now.counted && through && AtOrBefore(period, *through);
}

void HalvesWrittenByBoth::Passed(std::uint32_t period) {
  // Marks must be dropped once passed: after the count moved on by more than half its range, an
  // old mark would seem to lie ahead again.
  for (std::optional<std::uint32_t>& through : through_) {
    if (through && AtOrBefore(*through, period)) through.reset();
  }
}

std::uint32_t LastExchangeBegun(std::uint64_t word) {
  const sab::PeriodCounts counts = sab::PeriodCountsOf(word);
  return (counts.handedOver + (counts.exchanging ? 1 : 0)) & sab::CountMask(sab::kHandedOverBits);
}

bool HalfStayedWhole(const TakenPeriod& taken, std::uint64_t wordAfter, bool older) {
  if (!taken.counted) return true;
  const sab::PeriodCounts after = sab::PeriodCountsOf(wordAfter);
  // Every exchange the driver began since the newest period was handed over;
  // a period it did not hand over may have been an exchange too.
  const std::uint32_t begun =
      sab::CountSince(after.handedOver, taken.counts.handedOver, sab::kHandedOverBits) +
      sab::CountSince(after.notHandedOver, taken.counts.notHandedOver, sab::kNotHandedOverBits) +
      (after.exchanging ? 1 : 0);
  // One exchange begun since the look already spoils the older half, while the newest survives it
  // and falls to the second.
  return begun < (older ? 1u : 2u);
}
