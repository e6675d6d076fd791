/*
 * Turns counter times into byte positions in the output and input rings, then shifts them by whole
 * periods. PlaceSyncPoint makes the point, MoveOntoPeriodGrid moves it forward onto an earlier
 * period grid, and MoveBackOverWholeInput steps it back over periods gone by. Each shift moves the
 * frame count and both positions by the same number of frames, at three bytes a sample.
 */
#include "WDM/USBSyncPoint.h"

#include <algorithm>

namespace {

// Wraps a signed byte position into [0, size).
ULONG Wrapped(LONGLONG position, ULONG size) {
  // The remainder keeps the sign: -10 in a ring of 96 stays -10, then becomes 86. The size must
  // not be zero.
  position %= LONGLONG(size);
  return ULONG(position < 0 ? position + size : position);
}

}  // namespace

std::optional<USBSyncPoint> PlaceSyncPoint(const USBOutputTiming& timing, LONGLONG inputStart, LONGLONG now,
                                           const USBSyncShape& shape) {
  if (timing.passStartTime == 0 || inputStart == 0 || timing.bytesUsed == 0) return std::nullopt;
  // At 48000 frames and 10000000 ticks a second, 100000 ticks give 480 frames. With periods of 128
  // and a safety offset of 32, the input period begins at frame 320.
  const LONGLONG arrived = shape.rate * (now - inputStart) / shape.frequency;
  if (arrived < LONGLONG(shape.framesPerPeriod) + shape.inputSafetyFrames) return std::nullopt;
  const LONGLONG frameBytes = 3 * LONGLONG(shape.channels);
  // Output: the frame playing now lies n frames before the next pass.
  const LONGLONG n = shape.rate * (timing.passStartTime - now) / shape.frequency;
  USBSyncPoint point{};
  point.engineFrames = timing.totalFramesAtPassStart - n;
  const LONGLONG output = LONGLONG(timing.bytesUsed) - frameBytes * n + frameBytes * shape.outputSafetyFrames;
  point.outputPosition = Wrapped(output, timing.bytesUsed);
  // Input: the period that ended a safety offset ago.
  const LONGLONG input = frameBytes * (arrived - shape.framesPerPeriod) - frameBytes * shape.inputSafetyFrames;
  point.inputPosition = Wrapped(input, shape.inputRingBytes);
  point.aligned = point.outputPosition % frameBytes == 0 && point.inputPosition % frameBytes == 0;
  return point;
}

std::optional<ULONG> MoveOntoPeriodGrid(USBSyncPoint& point, LONGLONG nextPeriodFrames, ULONG bytesUsed,
                                        const USBSyncShape& shape) {
  const LONGLONG period = shape.framesPerPeriod;
  const LONGLONG goneBy = point.engineFrames - nextPeriodFrames;
  if (goneBy < -period || bytesUsed == 0) return std::nullopt;
  // Rounds up to a period not yet begun: 300 frames gone by with periods of 128 give 3 periods and
  // a shift of 84 frames.
  const LONGLONG periods = goneBy > 0 ? (goneBy + period - 1) / period : 0;
  const LONGLONG shift = nextPeriodFrames + periods * period - point.engineFrames;
  const LONGLONG shiftBytes = 3 * LONGLONG(shape.channels) * shift;
  point.engineFrames += shift;
  point.outputPosition = Wrapped(LONGLONG(point.outputPosition) + shiftBytes, bytesUsed);
  point.inputPosition = Wrapped(LONGLONG(point.inputPosition) + shiftBytes, shape.inputRingBytes);
  return ULONG(periods);
}

ULONG MoveBackOverWholeInput(USBSyncPoint& point, ULONG periods, ULONG bytesUsed, const USBSyncShape& shape) {
  const LONGLONG periodBytes = 3 * LONGLONG(shape.channels) * shape.framesPerPeriod;
  if (periodBytes == 0 || bytesUsed == 0) return 0;
  // The input before the point's, back to the ring's start, came since the ring began afresh or last wrapped.
  const ULONG back = ULONG(std::min<LONGLONG>(periods, point.inputPosition / periodBytes));
  const LONGLONG shiftBytes = LONGLONG(back) * periodBytes;
  point.engineFrames -= LONGLONG(back) * shape.framesPerPeriod;
  point.outputPosition = Wrapped(LONGLONG(point.outputPosition) - shiftBytes, bytesUsed);
  point.inputPosition = ULONG(LONGLONG(point.inputPosition) - shiftBytes);
  return back;
}
