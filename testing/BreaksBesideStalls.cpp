/*
 * Matches each break with the stalls of the floor and words a line for those the stalls do not
 * cover. UnexplainedBreaks turns a break's frame into a callback call and the call into a window
 * of time; StalledWithin merges the stalls meeting that window, and their time is held against
 * what the gap needs. Nearest only serves the text of a break left unexplained. Times are in
 * nanoseconds on one clock until Ms converts them for printing.
 */
#include "testing/BreaksBesideStalls.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>

namespace tessaro_testing {
namespace {

// A stretch of the monotonic clock, in nanoseconds.
struct Span {
  std::int64_t from = 0, to = 0;
  // Both ends count, so spans that merely touch meet.
  bool Meets(const Span& other) const { return from <= other.to && other.from <= to; }
  std::int64_t DistanceTo(const Span& other) const {
    return Meets(other) ? 0 : std::max(other.from - to, from - other.to);
  }
};

Span Stall(const LateWake& wake) { return {wake.dueNs, wake.dueNs + wake.latenessNs}; }

// What the stalls meeting a window span together: their time, and how many
// stretches it falls in.
struct Stalled {
  std::int64_t time = 0;
  std::int64_t stretches = 0;
};
// A stall that meets the window counts in full, including any part outside it. Sorting by start
// lets one pass merge overlaps: 0-4, 2-6 and 9-10 add 4, 2 and 1, giving a time of 7 in 2
// stretches.
Stalled StalledWithin(const Span& window, const std::vector<LateWake>& wakes) {
  std::vector<Span> stalls;
  for (const LateWake& wake : wakes) {
    if (Stall(wake).Meets(window)) stalls.push_back(Stall(wake));
  }
  std::sort(stalls.begin(), stalls.end(), [](const Span& a, const Span& b) { return a.from < b.from; });
  Stalled stalled;
  std::int64_t reached = std::numeric_limits<std::int64_t>::min();
  for (const Span& stall : stalls) {
    if (stall.from > reached) ++stalled.stretches;
    // Only the part past `reached` is new; a stall lying wholly inside an earlier one adds
    // nothing.
    const std::int64_t from = std::max(stall.from, reached);
    if (stall.to > from) stalled.time += stall.to - from;
    reached = std::max(reached, stall.to);
  }
  return stalled;
}

// Null when there are no wakes; of equally near ones the first is kept. The result points into
// `wakes`.
const LateWake* Nearest(const Span& window, const std::vector<LateWake>& wakes) {
  const LateWake* nearest = nullptr;
  for (const LateWake& wake : wakes) {
    if (!nearest || Stall(wake).DistanceTo(window) < Stall(*nearest).DistanceTo(window)) nearest = &wake;
  }
  return nearest;
}

double Ms(std::int64_t ns) { return double(ns) / 1e6; }

}  // namespace

std::vector<std::string> UnexplainedBreaks(const std::vector<std::size_t>& starts, std::size_t toneStart,
                                           const PeriodTimeline& timeline, const FloorResult& floor, double restartMs) {
  const auto& calls = timeline.callNs;
  std::vector<std::string> unexplained;
  // Without stamps or a period length there is nothing to place a break by, and the divisions
  // below would be by zero.
  if (calls.empty() || timeline.frames == 0 || timeline.rate == 0) {
    for (std::size_t frame : starts) {
      unexplained.push_back("break at frame " + std::to_string(frame) + ": the program stamped no period");
    }
    return unexplained;
  }
  // 480 frames at 48000 a second give 10,000,000 ns, or 10 ms.
  const std::int64_t period = std::int64_t(timeline.frames) * 1000000000 / timeline.rate;
  // The calls before the first are laid a period apart.
  auto at = [&](std::int64_t call) { return call < 0 ? calls.front() + call * period : calls[std::size_t(call)]; };
  const std::int64_t interval = std::int64_t(floor.timing.wakeIntervalUs) * 1000;
  const auto restart = std::int64_t(restartMs * 1e6);
  const std::int64_t share = std::int64_t(StallAfterUs(floor.timing)) * 1000;
  const auto threads = std::int64_t(floor.timing.threads);
  for (std::size_t frame : starts) {
    const auto recorded = std::int64_t(frame / timeline.frames);
    // The call that wrote what is heard at this frame. With 480 frames a period and a tone start
    // of 960, frame 4800 was recorded in call 10 and played in call 8. The min keeps a frame
    // before the tone start from wrapping, giving call 0.
    const auto played = std::int64_t((frame - std::min(frame, toneStart)) / timeline.frames);
    // `at` has no stamp for such a call, so the break is reported without a window.
    if (recorded >= std::int64_t(calls.size())) {
      unexplained.push_back("break at frame " + std::to_string(frame) + ": past the " + std::to_string(calls.size()) +
                            " periods the program stamped");
      continue;
    }
    const Span window{at(played - 1) - period, at(recorded) + period};
    const std::int64_t gap = at(recorded) - at(recorded - 1);
    const Stalled stalled = StalledWithin(window, floor.stalls);
    // What the floor cannot see: up to a wake interval before each stretch,
    // and a stall short of the share it keeps on each thread it saw none of.
    const std::int64_t unseen =
        interval * stalled.stretches + share * std::max<std::int64_t>(0, threads - stalled.stretches);
    // With a gap of 25 ms, a period of 10, no restart, a wake interval of 1, a share of 2, two
    // threads and one stretch, 3 ms are unseen and 12 needed. Without a gap this falls to 0 or
    // below, hence the separate demand for some stalled time.
    const std::int64_t needed = gap - period - restart - unseen;
    if (stalled.time > 0 && stalled.time >= needed) continue;
    char line[320];
    int length = std::snprintf(
        line, sizeof line,
        "break at frame %zu, call %lld at %.1f ms into the run after a gap of %.1f ms: the floor was held %.1f ms "
        "between %.1f and %.1f ms, needed %.1f ms; ",
        frame, static_cast<long long>(recorded), Ms(at(recorded) - calls.front()), Ms(gap), Ms(stalled.time),
        Ms(window.from - calls.front()), Ms(window.to - calls.front()), Ms(std::max<std::int64_t>(needed, 1)));
    // snprintf returns the length it wanted, which may exceed the buffer, or a negative value on
    // failure; the clamp keeps to what the line holds.
    std::string text(line, std::size_t(std::clamp(length, 0, int(sizeof line) - 1)));
    if (const LateWake* nearest = Nearest(window, floor.stalls)) {
      length = std::snprintf(line, sizeof line, "the nearest stall of the floor was due at %.1f ms, %.1f ms late",
                             Ms(nearest->dueNs - calls.front()), Ms(nearest->latenessNs));
      text.append(line, std::size_t(std::clamp(length, 0, int(sizeof line) - 1)));
    } else {
      text += "the floor's threads never stalled in the whole run";
    }
    unexplained.push_back(text);
  }
  return unexplained;
}

}  // namespace tessaro_testing
