#pragma once
// Writes one value into an interface's datastore, as a host program changes
// a setting (the low-latency driver its sample rate, a tool the rate it runs
// an engine at): a single HTTP proxy packet carrying POST <path> with the
// datastore password and the field "json" = {"value": "<text>"}, sent through
// the client as device command 128. The answer is not awaited: it comes back
// tagged 'ASIO', which names no client (the driver routes answers by the stamp
// it puts in place of the sending client's own type), so the driver drops it.

#include <cstdint>
#include <string>
#include <string_view>

#include "DriverCommon/Client/NetIOServiceClient.h"
#include "WDM/public/ClientRecords.h"

namespace HTTPProxy {

inline constexpr std::uint32_t kDatastorePostRouteTag = FourCharCode("ASIO");

// True when the driver took the command; false when the message would not fit
// one packet or the command failed.
bool PostDatastoreValue(NetIOServiceClient& client, std::string_view path, std::string_view text);

// Where an interface keeps the sample rate its clock runs at: "/datastore/avb/<uid>/cfg/0/current_sampling_rate".
std::string SamplingRatePath(std::string_view uid);

}  // namespace HTTPProxy
