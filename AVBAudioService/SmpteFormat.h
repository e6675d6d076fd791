#pragma once
// Time-code formats as the interface's datastore writes them ("29.97:drop",
// "25") and as the driver's time-code reader takes them (frame rate times 100
// and times 1001, drop-frame flag).

#include <cstdint>
#include <string>

struct SmpteFrameRates {
  std::int32_t times100;
  std::int32_t times1001;
};

// Unknown rate texts read as 30 frames per second.
SmpteFrameRates FrameRatesOfText(const std::string& rateText, bool drop);

// The datastore text of what the reader detected; unknown rates read as
// "30:nondrop".
std::string FormatTextOfFrameRate(std::int32_t times1001, bool drop);
