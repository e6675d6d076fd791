#pragma once
// The records the settings service hands to the kernel driver through its
// 'KERN' client, and the events of a client's callback.

#include <cstdint>

#include "DriverCommon/Client/ClientCallbacks.h"
#include "WDM/public/ClientRecords.h"
#include "WDM/public/ControlRecords.h"

inline constexpr int kChannelNameSize = static_cast<int>(kChannelNameLength);
