#pragma once
// The records the settings service hands to the kernel driver through its
// 'KERN' client, and the events of a client's callback.

#include <cstdint>

#include "DriverCommon/ClientCallbacks.h"
#include "WDM/ClientRecords.h"

inline constexpr int kChannelNameSize = static_cast<int>(kChannelNameLength);

enum : std::uint32_t {
  kClientEventSmpteFormatChanged = 4,
};
