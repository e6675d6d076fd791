// Device services and clients against the real kernel host: this test is the
// user program. One kernel host serves the whole binary, because a program
// has one service host for its life.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "DriverCommon/Client/NetIOServiceClient.h"
#include "DriverCommon/Client/NetIOServicePnP.h"
#include "DriverCommon/WorkLoop/WorkLoopThread.h"
#include "platform/debug/tests/ScopedTestRoot.h"
#include "testing/KernelHostProcess.h"

namespace {

using tessaro_testing::KernelHostProcess;
using tessaro_testing::kUsbInterface;

// Collects entries from other threads and lets the test wait for them.
class Recorder {
 public:
  void Add(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
    changed_.notify_all();
  }
  // Everything recorded once `count` entries are there (what there is after 20 s).
  std::vector<std::string> Take(std::size_t count) {
    // Predicate is tested before sleeping, so entries that arrived ahead of the call count at
    // once. After a timeout the result is simply shorter than asked, and the caller's comparison
    // fails instead of the test hanging.
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(20), [&] { return entries_.size() >= count; });
    std::vector<std::string> taken;
    // The swap leaves the list empty, so the next Take counts only what arrives after this one.
    taken.swap(entries_);
    return taken;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> entries_;
};

// Keeps the ids in a plain vector without a lock. ServiceAdded stores the id before it calls Add,
// so a test that has taken the matching entry through the recorder's mutex also sees the id.
class RecordingWatch : public NetIOServicePnP {
 public:
  explicit RecordingWatch(Recorder& recorder) : recorder_(recorder) {}
  // Notifications must end here and not in the base destructor: by then the overrides and the
  // vector they write to would be gone.
  ~RecordingWatch() override { EnableNotifications(false, nullptr); }
  void ServiceAdded(const NetIOService& service) override {
    ids.push_back(service.ServiceId());
    recorder_.Add("added " + std::to_string(service.ServiceId()));
  }
  void ServiceRemoved(const NetIOService& service) override {
    recorder_.Add("removed " + std::to_string(service.ServiceId()) + " uid '" + service.UID() + "'");
  }
  std::vector<std::uint32_t> ids;

 private:
  Recorder& recorder_;
};

// `user` must be the Recorder given to Create. The entry names only the type, so a channel-names
// event, type 3, reads "event 3" whatever value came with it.
void RecordEvent(void* user, std::uint32_t type, const void* data, std::uint32_t) {
  std::uint32_t value;
  std::memcpy(&value, data, 4);
  static_cast<Recorder*>(user)->Add("event " + std::to_string(type));
}

class DeviceServicesEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The root comes first because the kernel host is started with its path; TearDownTestSuite
    // deletes the two in the opposite order.
    root_ = new platform::ScopedTestRoot;
    host_ = new KernelHostProcess(tessaro_testing::BuiltKernelHost(), root_->Path(), {kUsbInterface, kUsbInterface});
    ASSERT_TRUE(host_->IsReady());
  }
  static void TearDownTestSuite() {
    delete host_;
    delete root_;
  }
  void SetUp() override {
    loop_.Start();
    ASSERT_NE(nullptr, loop_.Loop());
  }

  // Follows the services until the first scan has reported `count` of them.
  std::vector<std::uint32_t> Watch(RecordingWatch& watch, std::size_t count) {
    // Take serves as the wait and also removes the "added" entries, so a later Take in the same
    // test sees only newer reports, such as a removal.
    watch.EnableNotifications(true, loop_.Loop());
    services_.Take(count);
    return watch.ids;
  }

  static platform::ScopedTestRoot* root_;
  static KernelHostProcess* host_;
  WorkLoopThread2 loop_;
  Recorder services_;
  Recorder events_;
};

platform::ScopedTestRoot* DeviceServicesEndToEnd::root_ = nullptr;
KernelHostProcess* DeviceServicesEndToEnd::host_ = nullptr;

TEST_F(DeviceServicesEndToEnd, TwoInterfacesPluggedAtOnceAreReportedInOneScanInTheDriversOrder) {
  RecordingWatch watch(services_);
  EXPECT_EQ((std::vector<std::uint32_t>{2, 3}), Watch(watch, 2));
  // The first two entries were consumed in Watch, so the two taken below can only come from this
  // second enabling.
  watch.EnableNotifications(true, loop_.Loop());
  EXPECT_EQ((std::vector<std::string>{"added 2", "added 3"}), services_.Take(2)) << "a new watch reports all again";
}

TEST_F(DeviceServicesEndToEnd, OnlyKernelClientsSetChannelNamesAndEveryClientHearsOfIt) {
  RecordingWatch watch(services_);
  auto ids = Watch(watch, 2);
  // Declared before the clients, so it is destroyed after them and outlives any event they still
  // deliver.
  Recorder kernEvents;
  auto http = NetIOServiceClient::Create(NetIOService(ids[0]), kClientTypeHTTP, &events_, RecordEvent);
  auto kern = NetIOServiceClient::Create(NetIOService(ids[0]), kClientTypeKernel, &kernEvents, RecordEvent);
  ASSERT_TRUE(http->Open());
  ASSERT_TRUE(kern->Open());
  auto names = std::make_unique<ChannelNames>();
  // Zeroing turns every other name into an empty string, so only output 3 carries text.
  std::memset(names.get(), 0, sizeof *names);
  std::strcpy(names->outputs[3], "Monitor L");
  EXPECT_FALSE(http->SetChannelNames(names.get()));
  EXPECT_TRUE(kern->SetChannelNames(names.get()));
  // Both clients get the event, including the one that made the change. The whole list is
  // compared, so an extra event already queued by the refused call would show up here.
  for (auto* recorder : {&events_, &kernEvents}) EXPECT_EQ((std::vector<std::string>{"event 3"}), recorder->Take(1));
  auto back = std::make_unique<ChannelNames>();
  EXPECT_TRUE(http->GetChannelNames(back.get()));
  EXPECT_STREQ("Monitor L", back->outputs[3]);
}

TEST_F(DeviceServicesEndToEnd, RequestsOutsideTheContractAreRefusedAndCloseIsHarmless) {
  RecordingWatch watch(services_);
  auto ids = Watch(watch, 2);
  auto client = NetIOServiceClient::Create(NetIOService(ids[1]), kClientTypeHTTP, nullptr, nullptr);
  client->Close();  // never opened
  EXPECT_FALSE(client->IsOpen());
  ASSERT_TRUE(client->Open());
  EXPECT_FALSE(client->Open()) << "a second open closes the client";
  EXPECT_FALSE(client->IsOpen());
  // Opening once more shows that the forced close leaves the client usable, and gives the refusals
  // below an open client to act on.
  ASSERT_TRUE(client->Open());
  // One byte above the limit, the smallest payload that has to be refused.
  std::vector<std::uint8_t> payload(kMaxDeviceCommandPayload + 1);
  EXPECT_FALSE(client->SendDeviceCommand(kHTTPProxyDeviceCommand, payload.data(), static_cast<std::uint32_t>(payload.size())));
  EXPECT_FALSE(client->SetRunChannels(129, 2));
  std::uint32_t value = 0;
  // Either outcome passes: the property is read, or the call fails and leaves the zero in place.
  EXPECT_TRUE(client->GetAudioEngineProperty(1, &value) || value == 0);
  // A marker value: the refused read has to leave the caller's variable as it was.
  value = 77;
  EXPECT_FALSE(client->GetAudioEngineProperty(7, &value)) << "a selector the driver does not know";
  EXPECT_EQ(77u, value);
}

// Runs last: it pulls an interface.
TEST_F(DeviceServicesEndToEnd, ZPulledInterfaceStopsItsClientsAndIsReportedWithoutItsIdentifier) {
  RecordingWatch watch(services_);
  auto ids = Watch(watch, 2);
  auto client = NetIOServiceClient::Create(NetIOService(ids[0]), kClientTypeASIO, &events_, RecordEvent);
  ASSERT_TRUE(client->Open());
  // Only the start of the reply is compared. The host is shared by the suite, so from here on
  // service 2 is gone for any test that would follow.
  EXPECT_EQ("ok", host_->Command("unplug 1").substr(0, 2));  // the first plugged, service 2
  // Type 1 is the adapter-stopping event; it reaches the client although the client itself asked
  // for nothing.
  EXPECT_EQ((std::vector<std::string>{"event 1"}), events_.Take(1));
  EXPECT_EQ((std::vector<std::string>{"removed 2 uid ''"}), services_.Take(1));
  client.reset();  // closing a client of a removed interface does not hang
}

}  // namespace
