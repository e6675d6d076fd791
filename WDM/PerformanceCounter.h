#pragma once

#include "platform/kernel/Clock.h"

// The one clock the engines, streams and waits compare their deadlines on: the
// performance counter's ticks, which every reading here must share.
inline LONGLONG PerformanceCounterNow() { return KeQueryPerformanceCounter(nullptr).QuadPart; }
