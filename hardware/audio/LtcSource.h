#pragma once
// Linear time code on an input: 80-bit frames in bi-phase mark code at 24,
// 25, 29.97 drop-frame or 30 frames per second, from a chosen start time and
// at a chosen level. It records which frame began at which sample, so a test
// can compare what a reader decoded with what was sent.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "hardware/audio/SignalSource.h"
#include "platform/base/PriorityInheritingMutex.h"

namespace hardware::audio {

struct LtcFormat {
  uint32_t framesPerSecond = 30;  // whole frames: 24, 25 or 30
  bool dropFrame = false;         // with 30: 29.97 drop-frame
};

struct Timecode {
  uint32_t hours = 0, minutes = 0, seconds = 0, frames = 0;
  bool operator==(const Timecode&) const = default;
};

// Frames since midnight and back, counting drop-frame time as labelled.
uint64_t FrameNumberOf(const Timecode& time, const LtcFormat& format);
Timecode TimecodeOf(uint64_t frameNumber, const LtcFormat& format);
// The 80 bits of one frame, bit n at position n of the two words.
void EncodeLtcFrame(const Timecode& time, bool dropFrame, uint64_t* low, uint16_t* sync);

struct LtcFrameStart {
  uint64_t sample;       // samples since the source began
  uint64_t frameNumber;  // as FrameNumberOf counts
};

class LtcSource final : public SignalSource {
 public:
  LtcSource(LtcFormat format, uint32_t rate, uint64_t startFrame, double level);
  int32_t Next() override;
  // The most recent frame starts, oldest first.
  std::vector<LtcFrameStart> FrameStarts() const;

 private:
  void StartFrame();

  LtcFormat format_;
  uint32_t rate_;
  double level_;
  uint64_t frameNumber_;
  uint64_t sample_ = 0;
  uint64_t halfCell_ = 0;  // half cells since the source began
  uint64_t frameLow_ = 0;
  uint16_t frameSync_ = 0;
  bool high_ = false;
  // The clock's real-time thread takes it as a frame starts; readers of the starts are ordinary.
  mutable platform::PriorityInheritingMutex lock_;
  std::deque<LtcFrameStart> starts_;
};

std::unique_ptr<LtcSource> MakeLtc(LtcFormat format, uint32_t rate, uint64_t startFrame, double level);

}  // namespace hardware::audio
