#pragma once
// The audio side of one simulated PCI Express interface: its port on the
// front end and its clock, following the host in real time from construction.
// Destroy it before the interface.

#include "hardware/audio/AudioClock.h"
#include "hardware/audio/PcieAudioPort.h"

namespace hardware::audio {

class PcieInterfaceAudio {
 public:
  explicit PcieInterfaceAudio(pcie::PcieInterface& device, AudioFormat format = {})
      : port_(device), clock_(port_, format) {
    clock_.StartRealTime();
  }
  AudioClock& Clock() { return clock_; }

 private:
  PcieAudioPort port_;
  AudioClock clock_;
};

}  // namespace hardware::audio
