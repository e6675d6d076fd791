/*
 * Gives the audio clock the host's rings on the PCI Express interface. AudioRun fetches or drops
 * both rings, so sizes, reads and writes follow the run it last returned; with no ring they give 0
 * or false.
 */
#include "hardware/audio/PcieAudioPort.h"

namespace hardware::audio {

uint32_t PcieAudioPort::AudioRun(uint32_t* interval) {
  auto state = device_.Core().State();
  *interval = state.interruptInterval;
  const uint32_t run = state.audioRunning ? state.audioStarts : 0;
  // Going from start count 3 to 4 between two calls also fetches the rings again.
  if (run != run_) {
    if (run != 0) {
      Refresh();
    } else {
      output_.reset();
      input_.reset();
    }
    run_ = run;
  }
  return run_;
}

void PcieAudioPort::Refresh() {
  output_ = device_.OutputRing();
  input_ = device_.InputRing();
}

uint32_t PcieAudioPort::OutputRingBytes() { return output_ ? output_->Bytes() : 0; }
uint32_t PcieAudioPort::InputRingBytes() { return input_ ? input_->Bytes() : 0; }

bool PcieAudioPort::ReadOutput(uint32_t offset, void* out, std::size_t length) {
  return output_ && output_->Read(offset, out, length);
}

bool PcieAudioPort::WriteInput(uint32_t offset, const void* in, std::size_t length) {
  return input_ && input_->Write(offset, in, length);
}

}  // namespace hardware::audio
