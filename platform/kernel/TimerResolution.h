#pragma once
// The system timer's resolution as drivers ask for it, and the precise delay
// that resolution describes.

#include "platform/kernel/KernelTypes.h"

// Asks for (setResolution TRUE) or gives back (FALSE) a timer resolution in
// 100-ns units; returns the resolution in force. Delays on the system clock
// end within it; the stand-in grants kGrantedTimerResolution at best.
ULONG ExSetTimerResolution(ULONG desiredTime, BOOLEAN setResolution);

namespace platform::kernel {

// 100 us: a thread delaying itself sleeps on the monotonic clock with no hand-off
// to another thread, which the system wakes within some tens of microseconds.
inline constexpr ULONG kGrantedTimerResolution = 1000;
// What is in force when no driver asked: the usual 1 ms tick.
inline constexpr ULONG kDefaultTimerResolution = 10000;

// Sleeps the calling thread until `deadline` (100-ns units on the running
// kernel's clock) without the dispatcher; the system clock only.
void SleepUntil(LONGLONG deadline);

}  // namespace platform::kernel
