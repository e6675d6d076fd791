#include "DriverCommon/Client/CurrentPeriod.h"

#include "WDM/public/ClientRecords.h"

namespace sab = SharedAudioBuffer;

TakenPeriod TakeCurrentPeriod(HANDLE periodEvent, const std::atomic_ref<std::uint32_t>& bufferSwitch,
                              const std::atomic_ref<std::uint64_t>& periodWord) {
  const auto look = [&] {
    const std::uint64_t word = periodWord.load();
    return word != 0 ? TakenPeriod{sab::PeriodOf(word), sab::HalfOf(word)} : TakenPeriod{0, bufferSwitch.load()};
  };
  TakenPeriod taken = look();
  // The signal may have come after the look, for a newer period: the newest
  // half is the one the driver is not writing.
  if (WaitForSingleObject(periodEvent, 0) == WAIT_OBJECT_0) taken = look();
  return taken;
}

bool PeriodIsDue(const TakenPeriod& last, const TakenPeriod& now) {
  return now.period == 0 || now.period != last.period;
}
