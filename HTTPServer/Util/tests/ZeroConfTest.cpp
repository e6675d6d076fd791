// The engine's answers handled as the library delivers them, with the
// library's requests answered by a fake.

#include <gtest/gtest.h>

#include <netinet/in.h>

#include <array>
#include <memory>
#include <cstring>
#include <string>
#include <vector>

#include "DriverCommon/WorkLoop/WorkItem.h"
#include "HTTPServer/Util/ZeroConf.h"
#include "HTTPServer/Util/tests/FakeDnsSd.h"

namespace {

using zeroconf_testing::FakeCalls;
using zeroconf_testing::ScopedFakeLibrary;

// Builds the wire form the library would deliver. Each value must fit in 255 bytes, as its length
// is passed in one byte.
std::vector<unsigned char> TxtBytes(const TxtItems& items) {
  TXTRecordRef record;
  // With no buffer given the library allocates its own, so the bytes are copied out before
  // TXTRecordDeallocate releases them.
  TXTRecordCreate(&record, 0, nullptr);
  for (const auto& [key, value] : items) {
    TXTRecordSetValue(&record, key.c_str(), static_cast<std::uint8_t>(value.size()), value.data());
  }
  const auto* bytes = static_cast<const unsigned char*>(TXTRecordGetBytesPtr(&record));
  std::vector<unsigned char> copy(bytes, bytes + TXTRecordGetLength(&record));
  TXTRecordDeallocate(&record);
  return copy;
}

class ZeroConfEngineTest : public ::testing::Test {
 protected:
  // A browse answer for `name` on `interfaceIndex`; returns its resolution.
  DNSServiceRef Browsed(const std::string& name, std::uint32_t interfaceIndex = 1) {
    ZeroConfEngine::BrowseCallback(nullptr, kDNSServiceFlagsAdd, interfaceIndex, 0, name.c_str(), "_http._tcp.",
                                   "local.", engine.get());
    // The engine asks for the resolution inside the callback, so the newest recorded reference
    // belongs to this instance.
    return fake->resolves.back();
  }
  void Gone(const std::string& name) {
    // Flags without kDNSServiceFlagsAdd mean that the instance has left.
    ZeroConfEngine::BrowseCallback(nullptr, 0, 1, 0, name.c_str(), "_http._tcp.", "local.", engine.get());
  }
  void Resolved(DNSServiceRef resolution, const std::string& host, std::uint16_t port, const TxtItems& txt = {}) {
    const std::vector<unsigned char> bytes = TxtBytes(txt);
    // The library delivers the port in network order, hence htons; tests then expect the plain
    // number from the engine.
    ZeroConfEngine::ResolveCallback(resolution, 0, 1, 0, "name._http._tcp.local.", host.c_str(), htons(port),
                                    static_cast<std::uint16_t>(bytes.size()), bytes.data(), engine.get());
  }
  void Located(DNSServiceRef lookup, std::array<std::uint8_t, 4> bytes, DNSServiceFlags flags = kDNSServiceFlagsAdd) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    std::memcpy(&address.sin_addr, bytes.data(), bytes.size());
    ZeroConfEngine::GetAddrInfoCallback(lookup, flags, 1, 0, "host", reinterpret_cast<const sockaddr*>(&address), 120,
                                        engine.get());
  }
  std::vector<ResolvedService> Services() {
    std::vector<ResolvedService> services;
    EXPECT_EQ(0, engine->GetResolvedServices(services));
    return services;
  }

  // The engine is declared last and so destroyed first, while the fake and the listener it uses
  // still exist. These tests never call Start, so callbacks run on the test thread and the fake
  // can be read without its lock.
  ScopedFakeLibrary fake;
  WorkItem listener;
  std::unique_ptr<ZeroConfEngine> engine = std::make_unique<ZeroConfEngine>(&listener, FakeCalls());
};

// A host and address as the library delivers them, then the same two as the engine should report
// them.
struct LocatedCase {
  std::string host;
  std::array<std::uint8_t, 4> address;
  std::string reportedHost;
  std::string reportedAddress;
};

TEST_F(ZeroConfEngineTest, ReportsHostAndAddressAsPagesUseThem) {
  // Only a name ending in ".local." loses its final dot; any other host keeps it.
  const std::vector<LocatedCase> cases = {
      {"studio-pc.local.", {192, 168, 1, 20}, "studio-pc.local", "192.168.1.20"},
      {"box.example.com.", {10, 0, 0, 5}, "box.example.com.", "10.0.0.5"},
  };
  for (const LocatedCase& c : cases) {
    // The host doubles as the instance name, which lets the loop check the reported name without
    // another field.
    const DNSServiceRef resolution = Browsed(c.host);
    Resolved(resolution, c.host, 1280, {{"quvo.mdns.type", "netiohost"}});
    ASSERT_FALSE(fake->lookups.empty());
    EXPECT_EQ(c.host, fake->lookups.back().host) << "the address is asked for the name as received";
    Located(fake->lookups.back().ref, c.address);
    const ResolvedService service = Services().back();
    EXPECT_EQ(c.reportedHost, service.hostTarget);
    EXPECT_EQ(c.reportedAddress, service.address);
    EXPECT_EQ(1280, service.port);
    EXPECT_EQ(c.host, service.name);
  }
  const std::size_t lookups = fake->lookups.size();
  // Answers a lookup that already has its address; the second answer must not replace the first.
  Located(fake->lookups.back().ref, {10, 9, 9, 9});
  EXPECT_EQ(cases.back().reportedAddress, Services().back().address) << "one answer per lookup";
  engine.reset();
  // Two resolutions and two lookups make four references, so 4 - 2 leaves the two lookups: nothing
  // leaked and nothing was freed twice. No browse reference counts, as the engine was not started.
  EXPECT_EQ(lookups, fake->deallocated.size() - fake->resolves.size());
}

TEST_F(ZeroConfEngineTest, ListsOnlyServicesWithAnAddress) {
  Resolved(Browsed("waiting"), "waiting.local.", 80);
  EXPECT_TRUE(Services().empty());
  // Without the add flag the address is being taken away, so the service must stay off the list
  // even though an address came with the answer.
  Located(fake->lookups.back().ref, {10, 0, 0, 1}, 0);
  EXPECT_TRUE(Services().empty()) << "an answer that takes the address away";
}

TEST_F(ZeroConfEngineTest, RemovalDeletesTheFirstOfTwoInstancesWithOneName) {
  // The same name on two interfaces gives two separate instances, each with its own resolution.
  const DNSServiceRef first = Browsed("twice", 1);
  const DNSServiceRef second = Browsed("twice", 2);
  Resolved(first, "first.local.", 80);
  Located(fake->lookups.back().ref, {10, 0, 0, 1});
  Resolved(second, "second.local.", 80);
  Located(fake->lookups.back().ref, {10, 0, 0, 2});
  ASSERT_EQ(2u, Services().size());
  // One removal takes out one entry, the one found first, and the second instance keeps its host
  // and address.
  Gone("twice");
  ASSERT_EQ(1u, Services().size());
  EXPECT_EQ("second.local", Services()[0].hostTarget);
  Gone("unknown");
  EXPECT_EQ(1u, Services().size());
  // A reference is not freed inside its own callback but set aside for later, so the check waits
  // until the engine's destructor has let go of everything.
  engine.reset();
  EXPECT_TRUE(fake->WasDeallocated(first));
  EXPECT_TRUE(fake->WasDeallocated(second));
}

TEST_F(ZeroConfEngineTest, ResolutionStaysOpenAndEachAnswerReplacesWhatItSaid) {
  const DNSServiceRef resolution = Browsed("host");
  Resolved(resolution, "a.local.", 1280, {{"quvo.mdns.type", "netiohost"}, {"uid_list", "ab12"}});
  Located(fake->lookups.back().ref, {10, 0, 0, 1});
  const std::size_t lookups = fake->lookups.size();

  // Port and TXT record change but the host does not, so the new values show at once and no
  // further lookup is made.
  Resolved(resolution, "a.local.", 1281, {{"quvo.mdns.type", "netiohost"}, {"uid_list", "ab12:cd34"}});
  EXPECT_EQ(lookups, fake->lookups.size()) << "the same host keeps its address";
  ASSERT_EQ(1u, Services().size());
  EXPECT_EQ("ab12:cd34", FindTxtValue(Services()[0], "uid_list"));
  EXPECT_EQ(2u, Services()[0].txt.size()) << "the record is replaced, not appended to";
  EXPECT_EQ(1281, Services()[0].port);

  // A new host makes the old address wrong: the service leaves the list until the one new lookup
  // is answered.
  Resolved(resolution, "b.local.", 1281, {{"quvo.mdns.type", "netiohost"}});
  EXPECT_TRUE(Services().empty()) << "a moved host waits for its new address";
  ASSERT_EQ(lookups + 1, fake->lookups.size());
  Located(fake->lookups.back().ref, {10, 0, 0, 2});
  EXPECT_EQ("10.0.0.2", Services().at(0).address);
  EXPECT_EQ("b.local", Services().at(0).hostTarget);
  Resolved(resolution, "b.local.", 1282, {{"quvo.mdns.type", "netiohost"}});
  EXPECT_EQ(1282, Services().at(0).port) << "the resolution still answers";
}

TEST_F(ZeroConfEngineTest, AnswersWithErrorsChangeNothing) {
  const DNSServiceRef resolution = Browsed("host");
  // The port and host look usable, so only the error code can stop the engine from asking for an
  // address. The TXT record is null with length 0.
  ZeroConfEngine::ResolveCallback(resolution, 0, 1, kDNSServiceErr_Unknown, "x", "x.local.", htons(80), 0, nullptr,
                                  engine.get());
  EXPECT_TRUE(fake->lookups.empty());
}

TEST(FindTxtValue, TakesTheFirstItemWithExactlyThatKey) {
  ResolvedService service;
  // "uid" appears twice to show that the first wins, and "uid_lis" is one letter short of
  // "uid_list" to show that a partial key does not match.
  service.txt = {{"quvo.mdns.type", "netiodevice"}, {"uid", "12AB"}, {"uid", "second"}, {"uid_lis", "x"}};
  EXPECT_EQ("netiodevice", FindTxtValue(service, "quvo.mdns.type"));
  EXPECT_EQ("12AB", FindTxtValue(service, "uid"));
  EXPECT_EQ("", FindTxtValue(service, "uid_list"));
}

TEST(ZeroConfEngineStart, WithoutTheDaemonBrowsesOnceItIsUp) {
  ScopedFakeLibrary fake;
  // Start makes the first request itself and returns 3 when it is refused. The engine's thread
  // then makes the second, also refused, and the third, which goes through.
  fake->browsesRefused = 2;
  WorkItem listener;
  ZeroConfEngine engine(&listener, FakeCalls());
  EXPECT_EQ(3, engine.Start("_http._tcp"));
  // Waits on the count rather than for a fixed time, since the retries happen on the engine's own
  // thread after its back-off.
  fake->WaitFor([&] { return fake->browses == 3; });
}

}  // namespace
