// The settings service across real processes: this test runs the service's
// application on a loop thread of its own with the driver client library,
// `kernelhost` runs the driver and a simulated PCI Express interface, and the
// test watches the driver through an audio client as the ASIO driver would.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

#include "AVBAudioService/AudioServiceApp.h"
#include "DriverCommon/NetIOServicePnP.h"
#include "DriverCommon/WorkLoopThread.h"
#include "DriverCommon/tests/RunOnLoop.h"
#include "HTTP/StreamableReader.h"
#include "HTTPProxy/DatastorePassword.h"
#include "HTTPProxy/DatastoreValueJson.h"
#include "HTTPProxy/DeviceProxy.h"
#include "platform/debug/tests/ScopedTestRoot.h"
#include "WDM/ControlRecords.h"
#include "tests/KernelHostProcess.h"

namespace {

using tessaro_testing::KernelHostProcess;
constexpr auto kPatience = std::chrono::seconds(20);

// The service's application on a thread of its own, as its main thread.
class ServiceThread {
 public:
  ServiceThread() {
    std::promise<AudioServiceApp*> started;
    auto ready = started.get_future();
    thread_ = std::thread([&started] {
      AudioServiceApp app(DriverClientFactory());
      app.EnableNotifications(true, &app);
      started.set_value(&app);
      app.Run();
      app.EnableNotifications(false, nullptr);
    });
    app_ = ready.get();
  }
  ~ServiceThread() {
    app_->Stop();
    thread_.join();
  }

  // The number of bridges, read on the service's own thread.
  std::size_t Bridges() {
    std::size_t count = 0;
    RunOnLoop(app_, [&] { count = app_->Bridges().size(); });
    return count;
  }

 private:
  std::thread thread_;
  AudioServiceApp* app_ = nullptr;
};

// The interface's device services as the test sees them.
class FirstService : public NetIOServicePnP {
 public:
  ~FirstService() override { EnableNotifications(false, nullptr); }
  void ServiceAdded(const NetIOService& service) override {
    std::lock_guard lock(mutex_);
    if (!service_) {
      service_ = service;
    }
    changed_.notify_all();
  }
  void ServiceRemoved(const NetIOService&) override {}
  std::optional<NetIOService> Wait() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kPatience, [&] { return service_.has_value(); });
    return service_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<NetIOService> service_;
};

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

template <typename Ready>
bool Eventually(Ready ready) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Enabled once the kernel host binds its PCI Express interfaces to the driver:
// until then the interface's datastore answers no request through the driver.
TEST(SettingsEndToEndTest, DISABLED_InterfaceSettingsReachAudioClientsUntilTheInterfaceIsPulled) {
  platform::ScopedTestRoot root;
  KernelHostProcess host(tessaro_testing::BuiltKernelHost(), root.Path(), {tessaro_testing::kPciInterface});
  ASSERT_TRUE(host.IsReady());
  WorkLoopThread2 loop;
  loop.Start();
  FirstService services;
  services.EnableNotifications(true, loop.Loop());
  const std::optional<NetIOService> service = services.Wait();
  ASSERT_TRUE(service);

  EventCounter events;
  auto audio = NetIOServiceClient::Create(*service, kClientTypeASIO, &events, &EventCounter::Callback);
  ASSERT_TRUE(audio->Open());
  HTTPProxy::DeviceProxy proxy(*service, kClientTypeHTTP);
  ASSERT_TRUE(proxy.Open());

  ServiceThread settings;
  ASSERT_TRUE(Eventually([&] { return settings.Bridges() == 1; }));
  ASSERT_TRUE(events.WaitFor(kEnginePropertiesChanged, 1));
  AudioEngineProperties properties{};
  ASSERT_TRUE(Eventually([&] {
    return audio->GetAudioEngineProperties(&properties) && properties.fSampleFramesPerCallback == 64;
  }));

  const int before = events.Count(kEnginePropertiesChanged);
  EXPECT_EQ(Write(proxy, "host/win/current_buffer_size_1x", "128"), 204);
  ASSERT_TRUE(events.WaitFor(kEnginePropertiesChanged, before + 1));
  EXPECT_TRUE(Eventually([&] {
    return audio->GetAudioEngineProperties(&properties) && properties.fSampleFramesPerCallback == 128;
  }));

  EXPECT_EQ(Write(proxy, "ext/obank/1/ch/0/name", "Lead Vox"), 204);
  auto names = std::make_unique<ChannelNames>();
  EXPECT_TRUE(Eventually([&] {
    return audio->GetChannelNames(names.get()) && std::string(names->inputs[0]) == "Lead Vox";
  }));

  proxy.Close();
  audio->Close();
  EXPECT_EQ(host.Command("unplug 1").substr(0, 2), "ok");
  EXPECT_TRUE(Eventually([&] { return settings.Bridges() == 0; }));
  services.EnableNotifications(false, nullptr);
}

}  // namespace
