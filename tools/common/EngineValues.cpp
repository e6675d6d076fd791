/*
 * Checks a rate, a period and a channel count against fixed limits, each giving an empty string
 * for a value that passes and a sentence for one that does not.
 */
#include "tools/common/EngineValues.h"

#include <algorithm>
#include <array>

namespace tools {
namespace {

// The driver's own limits, repeated here only to be named in a refusal.
constexpr std::array<long long, 6> kRates{44100, 48000, 88200, 96000, 176400, 192000};
// The refusals below spell these limits out as text, so a change here needs the same change there.
constexpr long long kFewestFrames = 16;
constexpr long long kMostFrames = 4096;
constexpr long long kMostChannels = 128;

}  // namespace

std::string WhyRateRefused(long long rate) {
  if (std::find(kRates.begin(), kRates.end(), rate) != kRates.end()) return "";
  return "the interface takes 44100, 48000, 88200, 96000, 176400 or 192000 Hz, not " + std::to_string(rate);
}

std::string WhyFramesRefused(long long frames) {
  // Both ends are allowed; 510 lies between them but leaves 2 when divided by 4, so it is refused.
  if (frames >= kFewestFrames && frames <= kMostFrames && frames % 4 == 0) return "";
  return "a period takes 16 to 4096 frames in steps of 4, not " + std::to_string(frames);
}

std::string WhyChannelsRefused(long long channels) {
  if (channels >= 1 && channels <= kMostChannels) return "";
  return "the engine takes 1 to 128 channels each way, not " + std::to_string(channels);
}

}  // namespace tools
