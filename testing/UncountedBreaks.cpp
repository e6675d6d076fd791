#include "testing/UncountedBreaks.h"

#include <algorithm>
#include <cmath>
#include <deque>

namespace tessaro_testing {
namespace {

// Longer than a late wake and the catch-up after it last on a loaded machine.
constexpr double kSettleSeconds = 0.5;
// A call is judged by this many calls at least (the last few of a take are not).
constexpr std::size_t kFewestCallsToJudgeBy = 8;
// How far from a break a place the calls show periods missing may stand: a
// timer-paced program at a short period is called up to a period late several
// calls in a row, so the calls before a loss may lag as far as those after it.
constexpr std::size_t kPlaceCalls = 3;
// A period the program was called for, but counted lost (written while it
// was read, or played late), breaks the recording at most where it begins and
// where it ends.
constexpr std::uint64_t kBreaksOfAPeriodHandedOver = 2;

// Each call's lag behind the clock, in periods, from the first call on: the
// least of the calls from it to `settle` calls later.
std::vector<double> SettledLag(const std::vector<std::int64_t>& callNs, double periodNs, std::size_t settle) {
  const auto lag = [&](std::size_t call) { return double(callNs[call] - callNs.front()) / periodNs - double(call); };
  std::vector<double> settled(callNs.size());
  // The calls of the window that may yet hold its least lag, later ones at the
  // front with lesser lags: a later call with no lesser lag leaves the window first.
  std::deque<std::size_t> least;
  for (std::size_t call = callNs.size(); call-- > 0;) {
    while (!least.empty() && lag(least.back()) >= lag(call)) least.pop_back();
    least.push_back(call);
    while (least.front() > call + settle) least.pop_front();
    settled[call] = lag(least.front());
  }
  return settled;
}

bool NearAMissingPeriod(std::size_t call, const std::vector<MissingPeriods>& missing) {
  return std::any_of(missing.begin(), missing.end(), [call](const MissingPeriods& place) {
    return place.call <= call + kPlaceCalls && call <= place.call + kPlaceCalls;
  });
}

}  // namespace

std::vector<MissingPeriods> PeriodsMissingFromTheCalls(const PeriodTimeline& timeline) {
  std::vector<MissingPeriods> missing;
  if (timeline.callNs.empty() || timeline.frames == 0 || timeline.rate == 0) return missing;
  const double periodSeconds = double(timeline.frames) / timeline.rate;
  const auto settle = std::max<std::size_t>(1, std::size_t(kSettleSeconds / periodSeconds));
  const std::vector<double> settled = SettledLag(timeline.callNs, periodSeconds * 1e9, settle);
  // The lag of calls on time, which moves by whole periods only: a stretch of
  // calls each later than half a period is a period missing, not late calls.
  double onTime = settled.front();
  // The last calls have too few after them to tell late from behind.
  const std::size_t judged = settled.size() - std::min(settled.size(), kFewestCallsToJudgeBy);
  for (std::size_t call = 1; call < judged; ++call) {
    const long step = std::lround(settled[call] - onTime);
    onTime += double(step);
    if (step > 0) missing.push_back({call, std::uint64_t(step)});
  }
  return missing;
}

std::size_t UncountedBreaks(const std::vector<std::size_t>& starts, const PeriodTimeline& timeline, std::uint64_t lost,
                            std::size_t roundTrip) {
  const std::uint64_t breaksOfALoss = roundTrip > 0 ? 2 : 1;
  if (timeline.callNs.empty() || timeline.frames == 0) {
    return starts.size() - std::size_t(std::min<std::uint64_t>(starts.size(), lost * breaksOfALoss));
  }
  const std::vector<MissingPeriods> missing = PeriodsMissingFromTheCalls(timeline);
  std::uint64_t missingPeriods = 0;
  for (const MissingPeriods& place : missing) missingPeriods += place.periods;
  const auto atAPlace = std::uint64_t(std::count_if(starts.begin(), starts.end(), [&](std::size_t frame) {
    const std::size_t recorded = frame / timeline.frames;
    const std::size_t played = (frame - std::min(frame, roundTrip)) / timeline.frames;
    return NearAMissingPeriod(recorded, missing) || NearAMissingPeriod(played, missing);
  }));
  // The periods counted lost stand first where the calls miss them; those
  // counted beyond were handed over, and may explain a break anywhere.
  const std::uint64_t countedAtPlaces = std::min(lost, missingPeriods);
  const std::uint64_t explainedAtPlaces = std::min(atAPlace, countedAtPlaces * breaksOfALoss);
  const std::uint64_t explainedElsewhere =
      std::min<std::uint64_t>(starts.size() - explainedAtPlaces, (lost - countedAtPlaces) * kBreaksOfAPeriodHandedOver);
  return starts.size() - std::size_t(explainedAtPlaces + explainedElsewhere);
}

}  // namespace tessaro_testing
