#pragma once
// Which breaks of a recorded sine the program did not count as lost. A period
// lost (its input never came, or the driver wrote its half again before the
// program's audio thread read it) is one the program is never called for: its
// calls, stamped on the monotonic clock (PeriodTimeline), stay a period behind
// the clock from there on, while calls that only came late are back at the
// clock's pace once they caught up. Where the calls fall behind is where the
// program may have counted periods lost; a break anywhere else (a period
// handed over twice, as silence, or written while it was read) is one no
// count of lost periods explains, and so is a break beyond the periods the
// program reported lost.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "testing/BreaksBesideStalls.h"

namespace tessaro_testing {

// Periods the calls show missing: `periods` of them before call `call`.
struct MissingPeriods {
  std::size_t call = 0;
  std::uint64_t periods = 0;
  bool operator==(const MissingPeriods&) const = default;
};

// Where the calls of `timeline` fall whole periods behind the clock. Each call
// is judged by the earliest of the calls in the half second from it on, which
// a late wake and the catch-up after it do not outlast: that lag behind the
// clock, in periods, stands half a period or more past the lag of calls on
// time where a period is missing (calls late by more than half a period a
// few times in a row may show it a little before its place; the last few
// calls of a take have too few after them to tell). The lag falls where a
// period was handed over twice; that is no loss.
std::vector<MissingPeriods> PeriodsMissingFromTheCalls(const PeriodTimeline& timeline);

// The breaks, of those starting at the frames `starts` of a recording (frame
// f came with call f / frames), that the `lost` periods the program reported
// do not explain. With the calls stamped, by place: the periods counted lost
// stand first where the calls show periods missing, each explaining a break
// within a few calls of that place; those counted beyond were handed over all
// the same (written while they were read, or played late), each explaining
// up to two breaks anywhere (where it begins and where it ends). Without the
// calls, by count. On a played-back road, whose tone comes back `roundTrip`
// frames after it was played (0 on a recorded road), a period missing breaks
// the recording twice: where its input is missing, and a round trip after the
// place its output should have been played.
std::size_t UncountedBreaks(const std::vector<std::size_t>& starts, const PeriodTimeline& timeline, std::uint64_t lost,
                            std::size_t roundTrip = 0);

}  // namespace tessaro_testing
