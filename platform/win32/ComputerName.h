#pragma once
// The computer's name as the network knows it.

#include <string>
#include <vector>

#include "platform/base/WindowsTypes.h"

enum COMPUTER_NAME_FORMAT {
  ComputerNameNetBIOS,
  ComputerNameDnsHostname,
  ComputerNameDnsDomain,
  ComputerNameDnsFullyQualified,
};

// The host name (ComputerNameDnsHostname, the host's name up to its first
// "."), its domain (ComputerNameDnsDomain, empty without one) or both joined
// (ComputerNameDnsFullyQualified); other formats give the host name too. On
// success *size is the text's length without its terminator; when the buffer
// is too small, FALSE with ERROR_MORE_DATA and *size the length needed,
// terminator included.
BOOL GetComputerNameExA(COMPUTER_NAME_FORMAT format, PSTR buffer, DWORD* size);

// Every address of the computer's network interfaces that are up, written out
// as inet_ntop writes them: IPv4 dotted, IPv6 in its shortest form without
// brackets or zone. Loopback included.
std::vector<std::string> ComputerAddresses();
