#pragma once
// The multimedia class scheduler: a thread joins a task class ("Pro Audio")
// and gets real-time scheduling where the system permits it. Where it does
// not, joining succeeds as a logged no-op, so audio threads run on at the
// priority they already have.

#include "platform/base/WindowsTypes.h"

enum AVRT_PRIORITY : int {
  AVRT_PRIORITY_VERYLOW = -2,
  AVRT_PRIORITY_LOW = -1,
  AVRT_PRIORITY_NORMAL = 0,
  AVRT_PRIORITY_HIGH = 1,
  AVRT_PRIORITY_CRITICAL = 2,
};

// Returns a registration handle (null only for a null task name).
HANDLE AvSetMmThreadCharacteristicsW(PCWSTR taskName, DWORD* taskIndex);
BOOL AvSetMmThreadPriority(HANDLE registration, AVRT_PRIORITY priority);
// Returns the calling thread to normal scheduling.
BOOL AvRevertMmThreadCharacteristics(HANDLE registration);

namespace platform::avrt {
// Whether the calling thread holds real-time scheduling now.
bool CurrentThreadIsRealTime();
}  // namespace platform::avrt
