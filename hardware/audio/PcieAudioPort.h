#pragma once
// The PCI Express front end as the audio clock's port.

#include "hardware/audio/DeviceAudioPort.h"
#include "hardware/pcie/PcieInterface.h"

namespace hardware::audio {

class PcieAudioPort final : public DeviceAudioPort {
 public:
  explicit PcieAudioPort(pcie::PcieInterface& device) : device_(device) {}

  uint32_t AudioRun(uint32_t* interval) override;
  uint32_t OutputRingBytes() override;
  uint32_t InputRingBytes() override;
  bool ReadOutput(uint32_t offset, void* out, std::size_t length) override;
  bool WriteInput(uint32_t offset, const void* in, std::size_t length) override;
  void AudioInterrupt(uint32_t timestampNs) override { device_.AudioInterrupt(timestampNs); }

 private:
  // The rings are walked once per start of audio DMA.
  void Refresh();

  pcie::PcieInterface& device_;
  uint32_t run_ = 0;
  std::optional<pcie::AudioRing> output_;
  std::optional<pcie::AudioRing> input_;
};

}  // namespace hardware::audio
