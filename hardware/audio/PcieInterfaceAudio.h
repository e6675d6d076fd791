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
      : device_(device), port_(device), clock_(port_, format) {
    device_.Core().SetAudioWatcher([this] { clock_.HostChanged(); });
    clock_.StartRealTime();
  }
  ~PcieInterfaceAudio() { device_.Core().SetAudioWatcher({}); }
  PcieInterfaceAudio(const PcieInterfaceAudio&) = delete;
  PcieInterfaceAudio& operator=(const PcieInterfaceAudio&) = delete;
  AudioClock& Clock() { return clock_; }

 private:
  pcie::PcieInterface& device_;
  PcieAudioPort port_;
  AudioClock clock_;
};

}  // namespace hardware::audio
