// The settings service started before any interface, as at a computer's
// start: interfaces plugged later are found through the system's device keys.
// Its own process, because the driver client library binds to one system
// root per process.

#include <gtest/gtest.h>

#include <string>

#include "AVBAudioService/tests/DriverEvents.h"
#include "AVBAudioService/tests/FirstService.h"
#include "AVBAudioService/tests/ServiceProcess.h"
#include "DriverCommon/Client/NetIOServiceClient.h"
#include "WDM/public/ControlRecords.h"
#include "platform/debug/tests/ScopedTestRoot.h"
#include "testing/KernelHostProcess.h"

namespace {

using tessaro_testing::KernelHostProcess;

TEST(SettingsEndToEndTest, AServiceStartedBeforeAnyInterfaceSetsUpTheOnesPluggedLater) {
  platform::ScopedTestRoot root;
  KernelHostProcess host(tessaro_testing::BuiltKernelHost(), root.Path(), {});
  ASSERT_TRUE(host.IsReady());
  ServiceLog log;
  RunningService settings;
  ASSERT_TRUE(log.WaitForRunning(kPatience));

  for (int plugged = 1; plugged <= 2; ++plugged) {
    ASSERT_EQ(host.Command("plug pcie"), "ok " + std::to_string(plugged));
    FirstService services;
    const std::optional<NetIOService> service = services.Wait();
    ASSERT_TRUE(service);
    EventCounter events;
    auto audio = NetIOServiceClient::Create(*service, kClientTypeASIO, &events, &EventCounter::Callback);
    ASSERT_TRUE(audio->Open());
    AudioEngineProperties properties{};
    EXPECT_TRUE(events.HoldsAfterEvents(kEnginePropertiesChanged, [&] {
      return audio->GetAudioEngineProperties(&properties) && properties.fSampleFramesPerCallback == 64;
    })) << "interface " << plugged;
    audio->Close();
    ASSERT_EQ(host.Command("unplug " + std::to_string(plugged)), "ok");
  }

  EXPECT_EQ(settings.Stop(), 0);
}

}  // namespace
