// Which "Host" values name this computer: its names and its own addresses
// written out pass, every other name and address is refused before any
// processor sees it.

#include "HTTPServer/ForeignHostProcessor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Plain names and addresses, without ports or brackets, so "[::1]:1280" has to lose both before it
// can match "::1".
const std::vector<std::string> kNames{"localhost",       "studio",    "studio.local", "studio.example.org",
                                      "tessaro-a.local", "127.0.0.1", "192.168.1.20", "::1"};

TEST(ForeignHostTest, OnlyThisComputersNamesAndAddressesPass) {
  struct Case {
    const char* host;
    bool local;
  };
  // Letter case, one final dot and a numeric port make no difference, and an empty host passes.
  // IPv6 addresses are compared by value: "0:0:0:0:0:0:0:1" is "::1". A name must match whole, so
  // "studio.evil.example" fails despite its first part, and "studio:" fails for want of a port
  // number.
  const Case cases[] = {
      {"", true},
      {"localhost", true},
      {"LocalHost:1280", true},
      {"studio", true},
      {"STUDIO.local:1280", true},
      {"tessaro-a.local:1280", true},
      {"studio-2.local", false},
      {"evil.local", false},
      {".local", false},
      {"evil.local.example", false},
      {"studio.example.org.", true},
      {"127.0.0.1", true},
      {"192.168.1.20:1280", true},
      {"192.168.1.21", false},
      {"10.0.0.1:1280", false},
      {"[::1]:1280", true},
      {"[0:0:0:0:0:0:0:1]", true},
      {"[fe80::1]", false},
      {"evil.example", false},
      {"evil.example:1280", false},
      {"studio.evil.example", false},
      {"localhost.evil.example", false},
      {"1.2.3.4.evil.example", false},
      {"256.1.1.1", false},
      {"1.2.3", false},
      {"[::1", false},
      {"[::1]x", false},
      {"[evil]", false},
      {"studio:12ab", false},
      {"studio:", false},
  };
  for (const Case& check : cases) {
    EXPECT_EQ(NamesThisComputer(check.host, kNames), check.local) << check.host;
  }
}

// Works on the real names of the machine running the test, so it relies only on their order:
// "localhost" first, then a name that also passes with ".local" added.
TEST(ForeignHostTest, ThisComputersOwnNamesAreKnown) {
  const std::vector<std::string> names = ComputerNames();
  // Stops the test here if the list is too short for names[1] below.
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ(names.front(), "localhost");
  EXPECT_TRUE(NamesThisComputer(names[1] + ":1280", names));
  EXPECT_TRUE(NamesThisComputer(names[1] + ".local", names));
  EXPECT_TRUE(NamesThisComputer("127.0.0.1:1280", names));
}

}  // namespace
