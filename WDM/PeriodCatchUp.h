#pragma once
// How late an engine still runs a period whose time went by. A thread woken
// late runs those periods one after another: the interface gave their input,
// and a client that keeps up is handed audio it would otherwise lose (a time
// code reader, a recording). Any later, the engine passes them over and takes
// the stream up at the period now due: a longer burst no client's thread
// keeps up with, and its output would play far too late.

#include <algorithm>

#include "platform/kernel/KernelTypes.h"

inline constexpr LONGLONG kCatchUpMicroseconds = 5000;

// In ticks of a counter running at `frequency`, and never less than a period:
// a period woken late by less than its own length is the clock's next, not a burst.
inline LONGLONG CatchUpTicks(LONGLONG periodTicks, LONGLONG frequency) {
  return std::max(periodTicks, frequency * kCatchUpMicroseconds / 1000000);
}
