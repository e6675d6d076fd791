#include "testing/HandedOverPeriods.h"

#include <algorithm>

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
