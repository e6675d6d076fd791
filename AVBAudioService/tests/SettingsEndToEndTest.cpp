// The settings service across real processes: the TessaroService program runs
// beside `kernelhost`, which runs the driver and a simulated PCI Express
// interface, and the test watches the driver through an audio client as the
// ASIO driver would.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "AVBAudioService/AudioServiceApp.h"
#include "AVBAudioService/tests/Eventually.h"
#include "AVBAudioService/tests/FirstService.h"
#include "AVBAudioService/tests/ServiceProcess.h"
#include "DriverCommon/NetIOServicePnP.h"
#include "HTTP/StreamableReader.h"
#include "HTTPProxy/DatastorePassword.h"
#include "HTTPProxy/DatastoreValueJson.h"
#include "HTTPProxy/testing/ClientProxy.h"
#include "WDM/public/ControlRecords.h"
#include "platform/debug/tests/ScopedTestRoot.h"
#include "tests/KernelHostProcess.h"

namespace {

using tessaro_testing::KernelHostProcess;

// An audio client that counts the driver's events.
class EventCounter {
 public:
  static void Callback(void* user, std::uint32_t type, const void*, std::uint32_t) {
    auto* self = static_cast<EventCounter*>(user);
    std::lock_guard lock(self->mutex_);
    ++self->counts_[type];
    self->changed_.notify_all();
  }
  bool WaitFor(std::uint32_t type, int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return counts_[type] >= count; });
  }
  int Count(std::uint32_t type) {
    std::lock_guard lock(mutex_);
    return counts_[type];
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::uint32_t, int> counts_;
};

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

  RunningService settings;
  // The bridge forwards the interface's settings to the driver as it starts.
  ASSERT_TRUE(events.WaitFor(kEnginePropertiesChanged, 1));
  AudioEngineProperties properties{};
  ASSERT_TRUE(Eventually(
      [&] { return audio->GetAudioEngineProperties(&properties) && properties.fSampleFramesPerCallback == 64; },
      kPatience));

  const int before = events.Count(kEnginePropertiesChanged);
  EXPECT_EQ(Write(proxy, "host/win/current_buffer_size_1x", "128"), 204);
  ASSERT_TRUE(events.WaitFor(kEnginePropertiesChanged, before + 1));
  EXPECT_TRUE(Eventually(
      [&] { return audio->GetAudioEngineProperties(&properties) && properties.fSampleFramesPerCallback == 128; },
      kPatience));

  ASSERT_FALSE(service->UID().empty());
  EXPECT_EQ(Write(proxy, "avb/" + service->UID() + "/cfg/0/current_sampling_rate", "96000"), 204);
  EXPECT_TRUE(Eventually(
      [&] { return audio->GetAudioEngineProperties(&properties) && properties.fCurrentSamplingRate == 96000; },
      kPatience));

  EXPECT_EQ(Write(proxy, "ext/obank/1/ch/0/name", "Lead Vox"), 204);
  auto names = std::make_unique<ChannelNames>();
  EXPECT_TRUE(Eventually(
      [&] { return audio->GetChannelNames(names.get()) && std::string(names->inputs[0]) == "Lead Vox"; }, kPatience));

  EXPECT_EQ(WaitForExit(StartService()), 0);

  proxy.Close();
  audio->Close();
  EXPECT_EQ(host.Command("unplug 1").substr(0, 2), "ok");
  // Left: the main thread, its signal watcher, and what stays to hear of the
  // next interface (the reader of the driver's notifications, the listener on
  // the system's device keys and the registry's watcher); none of the bridge's.
  EXPECT_TRUE(Eventually([&] { return ThreadCount(settings.Pid()) == 5; }, kPatience));
  EXPECT_EQ(kill(settings.Pid(), 0), 0);
  services.EnableNotifications(false, nullptr);
}

}  // namespace
