// The computer's addresses, as the web server tells its own Host names from
// another site's.

#include "platform/win32/ComputerName.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

TEST(ComputerNameTest, TheAddressesAreWrittenOutAndHoldTheLoopback) {
  const std::vector<std::string> addresses = ComputerAddresses();
  EXPECT_NE(std::find(addresses.begin(), addresses.end(), "127.0.0.1"), addresses.end());
  for (const std::string& address : addresses) {
    EXPECT_EQ(address.find_first_of("[]%"), std::string::npos) << address;
  }
}

}  // namespace
