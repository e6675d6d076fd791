#pragma once
// Where the PCI Express device stands against the engine's input position, as
// the time stamps it writes into each input frame tell. The device stamps
// frame n of its run with its clock's time at that frame, so the engine knows
// the stamp each frame past its input position is to carry: a ring frame
// holding about that stamp was written in the pass the engine reads, one
// holding a pass's time less (or 0) not yet, one holding a pass's time more
// or later was written again since. The device writes its frames in order, so
// whether it has reached one frame tells where it is.

#include <cstdint>

#include "platform/kernel/KernelTypes.h"

class InputRingStamps {
 public:
  // The input position lies `framesSinceAnchor` frames (negative: before)
  // past the frame stamped `anchorStamp`, in a ring of `ringFrames` at `rate`.
  void Anchor(std::uint32_t anchorStamp, LONGLONG framesSinceAnchor, ULONG rate, ULONG ringFrames);
  // The input position moved on by `frames`.
  void Advance(ULONG frames);
  // The stamp the frame `ahead` frames past the input position is to carry.
  std::uint32_t ExpectedStamp(LONGLONG ahead) const;
  // Whether `stamp`, read from the ring frame `ahead` frames past the input
  // position, shows that the device has written that frame (or written it
  // again since, in a later pass).
  bool Reached(std::uint32_t stamp, LONGLONG ahead) const;

 private:
  std::uint32_t fAnchorStamp = 0;
  LONGLONG fFramesSinceAnchor = 0;
  LONGLONG fRate = 1;
  std::int32_t fHalfPassNs = 0;
};
