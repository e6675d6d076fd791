#pragma once

namespace platform::dnssd {

// Whether the mDNS daemon can be asked at all: the system bus answers and the
// daemon's name there has an owner. The library itself cannot tell a missing
// daemon from any other failure.
bool DaemonPresent();

}  // namespace platform::dnssd
