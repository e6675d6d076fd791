// The layer's behaviour without a daemon: the requests that reach it report
// the daemon as not running. With a daemon the layer is exercised by the
// two-host tests, which run one per network namespace.

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstdlib>
#include <string>

#include "platform/dnssd/DaemonPresence.h"
#include "platform/dnssd/DnsSd.h"

namespace {

// Empty replies: the requests below are expected to fail on the call itself, so only the returned
// error matters.
void DNSSD_API IgnoreBrowse(DNSServiceRef, DNSServiceFlags, uint32_t, DNSServiceErrorType, const char*, const char*,
                            const char*, void*) {}
void DNSSD_API IgnoreResolve(DNSServiceRef, DNSServiceFlags, uint32_t, DNSServiceErrorType, const char*, const char*,
                             uint16_t, uint16_t, const unsigned char*, void*) {}
void DNSSD_API IgnoreRegister(DNSServiceRef, DNSServiceFlags, DNSServiceErrorType, const char*, const char*,
                              const char*, void*) {}
// A real function is needed even here, since DNSServiceGetAddrInfo refuses a null reply with
// kDNSServiceErr_BadParam before it tries the daemon.
void IgnoreAddress(DNSServiceRef, DNSServiceFlags, uint32_t, DNSServiceErrorType, const char*, const sockaddr*,
                   uint32_t, void*) {}

// Points the system bus at a socket that does not exist, so the tests give the same result on a
// machine where a daemon is running.
class WithoutDaemon : public ::testing::Test {
 protected:
  void SetUp() override { setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tessaro-no-bus", 1); }
};

TEST_F(WithoutDaemon, EveryRequestSaysTheServiceIsNotRunning) {
  EXPECT_FALSE(platform::dnssd::DaemonPresent());
  EXPECT_EQ(platform::dnssd::LocalHostName(), "");
  DNSServiceRef ref = nullptr;
  // The dns_sd name is a macro for platform::dnssd::Browse. The library's kDNSServiceErr_Unknown
  // is turned into this error only after DaemonPresent has also returned false.
  EXPECT_EQ(kDNSServiceErr_ServiceNotRunning,
            DNSServiceBrowse(&ref, 0, 0, "_http._tcp", nullptr, IgnoreBrowse, nullptr));
  EXPECT_EQ(kDNSServiceErr_ServiceNotRunning,
            DNSServiceResolve(&ref, 0, 0, "name", "_http._tcp", "local.", IgnoreResolve, nullptr));
  EXPECT_EQ(kDNSServiceErr_ServiceNotRunning, DNSServiceRegister(&ref, 0, 0, "name", "_http._tcp", nullptr, nullptr,
                                                                 htons(1280), 0, nullptr, IgnoreRegister, nullptr));
  // This lookup is the layer's own function, not a macro, but its record query goes through the
  // same error mapping.
  EXPECT_EQ(kDNSServiceErr_ServiceNotRunning,
            DNSServiceGetAddrInfo(&ref, 0, 0, kDNSServiceProtocol_IPv4, "host.local.", IgnoreAddress, nullptr));
}

// Both calls are refused before the library is reached, so no fixture is needed. The null host
// name is checked ahead of the protocol.
TEST(AddressLookup, OffersIPv4Only) {
  DNSServiceRef ref = nullptr;
  EXPECT_EQ(kDNSServiceErr_Unsupported, DNSServiceGetAddrInfo(&ref, 0, 0, 0x02, "host.local.", IgnoreAddress, nullptr));
  EXPECT_EQ(kDNSServiceErr_BadParam,
            DNSServiceGetAddrInfo(&ref, 0, 0, kDNSServiceProtocol_IPv4, nullptr, IgnoreAddress, nullptr));
}

// Through the macro this calls RefDeallocate, which returns on null before it touches the adapter
// table or the library.
TEST(Deallocation, OfNoReferenceDoesNothing) { DNSServiceRefDeallocate(nullptr); }

}  // namespace
