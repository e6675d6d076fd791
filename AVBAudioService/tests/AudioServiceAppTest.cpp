/*
 * Checks which bridges the service keeps as driver services come and go, then runs the real
 * process twice to see that a session holds one copy.
 */
#include "AVBAudioService/AudioServiceApp.h"

#include <gtest/gtest.h>

#include <chrono>

#include "AVBAudioService/tests/ServiceProcess.h"
#include "DriverCommon/Client/testing/FakeNetIOServiceClient.h"
#include "platform/debug/tests/ScopedTestRoot.h"

namespace {

TEST(AudioServiceAppTest, OneBridgePerOpenedService) {
  auto driver = std::make_shared<driver_testing::FakeDriver>();
  AudioServiceApp app(driver->Factory());
  app.ServiceAdded(NetIOService{1, "A"});
  // The same service announced again must not get a second bridge.
  app.ServiceAdded(NetIOService{1, "A"});
  EXPECT_EQ(app.Bridges().size(), 1u);
  // A bridge whose client fails to open is not kept.
  driver->openSucceeds = false;
  app.ServiceAdded(NetIOService{2, "B"});
  EXPECT_EQ(app.Bridges().size(), 1u);
  driver->openSucceeds = true;
  app.ServiceAdded(NetIOService{3, "C"});
  ASSERT_EQ(app.Bridges().size(), 2u);
  EXPECT_EQ(app.Bridges().back()->client()->GetService().ServiceId(), 3u);
  app.ServiceRemoved(NetIOService{9, ""});
  EXPECT_EQ(app.Bridges().size(), 2u);
  // Removal goes by the id alone; the UID is empty here and still finds service 1.
  app.ServiceRemoved(NetIOService{1, ""});
  ASSERT_EQ(app.Bridges().size(), 1u);
  EXPECT_EQ(app.Bridges().front()->client()->GetService().ServiceId(), 3u);
  // Only the removed bridge has closed its client.
  EXPECT_EQ(driver->closes, 1);
}

TEST(AudioServiceAppTest, SecondCopyInTheSessionQuitsAtOnce) {
  platform::ScopedTestRoot root;
  ServiceLog log;
  const pid_t first = StartService();
  // Waited for in its log: probing the name would take it, and a first copy
  // that looked in that moment would quit.
  ASSERT_TRUE(log.WaitForRunning(std::chrono::seconds(10)));
  EXPECT_EQ(WaitForExit(StartService()), 0);
  // Signal 0 delivers nothing and just tests that the process exists.
  EXPECT_EQ(kill(first, 0), 0) << "the first copy still runs";
  // A terminated service is expected to end by itself with status 0.
  kill(first, SIGTERM);
  EXPECT_EQ(WaitForExit(first), 0);
}

}  // namespace
