/*
 * Checks what a host announces about itself: the text record built from its identifiers, the
 * instance name, and the calls that reach a fake DNS-SD library. Creating an advertisement
 * registers the service, and a later change of identifiers must arrive as an update of the record,
 * not as a second registration.
 */
#include "HTTPServer/HostAdvertisement.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "DriverCommon/WorkLoop/WorkLoop.h"
#include "HTTPServer/Util/tests/FakeDnsSd.h"

namespace {

using zeroconf_testing::FakeCalls;
using zeroconf_testing::ScopedFakeLibrary;

TxtItems HostTxt(const std::string& uidList) {
  return {{"quvo.mdns.type", "netiohost"}, {"apiversion", "0.0.0"}, {"uid_list", uidList}};
}

struct TxtCase {
  std::set<std::string> uids;
  std::string uidList;
};

// A TXT string holds 255 bytes and "uid_list=" takes 9, which leaves 246. Fifteen identifiers of
// 16 characters with 14 colons make 254, too many; fourteen with 13 colons make 237 and fit, so
// the last in sorted order is left out.
TEST(HostAdvertisement, ListsTheIdentifiersSortedInTheThirdItem) {
  const std::string sixteen = "0123456789ABCDEF";
  std::set<std::string> fifteen;
  for (char last = 'a'; last < 'a' + 15; ++last) {
    fifteen.insert(sixteen.substr(0, 15) + last);
  }
  std::string fourteen;
  for (auto uid = fifteen.begin(); uid != std::prev(fifteen.end()); ++uid) {
    fourteen += (fourteen.empty() ? "" : ":") + *uid;
  }
  const std::vector<TxtCase> cases = {
      {{}, ""},
      {{"cd34", "ab12"}, "ab12:cd34"},
      // 15 of them need 254 bytes; the item has room for 246.
      {fifteen, fourteen},
  };
  for (const TxtCase& c : cases) {
    EXPECT_EQ(HostTxt(c.uidList), HostAdvertisement::MakeTxt(c.uids));
  }
}

TEST(HostAdvertisement, RegistersOnceAndUpdatesOnlyTheRecord) {
  ScopedFakeLibrary fake;
  // The registration is given the loop and the advertisement the registration; destruction runs in
  // reverse, so each goes before what it was given.
  WorkLoop loop;
  ZeroConfRegistration registration(&loop, FakeCalls());
  HostAdvertisement advertisement({"ab12"}, registration, 1280);
  advertisement.Update({"ab12", "cd34"});

  ASSERT_EQ(1u, fake->registrations.size());
  const zeroconf_testing::Registered& registered = fake->registrations[0];
  // A result of 0 means that the name begins with the prefix.
  EXPECT_EQ(0u, registered.name.rfind(HostAdvertisement::kNamePrefix, 0));
  EXPECT_EQ(19u + 16u, registered.name.size());
  EXPECT_EQ("_http._tcp", registered.type);
  EXPECT_EQ(1280, registered.port);
  EXPECT_EQ(HostTxt("ab12"), registered.txt);
  ASSERT_EQ(1u, fake->updates.size());
  EXPECT_EQ(HostTxt("ab12:cd34"), fake->updates[0]);
}

TEST(HostAdvertisement, NamesDifferFromOneAdvertisementToTheNext) {
  const std::string first = HostAdvertisement::MakeInstanceName();
  const std::string second = HostAdvertisement::MakeInstanceName();
  EXPECT_NE(first, second);
  // Skips the 19 characters of the prefix, leaving the 16 that vary.
  for (char letter : first.substr(19)) {
    EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(letter))) << first;
  }
}

}  // namespace
