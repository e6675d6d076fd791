#pragma once
// The USB front end as the audio clock's port. The clock does not run on a
// thread of its own here: the bus asks for each isochronous microframe's
// input packet, and the port moves the clock on by the frames due in that
// microframe (5 or 6 at 44.1 kHz), then packs them 24-bit little-endian. The
// clock writes and reads rings of the port's own, in the words the PCI
// Express rings use; output packets go into the output ring a little ahead of
// where the clock reads, and the clock's interrupts become the audio class
// period signal.

#include <array>
#include <cstdint>
#include <vector>

#include "hardware/audio/DeviceAudioPort.h"
#include "hardware/usb/UsbInterface.h"
#include "platform/base/PriorityInheritingMutex.h"

namespace hardware::audio {

class AudioClock;

class UsbAudioPort final : public DeviceAudioPort, public usb::IsochronousAudio {
 public:
  UsbAudioPort(usb::UsbInterface& device, uint32_t inputs, uint32_t outputs);
  // The clock the port moves on; set once, before streaming starts.
  void SetClock(AudioClock* clock) { clock_ = clock; }

  // DeviceAudioPort
  uint32_t AudioRun(uint32_t* interval) override;
  uint32_t OutputRingBytes() override { return static_cast<uint32_t>(output_.size() * 4); }
  uint32_t InputRingBytes() override { return static_cast<uint32_t>(input_.size() * 4); }
  bool ReadOutput(uint32_t offset, void* out, std::size_t length) override;
  bool WriteInput(uint32_t offset, const void* in, std::size_t length) override;
  void AudioInterrupt(uint32_t) override { device_.SignalPeriod(); }

  // usb::IsochronousAudio
  uint32_t FillInput(uint64_t microframe, uint8_t* packet, uint32_t capacity) override;
  void TakeOutput(uint64_t microframe, const uint8_t* packet, uint32_t length) override;
  void StreamingChanged(bool on) override;

  // The frames a microframe carries at `rate`, counted from the stream's start.
  static uint32_t FramesInMicroframe(uint32_t rate, uint64_t microframesSinceStart);

 private:
  // Frames the output packets lead the clock's reading by.
  static constexpr uint32_t kOutputLeadFrames = 64;
  static constexpr uint32_t kTimeStampWords = 2;

  usb::UsbInterface& device_;
  AudioClock* clock_ = nullptr;
  const uint32_t inputs_;
  const uint32_t outputs_;
  // Taken by the bus's frame thread for every packet and by the stream's start.
  platform::PriorityInheritingMutex lock_;
  std::vector<uint32_t> input_;
  std::vector<uint32_t> output_;
  uint32_t run_ = 0;  // 0: not streaming
  uint32_t runs_ = 0;
  uint32_t rate_ = 0;
  uint64_t microframes_ = 0;  // since the stream started
  uint64_t framesRun_ = 0;    // frames the clock ran in this stream
  uint64_t outputWrite_ = 0;  // the frame the next output packet fills
  bool outputStarted_ = false;
  // The clock's frames when bus microframe `microframe` begins: the output's
  // first packet is placed by the microframe it belongs to, however the bus
  // interleaves the two directions' packets when it catches up.
  uint64_t FramesBefore(uint64_t microframe) const;
  struct InputPacket {
    uint64_t microframe;
    uint32_t frames;
  };
  std::array<InputPacket, 16> recentInput_{};  // the last input packets, by their count modulo 16
  uint64_t nextInputMicroframe_ = 0;           // after the last input packet; 0 before the first
};

}  // namespace hardware::audio
