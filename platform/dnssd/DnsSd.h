#pragma once
// The dns_sd client calls as the web server service makes them, over Avahi's
// compatibility library, which talks to avahi-daemon over the system D-Bus
// (DBUS_SYSTEM_BUS_ADDRESS names another bus).
//
// What the library lacks is declared here: the IPv4 address lookup
// DNSServiceGetAddrInfo (built on the library's own record query, an A record
// of class IN), its reply type and protocol constant, and the error
// kDNSServiceErr_ServiceNotRunning. The library answers every request without
// a daemon with kDNSServiceErr_Unknown; the requests below that reach the
// daemon report kDNSServiceErr_ServiceNotRunning instead, after that one
// attempt, when there is no system bus or the daemon's name on it has no
// owner. That check stands in for the daemon's service state and registry
// port of the original platform: the bus is the only way to the daemon.
//
// The library's memory comes zeroed from the layer: a record query's reference
// leaves another request's reply unset, which the library calls when the
// daemon leaves.
//
// The requests are redirected to the layer by name, so calling code reads as
// plain dns_sd; DNSServiceRefDeallocate is among them, as it also frees what
// an address lookup holds.

#include <dns_sd.h>
#include <sys/socket.h>

#include <cstdint>

inline constexpr DNSServiceErrorType kDNSServiceErr_ServiceNotRunning = -65563;

using DNSServiceProtocol = std::uint32_t;
inline constexpr DNSServiceProtocol kDNSServiceProtocol_IPv4 = 0x01;

// `address` is a sockaddr_in for kDNSServiceProtocol_IPv4.
using DNSServiceGetAddrInfoReply = void (*)(DNSServiceRef sdRef, DNSServiceFlags flags, std::uint32_t interfaceIndex,
                                            DNSServiceErrorType errorCode, const char* hostname,
                                            const struct sockaddr* address, std::uint32_t ttl, void* context);

// Only kDNSServiceProtocol_IPv4 is offered (kDNSServiceErr_Unsupported else).
DNSServiceErrorType DNSServiceGetAddrInfo(DNSServiceRef* sdRef, DNSServiceFlags flags, std::uint32_t interfaceIndex,
                                          DNSServiceProtocol protocol, const char* hostname,
                                          DNSServiceGetAddrInfoReply callBack, void* context);

namespace platform::dnssd {

DNSServiceErrorType Browse(DNSServiceRef* sdRef, DNSServiceFlags flags, std::uint32_t interfaceIndex,
                           const char* regtype, const char* domain, DNSServiceBrowseReply callBack, void* context);
DNSServiceErrorType Resolve(DNSServiceRef* sdRef, DNSServiceFlags flags, std::uint32_t interfaceIndex,
                            const char* name, const char* regtype, const char* domain,
                            DNSServiceResolveReply callBack, void* context);
DNSServiceErrorType Register(DNSServiceRef* sdRef, DNSServiceFlags flags, std::uint32_t interfaceIndex,
                             const char* name, const char* regtype, const char* domain, const char* host,
                             std::uint16_t port, std::uint16_t txtLen, const void* txtRecord,
                             DNSServiceRegisterReply callBack, void* context);
void RefDeallocate(DNSServiceRef sdRef);

}  // namespace platform::dnssd

#ifndef PLATFORM_DNSSD_IMPLEMENTATION
#define DNSServiceBrowse platform::dnssd::Browse
#define DNSServiceResolve platform::dnssd::Resolve
#define DNSServiceRegister platform::dnssd::Register
#define DNSServiceRefDeallocate platform::dnssd::RefDeallocate
#endif
