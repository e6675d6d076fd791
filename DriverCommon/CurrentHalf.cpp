#include "DriverCommon/CurrentHalf.h"

std::uint32_t TakeCurrentHalf(HANDLE periodEvent, const std::atomic_ref<std::uint32_t>& bufferSwitch) {
  std::uint32_t half = bufferSwitch.load();
  // The signal may have come after the look, for a newer period: the newest
  // half is the one the driver is not writing.
  if (WaitForSingleObject(periodEvent, 0) == WAIT_OBJECT_0) half = bufferSwitch.load();
  return half;
}
