/*
 * Translates frame rates between text and the driver's integers through two fixed tables, which
 * must agree on the times-1001 values.
 */
#include "AVBAudioService/SmpteFormat.h"

SmpteFrameRates FrameRatesOfText(const std::string& rateText, bool drop) {
  if (rateText == "23.976") {
    return {2400, 24000};
  }
  if (rateText == "24") {
    return {2400, 24024};
  }
  if (rateText == "25") {
    return {2500, 25025};
  }
  if (rateText == "29.97") {
    // Drop-frame changes only the times-100 value; 30000 stays the same for both.
    return {drop ? 2997 : 3000, 30000};
  }
  if (rateText == "30") {
    return {drop ? 2997 : 3000, 30030};
  }
  return {3000, 30030};
}

std::string FormatTextOfFrameRate(std::int32_t times1001, bool drop) {
  const char* dropText = drop ? ":drop" : ":nondrop";
  switch (times1001) {
    // For 23.976, 24 and 25 the drop flag is ignored.
    case 24000: return "23.976:nondrop";
    case 24024: return "24:nondrop";
    case 25025: return "25:nondrop";
    case 30000: return std::string("29.97") + dropText;
    case 30030: return std::string("30") + dropText;
    default: return "30:nondrop";
  }
}
