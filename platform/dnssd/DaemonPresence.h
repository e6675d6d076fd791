#pragma once

#include <string>

namespace platform::dnssd {

// Whether the mDNS daemon can be asked at all: the system bus answers and the
// daemon's name there has an owner. The library itself cannot tell a missing
// daemon from any other failure.
bool DaemonPresent();

// The name the daemon announces this computer by on the link (say
// "studio.local", in lower case, without a final dot): its host name unless it
// was configured otherwise or renamed after a clash. Empty without a daemon.
std::string LocalHostName();

}  // namespace platform::dnssd
