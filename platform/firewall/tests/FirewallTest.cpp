/*
 * Drives the firewall objects as a program would: from manager to policy to profile, then a
 * collection, where a new rule is filled in, added and looked up again. Each test constructs a
 * ScopedTestRoot before its first firewall call. Rules are found by their key, which is port and
 * protocol or a path, and then checked for name and state.
 */
#include "platform/firewall/Firewall.h"

#include <gtest/gtest.h>

#include "platform/debug/tests/ScopedTestRoot.h"

namespace {

// The caller receives the profile's one reference. Policy and manager are released here, so the
// profile has to work without them.
INetFwProfile* CurrentProfile() {
  INetFwMgr* manager = nullptr;
  INetFwPolicy* policy = nullptr;
  INetFwProfile* profile = nullptr;
  EXPECT_EQ(CreateNetFwMgr(&manager), S_OK);
  EXPECT_EQ(manager->get_LocalPolicy(&policy), S_OK);
  EXPECT_EQ(policy->get_CurrentProfile(&profile), S_OK);
  policy->Release();
  manager->Release();
  return profile;
}

TEST(FirewallTest, AnOpenPortIsKeptAndFoundAgainByAnotherProfile) {
  platform::ScopedTestRoot root;
  INetFwProfile* profile = CurrentProfile();
  INetFwOpenPorts* ports = nullptr;
  ASSERT_EQ(profile->get_GloballyOpenPorts(&ports), S_OK);
  INetFwOpenPort* found = nullptr;
  // The lookup must fail before Add, or the later success would prove nothing.
  EXPECT_EQ(ports->Item(1280, NET_FW_IP_PROTOCOL_TCP, &found), HRESULT_FILE_NOT_FOUND);

  INetFwOpenPort* rule = nullptr;
  ASSERT_EQ(CreateNetFwOpenPort(&rule), S_OK);
  BSTR name = SysAllocString(u"TessaroPort");
  EXPECT_EQ(rule->put_Port(1280), S_OK);
  EXPECT_EQ(rule->put_Protocol(NET_FW_IP_PROTOCOL_TCP), S_OK);
  EXPECT_EQ(rule->put_Name(name), S_OK);
  SysFreeString(name);
  EXPECT_EQ(ports->Add(rule), S_OK);
  rule->Release();
  ports->Release();
  profile->Release();

  // The first walk's objects are all released, so the rule can be found now only if Add stored it
  // outside them.
  profile = CurrentProfile();
  ASSERT_EQ(profile->get_GloballyOpenPorts(&ports), S_OK);
  ASSERT_EQ(ports->Item(1280, NET_FW_IP_PROTOCOL_TCP, &found), S_OK);
  // Starts at the opposite value, so a get_Enabled that writes nothing fails the check. The rule
  // was never enabled explicitly; its default must survive storage.
  VARIANT_BOOL enabled = VARIANT_FALSE;
  EXPECT_EQ(found->get_Enabled(&enabled), S_OK);
  EXPECT_EQ(enabled, VARIANT_TRUE);
  EXPECT_EQ(found->name, "TessaroPort");
  found->Release();
  // The protocol is part of the key: 1280:TCP exists, 1280:UDP does not.
  EXPECT_EQ(ports->Item(1280, NET_FW_IP_PROTOCOL_UDP, &found), HRESULT_FILE_NOT_FOUND);
  ports->Release();
  profile->Release();
}

TEST(FirewallTest, AnAuthorisedApplicationIsFoundByItsPathWithItsState) {
  platform::ScopedTestRoot root;
  INetFwProfile* profile = CurrentProfile();
  INetFwAuthorizedApplications* applications = nullptr;
  ASSERT_EQ(profile->get_AuthorizedApplications(&applications), S_OK);
  INetFwAuthorizedApplication* application = nullptr;
  ASSERT_EQ(CreateNetFwAuthorizedApplication(&application), S_OK);
  // The path contains a colon, which also separates the fields of a stored value. Splitting at the
  // first colon would cut it to /opt/tessaro/bin/Tessaro.
  BSTR path = SysAllocString(u"/opt/tessaro/bin/Tessaro:HTTPServer");
  BSTR name = SysAllocString(u"TessaroHTTPServer");
  EXPECT_EQ(application->put_ProcessImageFileName(path), S_OK);
  EXPECT_EQ(application->put_Name(name), S_OK);
  EXPECT_EQ(application->put_Enabled(VARIANT_FALSE), S_OK);
  EXPECT_EQ(applications->Add(application), S_OK);
  application->Release();

  INetFwAuthorizedApplication* found = nullptr;
  ASSERT_EQ(applications->Item(path, &found), S_OK);
  VARIANT_BOOL enabled = VARIANT_TRUE;
  EXPECT_EQ(found->get_Enabled(&enabled), S_OK);
  EXPECT_EQ(enabled, VARIANT_FALSE);
  EXPECT_EQ(found->name, "TessaroHTTPServer");
  found->Release();
  SysFreeString(path);
  SysFreeString(name);
  applications->Release();
  profile->Release();
}

}  // namespace
