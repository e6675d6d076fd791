// The network list over resolved services fed by hand: which services give
// which rows, and the JSON and versions the list answers with.

#include "HTTPServer/DeviceList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HTTP/tests/BodyText.h"

namespace {

using HTTP::testing::BodyText;

ResolvedService Service(std::string name, std::string host, std::uint16_t port, TxtItems txt) {
  ResolvedService service;
  service.name = std::move(name);
  service.hostTarget = std::move(host);
  service.port = port;
  service.address = "10.0.0.9";
  service.txt = std::move(txt);
  return service;
}
// The identifiers are passed on as one unsplit text, so a case can put stray colons into it. The
// instance name ends up in no expected row, because host rows carry no name.
ResolvedService Host(std::string host, std::uint16_t port, std::string uidList) {
  return Service("Tessaro HTTP Host: x", std::move(host), port,
                 {{"quvo.mdns.type", "netiohost"}, {"apiversion", "0.0.0"}, {"uid_list", std::move(uidList)}});
}
// One uid item instead of a list, and a type that a case can replace to make the same kind of
// service a switch or a printer.
ResolvedService Device(std::string name, std::string host, std::uint16_t port, std::string uid,
                       std::string type = "netiodevice") {
  return Service(std::move(name), std::move(host), port, {{"quvo.mdns.type", std::move(type)}, {"uid", std::move(uid)}});
}

// The JSON is compared as a whole text, so the order of the rows and of the keys in them counts
// too.
struct ListCase {
  const char* what;
  std::vector<ResolvedService> services;
  std::string json;
};

class DeviceListTest : public ::testing::Test {
 protected:
  // An empty optional means that the request would have to wait for news. It becomes "held", which
  // no list can be mistaken for, since a list begins with a bracket.
  std::string Json(std::uint64_t knownVersion = 0) {
    quvo::optional<HTTP::Response> response = processor.MakeListResponse(knownVersion);
    return response ? BodyText(*response) : "held";
  }
  // Asking with version 0 gets an answer at once, because the list itself starts at version 1; the
  // response can therefore be read without a check.
  std::string ETag() {
    quvo::optional<HTTP::Response> response = processor.MakeListResponse(0);
    return response->headers.at("ETag");
  }

  // The test framework builds a new fixture for each test, so the versions start from 1 again in
  // each.
  DeviceList::Processor processor{std::make_shared<HTTP::HeldRequestLimit>(1)};
};

// A host gives one row per identifier, a device one row with its name. "ab12::cd34:" gives three
// rows: the empty piece in the middle counts and leaves "//" in its URL, while the trailing colon
// adds nothing. Port 80 is left out of a URL, and a repeated host gives no second row.
TEST_F(DeviceListTest, RowsFollowTheAnnouncedType) {
  const std::vector<ListCase> cases = {
      {"a host and an interface",
       {Host("T1", 1280, "ab12"), Device("N", "T2", 80, "cd34")},
       R"([{"servicetype":"netiohost","url":"http://T1:1280/ab12/","uid":"ab12"},)"
       R"({"name":"N","servicetype":"netiodevice","url":"http://T2/","uid":"cd34"}])"},
      {"port 8080 is written",
       {Device("N", "box.local", 8080, "cd34")},
       R"([{"name":"N","servicetype":"netiodevice","url":"http://box.local:8080/","uid":"cd34"}])"},
      {"two identifiers, an empty one and a trailing colon",
       {Host("T1", 1280, "ab12::cd34:")},
       R"([{"servicetype":"netiohost","url":"http://T1:1280/ab12/","uid":"ab12"},)"
       R"({"servicetype":"netiohost","url":"http://T1:1280//","uid":""},)"
       R"({"servicetype":"netiohost","url":"http://T1:1280/cd34/","uid":"cd34"}])"},
      {"the same host seen twice", {Host("T1", 1280, "ab12"), Host("T1", 1280, "ab12")},
       R"([{"servicetype":"netiohost","url":"http://T1:1280/ab12/","uid":"ab12"}])"},
      {"a switch is collected, never written", {Device("S", "sw", 80, "ee", "netioswitch")}, "[]"},
      {"no type or another type", {Service("P", "p", 80, {{"uid", "x"}}), Device("Q", "q", 80, "y", "printer")}, "[]"},
      {"a host without identifiers", {Host("T1", 1280, "")}, "[]"},
      {"an empty name is left out", {Device("", "d", 80, "ff")},
       R"([{"servicetype":"netiodevice","url":"http://d/","uid":"ff"}])"},
      {"quotes and control characters are escaped", {Host("T1", 1280, "a\"b\x01")},
       R"([{"servicetype":"netiohost","url":"http://T1:1280/a\"b\u0001/","uid":"a\"b\u0001"}])"},
  };
  // One processor takes all the cases in turn, so a row left over from an earlier list would spoil
  // the next comparison.
  for (const ListCase& c : cases) {
    processor.OnList(DeviceList::MakeEntries(c.services));
    EXPECT_EQ(c.json, Json()) << c.what;
  }
}

TEST_F(DeviceListTest, EveryDeliveredListMovesTheVersionOn) {
  EXPECT_EQ("[]", Json());
  EXPECT_EQ("1", ETag());
  EXPECT_EQ("held", Json(1));
  // This list is as empty as the one before it, yet its delivery alone moves the version from 1 to
  // 2. A client that knows version 1 is then answered, and only one that knows version 2 is held.
  processor.OnList({});
  EXPECT_EQ("2", ETag());
  EXPECT_EQ("[]", Json(1));
  EXPECT_EQ("held", Json(2));
  processor.OnList(DeviceList::MakeEntries({Host("T1", 1280, "ab12")}));
  EXPECT_EQ("3", ETag());
}

// Looks at the entries before they become JSON: the switch is still among them, so it is dropped
// only when the list is written.
TEST_F(DeviceListTest, SwitchesAndAddressesAreKeptButNotSent) {
  const std::vector<DeviceList::Entry> entries =
      DeviceList::MakeEntries({Device("S", "sw", 80, "ee", "netioswitch"), Host("T1", 80, "ab12")});
  ASSERT_EQ(2u, entries.size());
  EXPECT_EQ("netioswitch", entries[0].servicetype);
  EXPECT_EQ("10.0.0.9", entries[1].address);
  EXPECT_EQ("http://T1/ab12/", entries[1].url);
}

TEST_F(DeviceListTest, TheListedHostsAndInterfacesAreTheTrustedOrigins) {
  processor.OnList(DeviceList::MakeEntries({Host("T1", 1280, "ab12:cd34"), Device("N", "box.local", 80, "ef56")}));
  EXPECT_TRUE(processor.ListsOrigin("http://T1:1280"));
  EXPECT_TRUE(processor.ListsOrigin("http://box.local"));
  for (const char* origin : {"http://T1", "http://T1:1281", "http://box.local:80", "https://box.local", "null", ""}) {
    EXPECT_FALSE(processor.ListsOrigin(origin)) << origin;
  }
  // An empty list also takes back the origins that the list before it had allowed.
  processor.OnList({});
  EXPECT_FALSE(processor.ListsOrigin("http://T1:1280"));
}

}  // namespace
