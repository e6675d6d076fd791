#pragma once
// The newest period a capture took from its driver, held back from the ring
// until the driver's next switch: a driver that counts the periods lost says
// by then whether the half the period was read from was written over while
// it was read (its audio thread was held up past two periods), and such a
// period must reach the analysis as a loss in its place, never as audio. The
// driver's thread alone uses it while the driver runs.

#include <cstdint>
#include <vector>

#include "analyzer/Source/CaptureRing.h"
#include "platform/clock/Clock.h"

class HeldPeriod {
 public:
  // Before the driver starts: room for periods of `frames`, and nothing held.
  void Prepare(std::int32_t frames);
  // Copies a period (a missing channel as silence), which `lostBefore` frames
  // lost come before, the rate it came at (0: the one before) and when it came.
  void Hold(const std::int32_t* left, const std::int32_t* right, std::int64_t lostBefore, std::uint32_t rate,
            platform::Ticks time);
  // Writes the period held into `ring`; when it came, or 0 when none was held
  // or the ring dropped it. Nothing is held after.
  platform::Ticks MoveTo(CaptureRing& ring);
  // Lets the period held go: the frames it and the loss in front of it stand
  // for, 0 when none was held.
  std::int64_t Drop();

 private:
  std::vector<std::int32_t> left_;
  std::vector<std::int32_t> right_;
  bool held_ = false;
  std::int64_t lostBefore_ = 0;
  std::uint32_t rate_ = 0;
  platform::Ticks time_ = 0;
};
