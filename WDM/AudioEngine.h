#pragma once
// The audio engine of one interface as the adapter sees it; the bus engines
// derive from it.

#include "WDM/RefCountedObject.h"

class AudioEngine : public RefCountedObject {
 public:
  static constexpr LONG kRateUnset = -1;

  virtual void StopAudio() = 0;

  // The rate the interface runs at, kRateUnset before it is known.
  LONG fCurrentSamplingRate = kRateUnset;
};
