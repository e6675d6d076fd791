#pragma once
// A time that tests set for a program through its environment, in whole
// milliseconds, read once where it is used.

#include <chrono>
#include <cstdlib>

#include "platform/base/Decimal.h"

namespace platform {

// The milliseconds (1 to `longest`) that `variable` holds, else `otherwise`.
inline std::chrono::milliseconds MillisecondsSetting(const char* variable, std::chrono::milliseconds otherwise,
                                                     long longest) {
  const char* text = std::getenv(variable);
  if (text == nullptr) return otherwise;
  const auto milliseconds = ParseDecimal<long>(text);
  if (!milliseconds || *milliseconds < 1 || *milliseconds > longest) return otherwise;
  return std::chrono::milliseconds(*milliseconds);
}

}  // namespace platform
