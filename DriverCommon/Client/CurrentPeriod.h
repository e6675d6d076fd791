#pragma once
// Which halves of the shared buffer a program's audio thread is to process,
// read once the thread has woken for a period.

#include <atomic>
#include <cstdint>

#include "platform/win32/Windows.h"

struct TakenPeriod {
  std::uint64_t period = 0;  // the driver's count of periods; 0 when it gives none
  std::uint32_t half = 0;
};

// A signal the driver gave after the wake and before this look is for the
// period read here or a newer one, so it is taken with the look: left pending,
// it would end the next wait at once and hand the program the same half a
// second time while the driver fills the other. The period word, once the
// driver writes it, names the period and its half together; until then the
// buffer-switch word names the half.
TakenPeriod TakeCurrentPeriod(HANDLE periodEvent, const std::atomic_ref<std::uint32_t>& bufferSwitch,
                              const std::atomic_ref<std::uint64_t>& periodWord);

struct HalvesDue {
  std::uint32_t count = 0;
  TakenPeriod periods[2] = {};
};

// The periods to process, in order, by a thread that last processed `last`,
// now that the driver has handed over `now`. The half of the period before
// `now` stays whole until the driver's next period, so a thread that looks
// late processes that one first instead of losing it; those before it were
// filled again and are lost. A period it has already processed is not
// processed again.
HalvesDue HalvesToProcess(const TakenPeriod& last, const TakenPeriod& now);
