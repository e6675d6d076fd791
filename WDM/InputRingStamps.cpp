#include "WDM/InputRingStamps.h"

namespace {

constexpr LONGLONG kNanosecondsPerSecond = 1000000000;

}  // namespace

void InputRingStamps::Anchor(std::uint32_t anchorStamp, LONGLONG framesSinceAnchor, ULONG rate, ULONG ringFrames) {
  fAnchorStamp = anchorStamp;
  fFramesSinceAnchor = framesSinceAnchor;
  fRate = rate > 0 ? rate : 1;
  fHalfPassNs = static_cast<std::int32_t>(LONGLONG(ringFrames) * kNanosecondsPerSecond / fRate / 2);
}

void InputRingStamps::Advance(ULONG frames) {
  fFramesSinceAnchor += frames;
  // The anchor moves on by whole seconds, a whole number of nanoseconds, so
  // the stamps stay exact and the products small however long audio runs.
  while (fFramesSinceAnchor >= fRate) {
    fFramesSinceAnchor -= fRate;
    fAnchorStamp += static_cast<std::uint32_t>(kNanosecondsPerSecond);
  }
}

std::uint32_t InputRingStamps::ExpectedStamp(LONGLONG ahead) const {
  // 32-bit arithmetic: device stamps wrap every 4.3 s.
  return fAnchorStamp + static_cast<std::uint32_t>(
                            static_cast<std::uint64_t>((fFramesSinceAnchor + ahead) * kNanosecondsPerSecond / fRate));
}

bool InputRingStamps::Reached(std::uint32_t stamp, LONGLONG ahead) const {
  // A frame never written holds 0, which the device never writes as a stamp.
  // The stamps of one frame in successive passes lie a pass's time apart:
  // halfway between tells the pass the engine reads from the one before.
  return stamp != 0 && static_cast<std::int32_t>(stamp - ExpectedStamp(ahead)) > -fHalfPassNs;
}
