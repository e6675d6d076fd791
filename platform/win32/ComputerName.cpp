/*
 * Answers name queries from the Linux host name and lists the addresses of the running interfaces.
 * GetComputerNameExA has NamePart cut the wanted piece out of what FullName reads, then copies it
 * or reports the size needed. ComputerAddresses stands apart and shares no state with them.
 */
#include "platform/win32/ComputerName.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

#include "platform/win32/Errors.h"

namespace {

std::string FullName() {
  char name[HOST_NAME_MAX + 1] = {};
  // One byte is held back from gethostname, so the zeroed array stays terminated even when the
  // name fills it.
  if (::gethostname(name, sizeof(name) - 1) != 0) return {};
  return name;
}

std::string NamePart(COMPUTER_NAME_FORMAT format) {
  const std::string full = FullName();
  const size_t dot = full.find('.');
  switch (format) {
    case ComputerNameDnsFullyQualified:
      return full;
    case ComputerNameDnsDomain:
      return dot == std::string::npos ? std::string() : full.substr(dot + 1);
    default:
      // Without a dot, `dot` is npos and substr gives the whole name; "web.lab.net" gives "web"
      // here and "lab.net" as its domain.
      return full.substr(0, dot);
  }
}

}  // namespace

BOOL GetComputerNameExA(COMPUTER_NAME_FORMAT format, PSTR buffer, DWORD* size) {
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string name = NamePart(format);
  // An empty domain still needs one byte, for its terminator.
  if (!buffer || *size < name.size() + 1) {
    *size = static_cast<DWORD>(name.size() + 1);
    SetLastError(ERROR_MORE_DATA);
    return FALSE;
  }
  std::memcpy(buffer, name.c_str(), name.size() + 1);
  *size = static_cast<DWORD>(name.size());
  return TRUE;
}

std::vector<std::string> ComputerAddresses() {
  std::vector<std::string> addresses;
  ifaddrs* interfaces = nullptr;
  if (::getifaddrs(&interfaces) != 0) return addresses;
  for (const ifaddrs* entry = interfaces; entry; entry = entry->ifa_next) {
    // getifaddrs may list an interface with a null address, so that is tested before the family is
    // read.
    if (!entry->ifa_addr || !(entry->ifa_flags & IFF_UP)) continue;
    char text[INET6_ADDRSTRLEN] = {};
    const int family = entry->ifa_addr->sa_family;
    const void* address = nullptr;
    if (family == AF_INET) address = &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr;
    if (family == AF_INET6) address = &reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr;
    if (address && ::inet_ntop(family, address, text, sizeof text)) addresses.emplace_back(text);
  }
  ::freeifaddrs(interfaces);
  return addresses;
}
