#pragma once
// Where a USB engine joins its stream: the output byte in the staging pass
// that plays a safety offset from now, the input byte at which the period that
// ended a safety offset ago begins, and the engine's frame count now. Both
// positions are computed signed and wrapped into their ring, so a pass start
// already behind `now` still lands inside.

#include <optional>

#include "WDM/USBIOStream.h"

struct USBSyncShape {
  LONGLONG frequency;  // counter ticks per second
  LONGLONG rate;
  ULONG channels;
  ULONG framesPerPeriod;
  LONG inputSafetyFrames;
  LONG outputSafetyFrames;
  ULONG inputRingBytes;
};

struct USBSyncPoint {
  LONGLONG engineFrames;
  ULONG outputPosition;
  ULONG inputPosition;
  // False when a position falls between two frames: the engine cannot start there.
  bool aligned;
};

// Nothing until the stream has published an output pass and input ring time,
// and a period has come into the input ring past its safety offset: a period
// joined sooner would begin before the ring's first byte.
std::optional<USBSyncPoint> PlaceSyncPoint(const USBOutputTiming& timing, LONGLONG inputStart, LONGLONG now,
                                           const USBSyncShape& shape);

// A stream the engine has run periods on keeps their grid when the engine
// takes it up again: `point` (placed now) moves on to the grid's first period
// not yet begun, `nextPeriodFrames` being the engine frame count its next
// period would have begun at, and both positions with it. The periods of the
// grid gone by meanwhile are lost; how many, unless the point lies more than
// a period before the grid's next period (the stream is not the one the grid
// was taken from), when the point stays as it is and none.
std::optional<ULONG> MoveOntoPeriodGrid(USBSyncPoint& point, LONGLONG nextPeriodFrames, ULONG bytesUsed,
                                        const USBSyncShape& shape);

// A timer-paced engine runs the periods of its grid gone by whose input the
// ring holds, whole, from its start: `point`, on the grid, moves back over up
// to `periods` of them, both positions with it. Their output is late; their
// input would otherwise be lost. Returns how many periods it moved back.
ULONG MoveBackOverWholeInput(USBSyncPoint& point, ULONG periods, ULONG bytesUsed, const USBSyncShape& shape);
