#pragma once
// What the interface's audio clock needs of its bus front end: whether the host
// has started audio DMA and at which interrupt interval, the host's rings by
// byte offset, and the audio interrupt with its time stamp.

#include <cstddef>
#include <cstdint>

namespace hardware::audio {

class DeviceAudioPort {
 public:
  virtual ~DeviceAudioPort() = default;
  // The run of audio DMA in progress, a number that changes at every start of
  // audio DMA, or 0 while it is stopped; `interval` is the interrupt interval
  // in frames.
  virtual uint32_t AudioRun(uint32_t* interval) = 0;
  // Byte sizes of the host's rings; 0 while they are unknown.
  virtual uint32_t OutputRingBytes() = 0;
  virtual uint32_t InputRingBytes() = 0;
  virtual bool ReadOutput(uint32_t offset, void* out, std::size_t length) = 0;
  virtual bool WriteInput(uint32_t offset, const void* in, std::size_t length) = 0;
  virtual void AudioInterrupt(uint32_t timestampNs) = 0;
};

}  // namespace hardware::audio
