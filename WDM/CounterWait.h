#pragma once
// Waits on the performance counter until `wake`, as the timer-paced engines
// do: sleeps until one timer resolution before it, then yields, and spins the
// last 250 us. A wake more than a second away is taken as a bad prediction
// and not waited for.

#include "platform/kernel/KernelTypes.h"

void WaitForCounter(LONGLONG wake, LONGLONG frequency, LONGLONG timerResolution);
// Sleeps until `wake` without spinning any of it: for a look that may come a
// little late, where a spin at the caller's priority would hold a processor
// other real-time threads need.
void SleepForCounter(LONGLONG wake, LONGLONG frequency);
// Asks the system for its finest timer, as a timer-paced engine's thread does
// on entry, and logs what it granted; that resolution in counter ticks.
LONGLONG UseFinestTimerResolution(LONGLONG frequency);
