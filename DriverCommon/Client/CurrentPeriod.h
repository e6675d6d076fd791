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

// Whether a thread that last processed `last` processes `now`: only the
// period it has not processed yet. A thread that looks late processes the
// newest period alone: the half of the one before it is the half the driver
// fills with the next period, which may come the moment after the look, so
// its audio could be that next period's, or half of it; it is lost instead,
// and the driver's count, which moves on by more than one, says so.
bool PeriodIsDue(const TakenPeriod& last, const TakenPeriod& now);
