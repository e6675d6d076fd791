#pragma once
// The value at or below which `fraction` of the figures lie (0 for none).

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace bench_support {

inline double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(values.size()))) - 1;
  return values[std::min(index, values.size() - 1)];
}

}  // namespace bench_support
