#pragma once
// The values every interface's engine takes, so a tool refuses the others by
// name before any audio runs rather than hearing later that "the engine
// refused the properties".

#include <string>

namespace tools {

// Empty when the engine takes `rate` (Hz); else what it takes instead.
std::string WhyRateRefused(long long rate);

// Empty when the engine takes periods of `frames`; else what it takes instead.
std::string WhyFramesRefused(long long frames);

// Empty when the engine takes `channels` channels each way; else what it takes instead.
std::string WhyChannelsRefused(long long channels);

}  // namespace tools
