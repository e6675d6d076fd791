/*
 * Runs ConfigureFirewall in a test root and checks the rules it leaves behind. One test calls it
 * twice and compares text snapshots of the registry around the second call; the other plants a
 * disabled rule for the port first and expects to find it enabled.
 */
#include "HTTPServer/Firewall.h"

#include <gtest/gtest.h>

#include "platform/debug/tests/ScopedTestRoot.h"
#include "platform/firewall/Firewall.h"
#include "platform/registry/RegistryStore.h"

namespace {

using platform::registry::RegistryStore;

// Joins the ports and the programs into one text, so a single comparison notices a change in
// either.
std::string Rules() {
  RegistryStore store;
  return store.Snapshot(platform::firewall::kOpenPortsKey, false) + "|" +
         store.Snapshot(platform::firewall::kApplicationsKey, false);
}

TEST(FirewallRuleTest, OpensThePortAndAdmitsTheProgramOnce) {
  platform::ScopedTestRoot root;
  ASSERT_GE(ConfigureFirewall("/opt/tessaro/TessaroHTTPServer", "TessaroHTTPServer", 1280), 0);
  auto* ports = new INetFwOpenPorts;
  INetFwOpenPort* port = nullptr;
  ASSERT_EQ(ports->Item(1280, NET_FW_IP_PROTOCOL_TCP, &port), S_OK);
  EXPECT_EQ(port->name, "TessaroPort");
  port->Release();
  ports->Release();
  const std::string before = Rules();
  ASSERT_GE(ConfigureFirewall("/opt/tessaro/TessaroHTTPServer", "TessaroHTTPServer", 1280), 0);
  EXPECT_EQ(Rules(), before);  // already open and admitted: nothing changes
}

TEST(FirewallRuleTest, ADisabledPortIsOpenedAgain) {
  platform::ScopedTestRoot root;
  INetFwOpenPort* disabled = nullptr;
  ASSERT_EQ(CreateNetFwOpenPort(&disabled), S_OK);
  disabled->put_Port(1280);
  disabled->put_Enabled(VARIANT_FALSE);
  auto* ports = new INetFwOpenPorts;
  ASSERT_EQ(ports->Add(disabled), S_OK);
  // Gives up only the test's own reference; the rule stays in the collection, where Item finds it
  // below.
  disabled->Release();
  ASSERT_GE(ConfigureFirewall("/opt/tessaro/TessaroHTTPServer", "TessaroHTTPServer", 1280), 0);
  INetFwOpenPort* port = nullptr;
  ASSERT_EQ(ports->Item(1280, NET_FW_IP_PROTOCOL_TCP, &port), S_OK);
  // Starts as false, so a getter that wrote nothing would fail the test.
  VARIANT_BOOL enabled = VARIANT_FALSE;
  port->get_Enabled(&enabled);
  EXPECT_EQ(enabled, VARIANT_TRUE);
  port->Release();
  ports->Release();
}

}  // namespace
