#pragma once
// What a spectrum graph tells the window that holds it about its EQ overlay:
// which band handle is selected, and that its frequency axis changed.

#include <cstdint>

class FreqGainControlPoint;
class NVEQGraphView;

class EQPageConsoleClient {
 public:
  virtual ~EQPageConsoleClient() = default;
  // A null handle: no band is selected (band 0).
  virtual void BandSelected(FreqGainControlPoint* handle, std::int32_t band, NVEQGraphView* graph) = 0;
  // The frequency scale or the sample rate changed.
  virtual void FrequencyAxisChanged() = 0;
};
