#pragma once
// Which half of the shared buffer a program's audio thread is to process,
// read once the thread has woken for a period.

#include <atomic>
#include <cstdint>

#include "platform/win32/Windows.h"

// A signal the driver gave after the wake and before this look is for the
// half read here or a newer one, so it is taken with the look: left pending,
// it would end the next wait at once and hand the program the same half a
// second time while the driver fills the other.
std::uint32_t TakeCurrentHalf(HANDLE periodEvent, const std::atomic_ref<std::uint32_t>& bufferSwitch);
