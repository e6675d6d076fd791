#include "platform/httpapi/MinimumRate.h"

#include <cstdlib>

#include "platform/base/Decimal.h"

namespace platform::httpapi {

namespace {

constexpr std::chrono::milliseconds kPaceGrace{10000};
constexpr long kLongestPaceGraceMilliseconds = 600000;

}  // namespace

std::chrono::milliseconds PaceGrace() {
  static const std::chrono::milliseconds grace = [] {
    const char* text = std::getenv(kHttpPaceGraceVariable);
    if (text == nullptr) return kPaceGrace;
    const auto milliseconds = platform::ParseDecimal<long>(text);
    if (!milliseconds || *milliseconds < 1 || *milliseconds > kLongestPaceGraceMilliseconds) return kPaceGrace;
    return std::chrono::milliseconds(*milliseconds);
  }();
  return grace;
}

}  // namespace platform::httpapi
