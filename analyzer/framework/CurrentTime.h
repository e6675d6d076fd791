#pragma once
// The framework's time base and the identity of the GUI thread.

#include "platform/base/WindowsTypes.h"

namespace Grandel {

// Seconds since 2001-01-01 00:00 UTC, from the system time.
double CurrentTime();

// The process's main thread: its thread with the earliest creation time.
// Found on the first call that succeeds and kept; 0 while none is found.
DWORD MainThreadId();

}  // namespace Grandel
