/*
 * Carries audio between USB microframe packets and the rings the clock works on. StreamingChanged
 * opens a run and resets the counters; after that each FillInput moves the clock on and packs the
 * frames it just wrote, while TakeOutput unpacks the host's frames into the output ring ahead of
 * the clock. FillInput, TakeOutput and StreamingChanged hold lock_. The clock's own calls,
 * AudioRun, ReadOutput and WriteInput, do not take it, because they can come from inside Advance
 * while it is held.
 */
#include "hardware/audio/UsbAudioPort.h"

#include <algorithm>
#include <cstring>

#include "hardware/audio/AudioClock.h"

namespace hardware::audio {

namespace {

// Both rings are allocated once at this size, whatever the rate. Frames are placed modulo
// RingFrames(rate), which therefore must not exceed it.
constexpr uint32_t kLargestRingFrames = 16384;

// Ring words carry the 24-bit sample big-endian in bytes 0 to 2; the wire carries it little-endian.
void WordToWire(uint32_t word, uint8_t* bytes) {
  bytes[0] = static_cast<uint8_t>(word >> 16);
  bytes[1] = static_cast<uint8_t>(word >> 8);
  bytes[2] = static_cast<uint8_t>(word);
}

uint32_t WireToWord(const uint8_t* bytes) {
  return uint32_t{bytes[2]} | (uint32_t{bytes[1]} << 8) | (uint32_t{bytes[0]} << 16);
}

}  // namespace

UsbAudioPort::UsbAudioPort(usb::UsbInterface& device, uint32_t inputs, uint32_t outputs)
    : device_(device),
      inputs_(inputs),
      outputs_(outputs),
      input_(std::size_t(kLargestRingFrames) * (inputs + kTimeStampWords)),
      output_(std::size_t(kLargestRingFrames) * outputs) {}

uint32_t UsbAudioPort::FramesInMicroframe(uint32_t rate, uint64_t microframesSinceStart) {
  // Taking the difference of two rounded totals spreads the remainder with no drift. At 44100 the
  // totals are 0, 5, 11, 16 and 22, so the microframes carry 5, 6, 5 and 6 frames, and 8000 of
  // them carry exactly 44100. The product is 64-bit.
  return static_cast<uint32_t>(rate * (microframesSinceStart + 1) / 8000 - rate * microframesSinceStart / 8000);
}

void UsbAudioPort::StreamingChanged(bool on) {
  std::lock_guard guard(lock_);
  if (!on || !clock_) {
    run_ = 0;
    // The clock moves only with the stream's frames: it hears of the stop here.
    if (clock_) clock_->HostStopped();
    return;
  }
  // A new number for every start, never 0: the clock takes it as a new pass.
  if (++runs_ == 0) ++runs_;
  run_ = runs_;
  rate_ = clock_->Format().rate;
  microframes_ = 0;
  framesRun_ = 0;
  outputStarted_ = false;
  nextInputMicroframe_ = 0;
  // Frames the clock reads before the first output packet lands are then silent and not left over
  // from the last stream.
  std::fill(output_.begin(), output_.end(), 0);
}

uint32_t UsbAudioPort::AudioRun(uint32_t* interval) {
  const uint32_t asked = device_.InterruptInterval();
  // Without vendor request 1 the interface sends no period signal.
  *interval = asked ? asked : UINT32_MAX;
  return run_;
}

bool UsbAudioPort::WriteInput(uint32_t offset, const void* in, std::size_t length) {
  // Offset and length are in bytes and the ring in 32-bit words, so both are meant to be multiples
  // of 4.
  if (offset / 4 + length / 4 > input_.size()) return false;
  std::memcpy(input_.data() + offset / 4, in, length);
  return true;
}

bool UsbAudioPort::ReadOutput(uint32_t offset, void* out, std::size_t length) {
  if (offset / 4 + length / 4 > output_.size()) return false;
  std::memcpy(out, output_.data() + offset / 4, length);
  return true;
}

uint32_t UsbAudioPort::FillInput(uint64_t microframe, uint8_t* packet, uint32_t capacity) {
  std::lock_guard guard(lock_);
  if (!run_ || !clock_ || rate_ == 0) return 0;
  // The packet's capacity also limits the count, so the packing loop cannot write past its end.
  const uint32_t frames = std::min(FramesInMicroframe(rate_, microframes_), capacity / (3 * inputs_));
  // What was really sent is recorded, so FramesBefore can take it back exactly. The count goes up
  // here, after FramesInMicroframe has used the old value.
  recentInput_[microframes_++ % recentInput_.size()] = {microframe, frames};
  nextInputMicroframe_ = microframe + 1;
  const uint32_t ringFrames = AudioClock::RingFrames(rate_);
  const uint32_t stride = inputs_ + kTimeStampWords;
  // Taken before the clock moves: these are the frames Advance is about to write, and the loop
  // below may read them only after it.
  const uint64_t first = framesRun_;
  clock_->Advance(frames);
  framesRun_ += frames;
  for (uint32_t f = 0; f < frames; ++f) {
    // Each ring frame starts with the time stamp words. With 4 inputs the stride is 6, so the
    // samples of frame 2 start at word 14.
    const uint32_t* words = input_.data() + std::size_t((first + f) % ringFrames) * stride + kTimeStampWords;
    for (uint32_t c = 0; c < inputs_; ++c) WordToWire(words[c], packet + 3 * (f * inputs_ + c));
  }
  return 3 * frames * inputs_;
}

uint64_t UsbAudioPort::FramesBefore(uint64_t microframe) const {
  if (nextInputMicroframe_ == 0) return framesRun_;
  uint64_t frames = framesRun_;
  if (microframe < nextInputMicroframe_) {
    // The input packets of this microframe and later have come already.
    const uint64_t kept = std::min<uint64_t>(microframes_, recentInput_.size());
    // Walks back from the newest packet. If microframes 10 and 11 brought 5 and 6 frames, 11 have
    // run; asked for microframe 11, this takes off 6 and returns 5.
    for (uint64_t back = 1; back <= kept; ++back) {
      const InputPacket& packet = recentInput_[(microframes_ - back) % recentInput_.size()];
      if (packet.microframe < microframe) break;
      frames -= packet.frames;
    }
    return frames;
  }
  // Those of the microframes before it are still to come.
  for (uint64_t ahead = 0; ahead < microframe - nextInputMicroframe_ && ahead < recentInput_.size(); ++ahead) {
    // Goes on from that example: with 12 next and 14 asked for, microframes 12 and 13 add 5 and 6
    // to the 11 run, giving 22. The loop looks at most 16 microframes ahead.
    frames += FramesInMicroframe(rate_, microframes_ + ahead);
  }
  return frames;
}

void UsbAudioPort::TakeOutput(uint64_t microframe, const uint8_t* packet, uint32_t length) {
  std::lock_guard guard(lock_);
  if (!run_ || rate_ == 0) return;
  if (!outputStarted_) {
    outputStarted_ = true;
    // Placed once per stream; later packets simply follow on. If 22 frames come before this
    // microframe, the first output frame goes to 86.
    outputWrite_ = FramesBefore(microframe) + kOutputLeadFrames;
  }
  const uint32_t ringFrames = AudioClock::RingFrames(rate_);
  // A frame cut short at the packet's end is left out.
  const uint32_t frames = length / (3 * outputs_);
  for (uint32_t f = 0; f < frames; ++f, ++outputWrite_) {
    uint32_t* words = output_.data() + std::size_t(outputWrite_ % ringFrames) * outputs_;
    for (uint32_t c = 0; c < outputs_; ++c) words[c] = WireToWord(packet + 3 * (f * outputs_ + c));
  }
}

}  // namespace hardware::audio
