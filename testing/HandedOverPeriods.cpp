#include "testing/HandedOverPeriods.h"

#include <algorithm>
#include <cmath>

namespace tessaro_testing {

std::size_t SilentPeriods(const std::vector<std::int32_t>& samples, std::size_t frames, std::size_t from) {
  if (frames == 0) return 0;
  std::size_t silent = 0;
  for (std::size_t start = (from + frames - 1) / frames * frames; start + frames <= samples.size(); start += frames) {
    const auto period = samples.begin() + std::ptrdiff_t(start);
    silent += std::all_of(period, period + std::ptrdiff_t(frames), [](std::int32_t sample) { return sample == 0; });
  }
  return silent;
}

std::size_t RepeatedPeriods(const std::vector<std::int32_t>& samples, std::size_t frames, double amplitude,
                            std::size_t from) {
  if (frames == 0) return 0;
  const double allowed = 1e-3 * amplitude;
  const auto near = [allowed](double a, double b) { return std::abs(a - b) <= allowed; };
  const auto again = [&](std::size_t n) {
    for (std::size_t back : {frames, 2 * frames}) {
      if (n >= from + back && near(samples[n], samples[n - back])) return true;
    }
    return false;
  };
  // Each run of samples equal to those a period or two before holds as many
  // whole periods handed over again; a sine matches its past at a sample now
  // and then, never a period long.
  std::size_t repeated = 0, run = 0;
  bool sounding = false;
  for (std::size_t n = from; n <= samples.size(); ++n) {
    if (n < samples.size() && again(n)) {
      ++run;
      sounding = sounding || !near(samples[n], 0);
      continue;
    }
    if (sounding) repeated += run / frames;
    run = 0;
    sounding = false;
  }
  return repeated;
}

std::size_t PeriodsFasterThanTheClock(const std::vector<std::int64_t>& callNs, double periodSeconds,
                                      double slackPeriods) {
  std::size_t faster = 0;
  double granted = slackPeriods;
  for (std::size_t i = 1; i < callNs.size(); ++i) {
    granted = std::min(slackPeriods, granted + double(callNs[i] - callNs[i - 1]) * 1e-9 / periodSeconds) - 1;
    if (granted < 0) {
      ++faster;
      granted += 1;  // a call the clock did not give takes nothing of it
    }
  }
  return faster;
}

}  // namespace tessaro_testing
