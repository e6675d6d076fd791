/*
 * Works out the pace grace on the first call and keeps it in a function-local static, so changing
 * the variable later has no effect.
 */
#include "platform/httpapi/MinimumRate.h"

#include "platform/base/MillisecondsSetting.h"

namespace platform::httpapi {

namespace {

constexpr std::chrono::milliseconds kPaceGrace{10000};
constexpr long kLongestPaceGraceMilliseconds = 600000;

}  // namespace

std::chrono::milliseconds PaceGrace() {
  static const std::chrono::milliseconds grace =
      platform::MillisecondsSetting(kHttpPaceGraceVariable, kPaceGrace, kLongestPaceGraceMilliseconds);
  return grace;
}

}  // namespace platform::httpapi
