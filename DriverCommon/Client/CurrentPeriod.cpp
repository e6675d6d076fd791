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
  TakenPeriod taken = look();
  // The signal may have come after the look, for a newer period: the newest
  // half is the one the driver is not writing.
  if (WaitForSingleObject(periodEvent, 0) == WAIT_OBJECT_0) taken = look();
  return taken;
}

HalvesDue HalvesToProcess(const TakenPeriod& last, const TakenPeriod& now) {
  const std::uint32_t half = now.counts.half;
  if (!now.counted) return {half, 1, 0};
  const std::uint32_t handedOver = sab::CountSince(now.counts.handedOver, last.counts.handedOver, sab::kHandedOverBits);
  const std::uint32_t notHandedOver =
      sab::CountSince(now.counts.notHandedOver, last.counts.notHandedOver, sab::kNotHandedOverBits);
  const std::uint32_t playedLate = sab::CountSince(now.counts.playedLate, last.counts.playedLate, sab::kPlayedLateBits);
  HalvesDue due;
  if (handedOver > 0) due.half = half;
  due.ran = handedOver + notHandedOver;
  due.lost = std::min(due.ran, notHandedOver + (handedOver - (due.half ? 1 : 0)) + playedLate);
  return due;
}
