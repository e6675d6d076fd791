/*
 * Turns a running frame count into a linear time code signal, one sample per Next call. Next
 * derives the half cell from the sample count and flips the output level as cells pass. At each
 * 80-bit boundary StartFrame converts the frame number to a time of day, encodes it and logs where
 * it began. That log is shared with FrameStarts, under the lock.
 */
#include "hardware/audio/LtcSource.h"

#include <cmath>

namespace hardware::audio {
namespace {

constexpr int kBitsPerFrame = 80;
constexpr uint16_t kSyncWord = 0xBFFC;  // bits 64 to 79, bit 64 lowest
constexpr size_t kRememberedStarts = 8192;

// Frames per second as a fraction: 30000/1001 for drop-frame.
uint64_t RateNumerator(const LtcFormat& format) { return format.dropFrame ? 30000 : format.framesPerSecond; }
uint64_t RateDenominator(const LtcFormat& format) { return format.dropFrame ? 1001 : 1; }

}  // namespace

uint64_t FrameNumberOf(const Timecode& time, const LtcFormat& format) {
  uint64_t fps = format.framesPerSecond;
  uint64_t minutes = uint64_t{time.hours} * 60 + time.minutes;
  uint64_t frames = (minutes * 60 + time.seconds) * fps + time.frames;
  // Drop-frame labels skip frames 0 and 1 of each minute not divisible by ten: 00:01:00;02 counts
  // as 1802, less 2, so 1800.
  if (format.dropFrame) frames -= 2 * (minutes - minutes / 10);
  return frames;
}

Timecode TimecodeOf(uint64_t frameNumber, const LtcFormat& format) {
  uint64_t fps = format.framesPerSecond;
  uint64_t n = frameNumber % (fps * 86400 - (format.dropFrame ? 2 * (1440 - 144) : 0));
  if (format.dropFrame) {
    constexpr uint64_t kPerTenMinutes = 17982, kPerMinute = 1798;
    uint64_t tens = n / kPerTenMinutes, rest = n % kPerTenMinutes;
    // Puts the skipped labels back: 18 per ten minutes, then 2 per later minute; the first has
    // 1800 frames, not 1798. Frame 1800 gives 1798 / 1798 = 1, so 1802. Testing rest first keeps
    // the unsigned subtraction from wrapping.
    n += 18 * tens + (rest > 1 ? 2 * ((rest - 2) / kPerMinute) : 0);
  }
  Timecode time;
  time.frames = static_cast<uint32_t>(n % fps);
  time.seconds = static_cast<uint32_t>(n / fps % 60);
  time.minutes = static_cast<uint32_t>(n / fps / 60 % 60);
  time.hours = static_cast<uint32_t>(n / fps / 3600 % 24);
  return time;
}

void EncodeLtcFrame(const Timecode& time, bool dropFrame, uint64_t* low, uint16_t* sync) {
  // Only sets bits, so the word must be cleared before the first call.
  auto put = [low](uint32_t value, int first) { *low |= uint64_t{value} << first; };
  *low = 0;
  put(time.frames % 10, 0);
  put(time.frames / 10, 8);
  put(dropFrame ? 1 : 0, 10);
  put(time.seconds % 10, 16);
  put(time.seconds / 10, 24);
  put(time.minutes % 10, 32);
  put(time.minutes / 10, 40);
  put(time.hours % 10, 48);
  put(time.hours / 10, 56);
  *sync = kSyncWord;
}

LtcSource::LtcSource(LtcFormat format, uint32_t rate, uint64_t startFrame, double level)
    : format_(format), rate_(rate), level_(level), frameNumber_(startFrame) {
  // Next starts a frame only on crossing a boundary, so the first is prepared here.
  StartFrame();
}

void LtcSource::StartFrame() {
  EncodeLtcFrame(TimecodeOf(frameNumber_, format_), format_.dropFrame, &frameLow_, &frameSync_);
  std::lock_guard guard(lock_);
  starts_.push_back({sample_, frameNumber_});
  if (starts_.size() > kRememberedStarts) starts_.pop_front();
}

int32_t LtcSource::Next() {
  // The half cell this sample falls in, exactly, from the rate as a fraction.
  uint64_t halfCellsPerFrame = 2 * kBitsPerFrame;
  // Computed from the total sample count, so rounding never accumulates. At 48000 Hz and 30 frames
  // per second a half cell lasts 10 samples: sample 25 gives 2.
  uint64_t due = sample_ * RateNumerator(format_) * halfCellsPerFrame / (uint64_t{rate_} * RateDenominator(format_));
  while (halfCell_ < due) {
    ++halfCell_;
    int cell = static_cast<int>(halfCell_ % halfCellsPerFrame);
    if (cell == 0) {
      ++frameNumber_;
      StartFrame();
    }
    int bit = cell / 2;
    bool one = bit < 64 ? ((frameLow_ >> bit) & 1) : ((frameSync_ >> (bit - 64)) & 1);
    // Every cell begins with a transition; a one has a second one in its middle.
    if (cell % 2 == 0 || one) high_ = !high_;
  }
  ++sample_;
  return static_cast<int32_t>(std::lround((high_ ? level_ : -level_) * kFullScale));
}

std::vector<LtcFrameStart> LtcSource::FrameStarts() const {
  std::lock_guard guard(lock_);
  return {starts_.begin(), starts_.end()};
}

std::unique_ptr<LtcSource> MakeLtc(LtcFormat format, uint32_t rate, uint64_t startFrame, double level) {
  return std::make_unique<LtcSource>(format, rate, startFrame, level);
}

}  // namespace hardware::audio
