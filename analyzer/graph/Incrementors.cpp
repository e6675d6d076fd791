/*
 * Steps a value to the whole number above or below it.
 */
#include "analyzer/graph/Incrementors.h"

#include <cmath>

float WholeNumberIncrementor::Increment(float value) {
  const double up = std::ceil(static_cast<double>(value));
  // A value already whole equals its ceiling and moves by 1: 2.3 gives 3, 3 gives 4.
  return static_cast<float>(up != value ? up : value + 1.0);
}

float WholeNumberIncrementor::Decrement(float value) {
  const double down = std::floor(static_cast<double>(value));
  return static_cast<float>(down != value ? down : value - 1.0);
}
