// The settings service across real processes: the TessaroService program runs
// beside `kernelhost`, which runs the driver and a simulated PCI Express
// interface, and the test watches the driver through an audio client as the
// ASIO driver would.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "AVBAudioService/AudioServiceApp.h"
#include "AVBAudioService/tests/DriverEvents.h"
#include "AVBAudioService/tests/FirstService.h"
#include "AVBAudioService/tests/ServiceProcess.h"
#include "DriverCommon/Client/NetIOServicePnP.h"
#include "HTTP/StreamableReader.h"
#include "HTTPProxy/DatastorePassword.h"
#include "HTTPProxy/DatastoreValueJson.h"
#include "HTTPProxy/testing/ClientProxy.h"
#include "WDM/public/ControlRecords.h"
#include "platform/debug/tests/ScopedTestRoot.h"
#include "testing/KernelHostProcess.h"

namespace {

using tessaro_testing::KernelHostProcess;

int Write(HTTPProxy::DeviceProxy& proxy, const std::string& path, const std::string& value) {
  auto handler = proxy.Forwarder()->Handle(HTTP::Request{
      "POST", "/datastore/" + path, {}, {{HTTPProxy::kDatastorePasswordHeader, HTTPProxy::DatastorePassword()}}});
  handler->HandleField(HTTPProxy::kDatastoreValueField, HTTPProxy::DatastoreValueJson(value));
  HTTP::Response response = handler->Finish();
  if (response.body) {
    quvo::ReadAll(*response.body);
  }
  return response.status;
}

TEST(SettingsEndToEndTest, InterfaceSettingsReachAudioClientsUntilTheInterfaceIsPulled) {
  platform::ScopedTestRoot root;
  KernelHostProcess host(tessaro_testing::BuiltKernelHost(), root.Path(), {tessaro_testing::kPciInterface});
  ASSERT_TRUE(host.IsReady());
  FirstService services;
  const std::optional<NetIOService> service = services.Wait();
  ASSERT_TRUE(service);

  EventCounter events;
  auto audio = NetIOServiceClient::Create(*service, kClientTypeASIO, &events, &EventCounter::Callback);
  ASSERT_TRUE(audio->Open());
  HTTPProxy::ClientProxy proxy(*service, kClientTypeHTTP);
  ASSERT_TRUE(proxy.Open());

  ServiceLog log;
  RunningService settings;
  // The bridge forwards the interface's settings to the driver as it starts.
  ASSERT_TRUE(events.WaitFor(kEnginePropertiesChanged, 1));
  AudioEngineProperties properties{};
  ASSERT_TRUE(events.HoldsAfterEvents(kEnginePropertiesChanged, [&] {
    return audio->GetAudioEngineProperties(&properties) && properties.fSampleFramesPerCallback == 64;
  }));

  const int before = events.Count(kEnginePropertiesChanged);
  EXPECT_EQ(Write(proxy, "host/win/current_buffer_size_1x", "128"), 204);
  ASSERT_TRUE(events.WaitFor(kEnginePropertiesChanged, before + 1));
  EXPECT_TRUE(events.HoldsAfterEvents(kEnginePropertiesChanged, [&] {
    return audio->GetAudioEngineProperties(&properties) && properties.fSampleFramesPerCallback == 128;
  }));

  ASSERT_FALSE(service->UID().empty());
  EXPECT_EQ(Write(proxy, "avb/" + service->UID() + "/cfg/0/current_sampling_rate", "96000"), 204);
  EXPECT_TRUE(events.HoldsAfterEvents(kEnginePropertiesChanged, [&] {
    return audio->GetAudioEngineProperties(&properties) && properties.fCurrentSamplingRate == 96000;
  }));

  EXPECT_EQ(Write(proxy, "ext/obank/1/ch/0/name", "Lead Vox"), 204);
  auto names = std::make_unique<ChannelNames>();
  EXPECT_TRUE(events.HoldsAfterEvents(kChannelNamesChanged, [&] {
    return audio->GetChannelNames(names.get()) && std::string(names->inputs[0]) == "Lead Vox";
  }));

  EXPECT_EQ(WaitForExit(StartService()), 0);

  proxy.Close();
  audio->Close();
  EXPECT_EQ(host.Command("unplug 1").substr(0, 2), "ok");
  // Left: the main thread, its signal watcher, and what stays to hear of the
  // next interface (the reader of the driver's notifications, the listener on
  // the system's device keys and the registry's watcher); none of the bridge's.
  // The last of them may still be on its way out when the service logs that
  // the bridge is closed.
  EXPECT_TRUE(log.WaitUntil(
      [&] { return log.Holds("settings bridge of service") && ThreadCount(settings.Pid()) == 5; }, kPatience));
  EXPECT_EQ(kill(settings.Pid(), 0), 0);
  services.EnableNotifications(false, nullptr);
}

}  // namespace
