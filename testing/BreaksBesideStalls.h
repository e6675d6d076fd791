#pragma once
// Whether the machine explains each break in a recorded sine. A break may be
// the machine's doing only where the floor beside the run (RealTimeFloor) saw
// a thread of its own held up at that time, and for as long as the break
// needs. The program stamps each call of its audio callback on the same clock
// as the floor (PeriodTimes): recorded frame f came with call k = f / frames,
// at t(k), after the call before at t(k-1).
//
// A disturbance (SineBreaks::Disturbances) that starts at frame f is explained
// by the stalls of the floor, [due, due + lateness], that meet
// [t(k-1) - period, t(k) + period], when together they span the break's
// length: the gap t(k) - t(k-1) less the period it should have been, less
// what the floor cannot see (each stretch of stalls may have begun up to a
// wake interval before a floor thread was due, and each of the road's threads
// it saw no stretch for may have been held a little less than it keeps) and
// less what a restart the stall brought adds. A stall is a wake-up later than
// a share of what the road allows (StallAfterUs): a period passes the road's
// paced threads in turn, so stalls of different processors, each shorter than
// the road allows, add up, and one stall every floor thread saw counts once.
// A break with no gap (a stale or repeated period) needs only a stall near
// it. On a played-back road a period the program wrote too late breaks the
// recording a round trip later (the tone's start), so the stall may also lie
// as far before the break.

#include <cstdint>
#include <string>
#include <vector>

#include "testing/RealTimeFloor.h"

namespace tessaro_testing {

// When the program's periods came.
struct PeriodTimeline {
  std::vector<std::int64_t> callNs;  // each call's time on the monotonic clock, in call order
  std::uint32_t frames = 0;          // a period
  std::uint32_t rate = 0;
};

// A line for each disturbance starting at a frame of `starts` that the floor
// does not explain, with its time and the nearest late wake-up; none when it
// explains them all. `restartMs` is what a restart of the engine adds to a
// gap where the machine's stalls brought one.
std::vector<std::string> UnexplainedBreaks(const std::vector<std::size_t>& starts, std::size_t toneStart,
                                           const PeriodTimeline& timeline, const FloorResult& floor,
                                           double restartMs = 0);

}  // namespace tessaro_testing
