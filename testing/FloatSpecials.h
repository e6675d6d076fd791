#pragma once
// The float values beyond the finite numbers, which many tests feed what they test.

#include <limits>

namespace tessaro_testing {

inline constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
inline constexpr float kInfinity = std::numeric_limits<float>::infinity();

}  // namespace tessaro_testing
