#pragma once
// The audio side of one simulated USB interface: its port on the front end
// and its clock, moved on microframe by microframe by the bus. Destroy it
// before the interface.

#include "hardware/audio/AudioClock.h"
#include "hardware/audio/UsbAudioPort.h"

namespace hardware::audio {

class UsbInterfaceAudio {
 public:
  explicit UsbInterfaceAudio(usb::UsbInterface& device, AudioFormat format = {})
      : device_(device), port_(device, format.inputs, format.outputs), clock_(port_, format) {
    port_.SetClock(&clock_);
    device_.SetAudio(&port_);
  }
  ~UsbInterfaceAudio() { device_.SetAudio(nullptr); }
  UsbInterfaceAudio(const UsbInterfaceAudio&) = delete;
  UsbInterfaceAudio& operator=(const UsbInterfaceAudio&) = delete;
  AudioClock& Clock() { return clock_; }

 private:
  usb::UsbInterface& device_;
  UsbAudioPort port_;
  AudioClock clock_;
};

}  // namespace hardware::audio
